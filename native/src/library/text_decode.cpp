#include "library/text_decode.hpp"

#include <algorithm>
#include <cstdint>

#include "library/gb18030_index.hpp"
#include "records/json.hpp"

namespace moravel {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Whether every sequence is one the standard's UTF-8 decoder accepts (no overlong forms,
// surrogates or values past U+10FFFF).
bool utf8_well_formed(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto lead = static_cast<unsigned char>(bytes[i++]);
    if (lead < 0x80) continue;
    int needed;
    unsigned char lower = 0x80, upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      if (lead == 0xE0) lower = 0xA0;
      if (lead == 0xED) upper = 0x9F;
      needed = 2;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      if (lead == 0xF0) lower = 0x90;
      if (lead == 0xF4) upper = 0x8F;
      needed = 3;
    } else {
      return false;
    }
    for (; needed > 0; --needed, ++i) {
      if (i >= n) return false;
      const auto b = static_cast<unsigned char>(bytes[i]);
      if (b < lower || b > upper) return false;
      lower = 0x80;
      upper = 0xBF;
    }
  }
  return true;
}

// The standard's "index gb18030 ranges code point" for a four-byte pointer; 0 means none.
char32_t gb18030_ranges_code_point(std::uint32_t pointer) {
  if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return 0;
  if (pointer == 7457) return 0xE7C7;
  const auto* end = gb18030::kRanges + gb18030::kRangeCount;
  const auto* it = std::upper_bound(gb18030::kRanges, end, pointer,
                                    [](std::uint32_t p, const gb18030::RangeEntry& e) { return p < e.pointer; });
  const auto& entry = *(it - 1);  // kRanges[0].pointer is 0, so there is always one at or below
  return entry.code_point + (pointer - entry.pointer);
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) { return utf8_well_formed(bytes); }

std::string decode_utf8_lossy(std::string_view bytes) { return utf8_lossy(bytes); }

std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size() * 3 / 2);
  char16_t lead_surrogate = 0;  // 0: none pending
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
    const char16_t unit = big_endian ? static_cast<char16_t>(b0 << 8 | b1) : static_cast<char16_t>(b1 << 8 | b0);
    if (lead_surrogate != 0) {
      const char16_t lead = lead_surrogate;
      lead_surrogate = 0;
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((static_cast<char32_t>(lead) - 0xD800) << 10) + (unit - 0xDC00));
        continue;
      }
      // The unit that broke the pair is decoded again on its own.
      append_utf8(out, kReplacement);
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      lead_surrogate = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, unit);
    }
  }
  // End of input with a pending lead byte or lead surrogate: one error.
  if (lead_surrogate != 0 || i < bytes.size()) append_utf8(out, kReplacement);
  return out;
}

std::string decode_gb18030(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 3 / 2);
  unsigned first = 0, second = 0, third = 0;
  // Bytes that the standard "prepends to the stream" after an error are always the last ones read,
  // in their original order, so handing them back is stepping the read position back.
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const unsigned byte = static_cast<unsigned char>(bytes[i++]);
    if (third != 0) {
      if (byte < 0x30 || byte > 0x39) {
        i -= 3;  // second, third and this byte are read again
        first = second = third = 0;
        append_utf8(out, kReplacement);
        continue;
      }
      const std::uint32_t pointer = (first - 0x81) * (10 * 126 * 10) + (second - 0x30) * (10 * 126) +
                                    (third - 0x81) * 10 + (byte - 0x30);
      first = second = third = 0;
      const char32_t cp = gb18030_ranges_code_point(pointer);
      append_utf8(out, cp == 0 ? kReplacement : cp);
      continue;
    }
    if (second != 0) {
      if (byte >= 0x81 && byte <= 0xFE) {
        third = byte;
        continue;
      }
      i -= 2;  // second and this byte are read again
      first = second = 0;
      append_utf8(out, kReplacement);
      continue;
    }
    if (first != 0) {
      if (byte >= 0x30 && byte <= 0x39) {
        second = byte;
        continue;
      }
      const unsigned lead = first;
      first = 0;
      char32_t cp = 0;
      if ((byte >= 0x40 && byte <= 0x7E) || (byte >= 0x80 && byte <= 0xFE)) {
        const unsigned offset = byte < 0x7F ? 0x40 : 0x41;
        cp = gb18030::kTwoByteIndex[(lead - 0x81) * 190 + (byte - offset)];
      }
      if (cp != 0) {
        append_utf8(out, cp);
        continue;
      }
      if (byte < 0x80) --i;  // an ASCII byte is never swallowed by a broken pair
      append_utf8(out, kReplacement);
      continue;
    }
    if (byte < 0x80) {
      out.push_back(static_cast<char>(byte));
    } else if (byte == 0x80) {
      append_utf8(out, 0x20AC);
    } else if (byte <= 0xFE) {
      first = byte;
    } else {
      append_utf8(out, kReplacement);
    }
  }
  // End of input in the middle of a sequence: one error.
  if (first != 0 || second != 0 || third != 0) append_utf8(out, kReplacement);
  return out;
}

std::string decode_lyrics_bytes(std::string_view bytes) {
  if (is_valid_utf8(bytes)) {
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    return std::string(bytes);
  }
  if (bytes.starts_with("\xEF\xBB\xBF")) return decode_utf8_lossy(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return decode_utf16(bytes.substr(2), false);
  if (bytes.starts_with("\xFE\xFF")) return decode_utf16(bytes.substr(2), true);
  return decode_gb18030(bytes);
}

}  // namespace moravel
