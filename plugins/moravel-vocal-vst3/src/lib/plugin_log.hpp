// The plug-in's log: one time-stamped line per lifecycle event, appended to the build's own file
// and echoed to standard error. Never called on the host's audio thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace moravel::plugin {

struct BuildVariant;

// Past this size the file is cut to its newest lines before the next line is added.
inline constexpr std::uint64_t log_rotate_above = 8ull << 20;
inline constexpr std::uint64_t log_keep_after_rotation = 4ull << 20;

// <base>/Moravel/logs/<build's file>, base = $LOCALAPPDATA, else $TEMP (set but empty counts as
// set), else the local application data folder ($XDG_DATA_HOME, ~/.local/share), else ".".
std::filesystem::path plugin_log_path(const BuildVariant& variant);

// "{ms since 1970} [{primary ring's mapping name}] {message}\n"
std::string plugin_log_line(const BuildVariant& variant, std::string_view message);

// Appends one line (folders made as needed, the file cut when it has grown past its cap) and
// echoes "[MoravelVST3] " + the line + "\n" to standard error. Failures only skip the file.
void plugin_log(const BuildVariant& variant, std::string_view message);

// Cuts the file at path to its last keep bytes, starting after the first line break in them,
// through a temporary file moved over it. Returns false when the file was left as it was.
bool rotate_log_file(const std::filesystem::path& path, std::uint64_t keep);

// Invalid UTF-8 sequences replaced by U+FFFD (the echo on standard error is always valid text).
std::string sanitize_utf8(std::string_view text);

}  // namespace moravel::plugin
