// Unicode rules of the library, my playlist and lyrics beyond trimming (records/text.hpp):
// full lower-case mapping (one character may become several, final sigma included) from ICU, and
// paths as text.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace moravel {

// Removes Unicode white space at the end only (trim_unicode_whitespace trims both ends).
std::string_view trim_unicode_whitespace_end(std::string_view text);

// Full Unicode lower-case mapping of UTF-8 text (root locale).
std::string to_lower_full(std::string_view text);

// A path as text, every sequence that is not UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace moravel
