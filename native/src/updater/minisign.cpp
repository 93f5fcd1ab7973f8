/*
 * Parses minisign keys and signatures and checks a file's signature against a key. Text passes
 * through file_text and lines_of, then from_base64 and an exact length test, before bytes are
 * copied into fixed arrays. A caller parses key and signature, gets the file's digest from
 * digest_file and hands all three to verify_signature, whose answer is the comment to rely on.
 * Parsing alone proves nothing about who signed; until that check even trusted_comment is plain
 * input.
 */
#include "updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include <fmt/format.h>

namespace moravel::updater {

namespace {

// sodium_init answers 1 when the library was set up already, so only a negative value is a
// failure; the static runs it once even with several threads.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

std::expected<std::vector<std::uint8_t>, std::string> from_base64(std::string_view text) {
  text = trim(text);
  // Three bytes for each four characters, plus three for a remainder the division drops: 56
  // characters give room for 45 bytes, of which a public key fills 42.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  size_t length = 0;
  // With no ignore set and no end pointer, libsodium refuses a stray or trailing character instead
  // of stopping there, so a text is decoded whole or not at all.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::unexpected(std::string("不是有效的 base64 文本"));
  }
  out.resize(length);
  return out;
}

// The views point into `text`, so its owner must outlive them. Blank lines at the end are dropped,
// but one in the middle still counts and makes the callers' line counts fail.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && trim(lines.back()).empty()) lines.pop_back();
  return lines;
}

// The file's text: as given when it starts with a comment line, else decoded from base64.
std::expected<std::string, std::string> file_text(std::string_view text) {
  text = trim(text);
  if (text.starts_with("untrusted comment:")) return std::string(text);
  auto decoded = from_base64(text);
  if (!decoded) return std::unexpected(decoded.error());
  std::string out(decoded->begin(), decoded->end());
  if (!trim(out).starts_with("untrusted comment:")) return std::unexpected(std::string("缺少注释行"));
  return out;
}

}  // namespace

std::expected<MinisignPublicKey, std::string> parse_public_key(std::string_view text) {
  auto whole = file_text(text);
  if (!whole) return std::unexpected(fmt::format("公钥格式无效: {}", whole.error()));
  auto lines = lines_of(*whole);
  if (lines.size() != 2) return std::unexpected(std::string("公钥格式无效: 应为两行"));
  auto bytes = from_base64(lines[1]);
  // 2 bytes of algorithm, 8 of key id and 32 of key make 42; the exact size keeps the copies below
  // within the buffer.
  if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return std::unexpected(std::string("公钥格式无效: 不是 Ed25519 公钥"));
  }
  MinisignPublicKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

std::expected<MinisignSignature, std::string> parse_signature(std::string_view text) {
  auto whole = file_text(text);
  if (!whole) return std::unexpected(fmt::format("签名格式无效: {}", whole.error()));
  auto lines = lines_of(*whole);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines.size() != 4 || !lines[2].starts_with(kTrusted)) {
    return std::unexpected(std::string("签名格式无效: 应为四行并带有可信注释"));
  }
  auto bytes = from_base64(lines[1]);
  // 2 + 8 + 64 = 74 bytes. Both "ED" and "Ed" parse, so that verify_signature can name the old
  // format as its reason for refusing.
  if (!bytes || bytes->size() != 74 || (*bytes)[0] != 'E' || ((*bytes)[1] != 'D' && (*bytes)[1] != 'd')) {
    return std::unexpected(std::string("签名格式无效: 不是 Ed25519 签名"));
  }
  auto global = from_base64(lines[3]);
  if (!global || global->size() != 64) return std::unexpected(std::string("签名格式无效: 可信注释的签名无效"));
  MinisignSignature sig;
  sig.prehashed = (*bytes)[1] == 'D';
  std::copy_n(bytes->begin() + 2, 8, sig.key_id.begin());
  std::copy_n(bytes->begin() + 10, 64, sig.signature.begin());
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::copy_n(global->begin(), 64, sig.global_signature.begin());
  return sig;
}

std::string key_id_text(const KeyId& id) {
  std::uint64_t n = 0;
  // Starts at the last byte, the most significant: bytes 01 02 … 08 print as 0807060504030201.
  for (size_t i = id.size(); i-- > 0;) n = (n << 8) | id[i];
  return fmt::format("{:016X}", n);
}

std::expected<Blake2b512, std::string> digest_file(const std::filesystem::path& file) {
  if (!sodium_ready()) return std::unexpected(std::string("libsodium 初始化失败"));
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("无法读取更新包 {}", file.string()));
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, 64);
  std::vector<char> block(1 << 16);
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    // The last read usually comes up short and fails the stream, yet its bytes count: 100000 bytes
    // arrive as 65536 and 34464. bad() below then tells a read error from the plain end of the
    // file.
    if (in.gcount() > 0) {
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(block.data()),
                                static_cast<unsigned long long>(in.gcount()));
    }
  }
  if (in.bad()) return std::unexpected(fmt::format("读取更新包失败 {}", file.string()));
  Blake2b512 digest{};
  crypto_generichash_final(&state, digest.data(), digest.size());
  return digest;
}

std::expected<std::string, std::string> verify_signature(const MinisignPublicKey& key,
                                                         const MinisignSignature& signature,
                                                         const Blake2b512& digest) {
  if (!sodium_ready()) return std::unexpected(std::string("libsodium 初始化失败"));
  if (!signature.prehashed) return std::unexpected(std::string("更新包签名使用了不支持的旧格式（未预先散列）"));
  if (signature.key_id != key.key_id) {
    return std::unexpected(fmt::format("更新包的签名密钥 {} 不是本程序信任的密钥 {}", key_id_text(signature.key_id),
                                       key_id_text(key.key_id)));
  }
  if (crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data()) != 0) {
    return std::unexpected(std::string("更新包签名校验失败：文件内容与签名不符"));
  }
  // The second signature covers the 64 signature bytes and then the comment, so a comment lifted
  // from another package's signature does not verify. A 52-character comment makes a message of
  // 116 bytes.
  std::string signed_comment(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  signed_comment += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()), signed_comment.size(),
                                  key.key.data()) != 0) {
    return std::unexpected(std::string("更新包签名校验失败：可信注释与签名不符"));
  }
  return signature.trusted_comment;
}

}  // namespace moravel::updater
