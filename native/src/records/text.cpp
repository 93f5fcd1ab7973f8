/*
 * Trims Unicode white space from both ends of UTF-8 text and lower-cases ASCII letters. Trimming
 * decodes one sequence at a time, forwards from the start and then backwards from the end, and
 * stops at the first one that is not white space or cannot be decoded.
 */
#include "records/text.hpp"

namespace moravel {

namespace {

// Decodes the UTF-8 sequence that starts at text[i]; 0 when it is not a well-formed sequence.
std::size_t decode_at(std::string_view text, std::size_t i, char32_t& c) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) {
    c = b0;
    return 1;
  }
  std::size_t n = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (n == 0 || i + n > text.size()) return 0;
  // Keeps the payload bits of the lead byte. For U+3000 (E3 80 80), n is 3 and the mask 0x0F, so v
  // goes 3, 0xC0, 0x3000.
  char32_t v = b0 & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    v = (v << 6) | (b & 0x3F);
  }
  c = v;
  return n;
}

// The start of the UTF-8 sequence that ends just before `end`.
std::size_t previous_start(std::string_view text, std::size_t end) {
  std::size_t i = end - 1;
  while (i > 0 && end - i < 4 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace

bool is_unicode_whitespace(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F:
    case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t c = 0;
    const std::size_t n = decode_at(text, begin, c);
    if (n == 0 || !is_unicode_whitespace(c)) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = previous_start(text, end);
    char32_t c = 0;
    const std::size_t n = decode_at(text, start, c);
    // The sequence must end exactly at end and not reach into the part already trimmed. For a
    // space followed by a stray 0x80, begin is 1 but start is 0, so the stray byte stays.
    if (start < begin || n == 0 || start + n != end || !is_unicode_whitespace(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace moravel
