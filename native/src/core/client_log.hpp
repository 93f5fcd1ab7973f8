// The client log: client.log in the `logs` folder of the conversion runtime folder, one line per
// call, "[d{days} HH:MM:SS+08] message". Before a line is added to a file larger than 8 MiB, the
// file is replaced (through a temporary file) by its last 4 MiB, from the first line break in
// them on. Writing never fails for the caller: a failure loses the line. Lines of all threads go
// through one process-wide lock, so they never interleave.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace moravel {

inline constexpr std::uint64_t kClientLogMaxBytes = 8ULL * 1024 * 1024;
inline constexpr std::uint64_t kClientLogKeepBytes = 4ULL * 1024 * 1024;

// Appends one stamped line. Every http(s) address in it is written without its query and
// fragment (strip_url_queries).
void append_client_log(std::string_view message);
// Writes the message and a line break to standard error, then appends it to the client log; the
// addresses in it lose their query and fragment in both places.
void echo_client_log(std::string_view message);

// `text` with the query and fragment of every http(s) address in it removed:
// "… (https://host/key?expires=1&signature=ab) …" gives "… (https://host/key) …". Signed
// addresses carry their signature there, and a log is no place for it.
std::string strip_url_queries(std::string_view text);

// The `logs` folder (rvc_runtime_dir()/logs unless overridden) and client.log in it.
std::filesystem::path client_log_dir();
std::filesystem::path client_log_path();

// The stamp for a moment given in seconds since 1970 (UTC): "d20802 03:21:46+08".
std::string client_log_stamp(std::int64_t unix_seconds);

// Tests point the log at a folder of their own and stamp it with a clock of their own.
struct ClientLogOverride {
  std::filesystem::path logs_dir;
  std::function<std::chrono::system_clock::time_point()> now;  // empty: the system clock
};
void set_client_log_override(std::optional<ClientLogOverride> override_target);

// Command rvc_append_client_log: trims Unicode white space from both ends and appends what is
// left, if anything.
std::expected<void, std::string> rvc_append_client_log(const std::string& message);

}  // namespace moravel
