/*
 * Computes SHA-256 through OpenSSL's EVP context, fed in blocks and read out as hexadecimal text,
 * and checks whether a text is 64 such digits.
 */
#include "rvc/sha256.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

namespace moravel {

void Sha256::Free::operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 unavailable");
}

void Sha256::update(std::string_view bytes) { EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()); }

std::string Sha256::hex_digest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx_.get(), digest, &length);
  std::string hex;
  hex.reserve(2 * length);
  // Zero-padded to two digits per byte: 10 becomes "0a", so the 32 bytes of a SHA-256 digest give
  // 64 characters.
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

bool is_sha256_hex(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

}  // namespace moravel
