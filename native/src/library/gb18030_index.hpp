// The two tables that define the WHATWG gb18030 decoder (also the standard's GBK decoder),
// generated at build time from third_party/whatwg-encoding by tools/gen-gb18030-table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace moravel::gb18030 {

// Two-byte sequences: pointer (lead - 0x81) * 190 + (trail - offset) -> BMP code point.
inline constexpr std::size_t kTwoByteIndexSize = 126 * 190;
extern const char16_t kTwoByteIndex[kTwoByteIndexSize];

// Four-byte sequences: sorted (pointer, code point) starts of linear ranges.
struct RangeEntry {
  std::uint32_t pointer;
  char32_t code_point;
};
inline constexpr std::size_t kRangeCount = 207;
extern const RangeEntry kRanges[kRangeCount];

}  // namespace moravel::gb18030
