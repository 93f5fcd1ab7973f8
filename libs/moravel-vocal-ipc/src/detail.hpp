// Small routines shared by the library's sources.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace moravel::detail {

// One stereo frame as the single 8-byte value stored in a slot: left in the low half (the lower
// address), right in the high half.
inline std::uint64_t pack_frame(float left, float right) {
  return std::uint64_t{std::bit_cast<std::uint32_t>(left)} |
         (std::uint64_t{std::bit_cast<std::uint32_t>(right)} << 32);
}
inline float frame_left(std::uint64_t frame) {
  return std::bit_cast<float>(static_cast<std::uint32_t>(frame));
}
inline float frame_right(std::uint64_t frame) {
  return std::bit_cast<float>(static_cast<std::uint32_t>(frame >> 32));
}

// Float to u64: the fraction dropped, negatives and NaN as 0, saturated at the top.
inline std::uint64_t saturating_u64(double x) {
  if (!(x > 0.0)) return 0;
  if (x >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(x);
}

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = a + b;
  return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

inline std::string size_failure(std::string_view name, std::size_t size) {
  return "共享内存大小不足 (" + std::string(name) + "): " + std::to_string(size) + " 字节";
}

}  // namespace moravel::detail
