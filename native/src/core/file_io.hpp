// Whole-file reads and writes with the system's error text.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/process.hpp"  // UniqueFd

namespace moravel {

// Writes every byte (retrying short writes and EINTR); false with errno set on failure.
bool write_all(int fd, std::string_view bytes);

// The system's message for an errno value, as "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

// The whole file as bytes.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

// Creates or truncates `path` and writes `bytes` into it, in place (no temporary file). Errors are
// the system's message without prefix.
std::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view bytes);

// Renames a finished temporary file over `target` (rename replaces an existing target atomically,
// so the target is never missing meanwhile). On failure the temporary file is removed and the
// system's message returned.
std::expected<void, std::string> move_into_place(const std::filesystem::path& temp,
                                                 const std::filesystem::path& target);

// Replaces `path` with `bytes` so that a crash leaves either the old or the new file: the bytes
// go to a temporary file in the same folder, are flushed to disk and renamed over `path`. When
// `path` exists and cannot be opened for writing (a read-only file, a folder) nothing is written
// and the error is that of opening it. Errors are the system's message without prefix.
std::expected<void, std::string> replace_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace moravel
