// Small text helpers shared by records and commands.
#pragma once

#include <string>
#include <string_view>

namespace moravel {

// True for the code points that Unicode calls white space: tab, line feed, vertical tab, form
// feed, carriage return, space, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
// U+205F and U+3000.
bool is_unicode_whitespace(char32_t c);

// `text` without Unicode white space at either end. Bytes that are not valid UTF-8 are kept.
std::string_view trim_unicode_whitespace(std::string_view text);

// `text` with the ASCII letters A-Z lower-cased; every other byte as it is.
std::string ascii_lowercase(std::string_view text);

}  // namespace moravel
