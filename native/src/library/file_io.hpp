// Whole-file reads and crash-safe whole-file writes with the system's error texts.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace moravel {

// The file's bytes, or the system's error text (a folder gives "Is a directory").
std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path);

// Replaces `path` with `bytes` so that a crash at any moment leaves either the old or the new
// content: writes a temporary file beside it, flushes it to disk, renames it over the target and
// flushes the folder. On failure the target is untouched and the temporary file is removed.
std::expected<void, std::string> write_file_replacing(const std::filesystem::path& path, std::string_view bytes);

}  // namespace moravel
