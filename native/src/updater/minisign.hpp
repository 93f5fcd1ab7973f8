// Minisign signatures, verified with libsodium (Ed25519 over the BLAKE2b-512 digest of the file).
//
// A public key file is two lines: "untrusted comment: …" and the base64 of "Ed", the 8-byte key id
// and the 32-byte key. A signature file is four lines: an untrusted comment, the base64 of the
// algorithm ("ED": the file's BLAKE2b-512 digest was signed), the key id and the 64-byte
// signature, "trusted comment: <text>", and the base64 of a second signature over the first
// signature followed by the trusted comment's text. Only the second signature makes the trusted
// comment trustworthy; the untrusted comments are never read.
//
// Keys and signatures are accepted as the file's text or as the base64 of that text (the form in
// which the build setting and the update manifest carry them).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace moravel::updater {

using KeyId = std::array<std::uint8_t, 8>;
using Blake2b512 = std::array<std::uint8_t, 64>;

struct MinisignPublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED"; the legacy "Ed" signs the whole file and is refused
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

std::expected<MinisignPublicKey, std::string> parse_public_key(std::string_view text);
std::expected<MinisignSignature, std::string> parse_signature(std::string_view text);

// The key id as minisign prints it (upper-case hexadecimal of the little-endian number).
std::string key_id_text(const KeyId& id);

// The BLAKE2b-512 digest of a file, read in blocks.
std::expected<Blake2b512, std::string> digest_file(const std::filesystem::path& file);

// Checks `signature` of a file with `digest` against `key`; answers the trusted comment.
std::expected<std::string, std::string> verify_signature(const MinisignPublicKey& key,
                                                         const MinisignSignature& signature,
                                                         const Blake2b512& digest);

}  // namespace moravel::updater
