// The runtime log view: the recent part of the client log, the service log and the two rack
// plug-ins' logs, with a live reading of the rack rings' headers, in one text.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "records/rvc.hpp"

namespace moravel {

// At most this much of each log is shown: the end of a longer one.
inline constexpr std::uint64_t kLogTailBytes = 120 * 1024;

// The text of a log's last kLogTailBytes, starting on a character boundary, as UTF-8 with invalid
// sequences replaced; a cut log gets the line "...(仅显示最近约 120 KB)" first. A file that is
// missing or unreadable gives a short note in parentheses instead.
std::string read_log_tail(const std::filesystem::path& file);

// "==== {name} ({path}) ====\n{text}".
std::string log_section(std::string_view name, const std::filesystem::path& file, std::string_view text);

// The probe block: a title, one line per ring (vocal, then accompaniment) with its header's
// flags, format, generation and mirrored underruns (or why it cannot be opened), and a note.
// Rings are opened without ownership and never claimed.
std::string ring_probe_block();

// Commands.
std::expected<RuntimeLogs, std::string> rvc_read_runtime_logs();
std::expected<std::string, std::string> rvc_open_runtime_logs_dir();

}  // namespace moravel
