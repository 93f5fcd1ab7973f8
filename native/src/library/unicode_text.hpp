// Unicode rules shared by the library, my playlist and lyrics: white space is the Unicode
// White_Space property, lower case is the full default mapping (one character may become several,
// final sigma included). Both come from ICU.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace moravel {

bool is_white_space(char32_t c);

// Removes Unicode white space at both ends / at the end only. Text that is not UTF-8 is trimmed
// only as far as its well-formed characters go.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);

// Full Unicode lower-case mapping of UTF-8 text.
std::string to_lower_full(std::string_view text);

// A path as text, every sequence that is not UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace moravel
