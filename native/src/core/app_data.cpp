/*
 * Locates the folder for the application's stored data and turns text into a 64-bit hash written
 * as hexadecimal. Every path_hash overload ends in the string_view one, so equal bytes give equal
 * text whichever type the caller holds. A path is hashed as spelled: "a/b" and "a//b" count as
 * different texts.
 */
#include "core/app_data.hpp"

#include <fmt/format.h>

#include <bit>
#include <system_error>

#include "platform/paths.hpp"

namespace moravel {

namespace fs = std::filesystem;

fs::path app_data_dir() {
  fs::path base;
  if (auto roaming = paths::roaming_data_dir()) {
    base = *roaming;
  } else {
    std::error_code ec;
    base = fs::current_path(ec);
    if (ec) base = ".";
  }
  fs::path dir = base / "NabricMusicPlayer";
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir;
}

namespace {

struct SipHash13 {
  std::uint64_t v0 = 0x736f6d6570736575ULL;
  std::uint64_t v1 = 0x646f72616e646f6dULL;
  std::uint64_t v2 = 0x6c7967656e657261ULL;
  std::uint64_t v3 = 0x7465646279746573ULL;

  void round() {
    v0 += v1; v1 = std::rotl(v1, 13); v1 ^= v0; v0 = std::rotl(v0, 32);
    v2 += v3; v3 = std::rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = std::rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = std::rotl(v1, 17); v1 ^= v2; v2 = std::rotl(v2, 32);
  }
  void block(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

}  // namespace

std::uint64_t path_hash_value(std::string_view text) {
  SipHash13 h;
  const std::size_t total = text.size() + 1;  // the text and the 0xFF that ends it
  // The cast to unsigned char matters: a negative char would sign-extend and set all the higher
  // bytes of the word.
  auto byte_at = [&](std::size_t i) -> std::uint64_t {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0xFFu;
  };
  std::size_t i = 0;
  for (; i + 8 <= total; i += 8) {
    std::uint64_t m = 0;
    for (std::size_t k = 0; k < 8; ++k) m |= byte_at(i + k) << (8 * k);
    h.block(m);
  }
  // The length goes in the top byte, above at most seven leftover bytes. Ten bytes of text make
  // total 11: one full block, then bytes 8, 9 and 0xFF under 11 << 56.
  std::uint64_t last = static_cast<std::uint64_t>(total & 0xFF) << 56;
  for (std::size_t k = 0; i + k < total; ++k) last |= byte_at(i + k) << (8 * k);
  h.block(last);
  h.v2 ^= 0xFF;
  h.round();
  h.round();
  h.round();
  return h.v0 ^ h.v1 ^ h.v2 ^ h.v3;
}

std::string path_hash(std::string_view path_text) { return fmt::format("{:x}", path_hash_value(path_text)); }

std::string path_hash(const std::string& path_text) { return path_hash(std::string_view(path_text)); }

// Without this overload a string literal would convert equally well to a string, a view or a path,
// and the call would be ambiguous.
std::string path_hash(const char* path_text) { return path_hash(std::string_view(path_text)); }

std::string path_hash(const fs::path& path) { return path_hash(std::string_view(path.native())); }

}  // namespace moravel
