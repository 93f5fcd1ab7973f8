// SHA-256 digests of downloads and voice models, as 64 lower-case hexadecimal digits.
#pragma once

#include <memory>
#include <string>
#include <string_view>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace moravel {

// An incremental digest: feed it blocks, then read the hexadecimal text once.
class Sha256 {
 public:
  Sha256();
  void update(std::string_view bytes);
  std::string hex_digest();

 private:
  struct Free {
    void operator()(EVP_MD_CTX* ctx) const;
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx_;
};

// True for exactly 64 hexadecimal digits (either letter case).
bool is_sha256_hex(std::string_view text);

}  // namespace moravel
