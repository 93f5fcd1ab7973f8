// Whole-file reads and writes with the system's error text.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/process.hpp"  // UniqueFd
#include "platform/regular_file.hpp"

namespace moravel {

// Writes every byte (retrying short writes and EINTR); false with errno set on failure.
bool write_all(int fd, std::string_view bytes);

// The system's message for an errno value, as "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

// The whole of a regular file of at most `limit` bytes (platform/regular_file.hpp: opened without
// blocking, a FIFO or a device is refused). Errors: the system's message, "不是普通文件", or
// "文件过大（超过 {limit} 字节）".
std::expected<std::string, std::string> read_file(const std::filesystem::path& path, std::size_t limit);

// The message for a failure of open_regular_file / read_regular_file.
std::string file_read_error_text(const FileReadFailure& failure, std::size_t limit = 0);

// Keeps a stored file that could not be read under a name of its own, "<name>.bad-<seconds>"
// (then "-2", "-3", ... when taken), so that the next save cannot destroy what it may still
// hold; says on standard error where it went, under the log prefix `tag`.
void keep_unreadable_file(const std::filesystem::path& path, std::string_view tag);

// Creates or truncates `path` and writes `bytes` into it, in place (no temporary file). Errors are
// the system's message without prefix.
std::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view bytes);

// Renames a finished temporary file over `target` (rename replaces an existing target atomically,
// so the target is never missing meanwhile). On failure the temporary file is removed and the
// system's message returned.
std::expected<void, std::string> move_into_place(const std::filesystem::path& temp,
                                                 const std::filesystem::path& target);

// Replaces `path` with `bytes` so that a crash leaves either the old or the new file: the bytes
// go to a temporary file ".<name>.<pid>-<n>.tmp" in the same folder, are flushed to disk and
// renamed over `path`. Temporary files of that pattern that a crashed save left behind (those of
// a process that is gone, or of this one and not being written) are removed first. When `path`
// exists and cannot be opened for writing (a read-only file, a folder, a FIFO) nothing is written
// and the error is that of opening it. Errors are the system's message without prefix.
std::expected<void, std::string> replace_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace moravel
