// The rack plug-in bundles: where the player finds them, installing them where VST3 hosts look,
// and what is installed, in which version, and whether its ring is in use.
//
// Folders on Linux:
//   - the user VST3 folder ~/.vst3 ($MORAVEL_VST3_USER_DIR when set);
//   - the common VST3 folder /usr/local/lib/vst3 ($MORAVEL_VST3_SYSTEM_DIR when set);
//   - the bundles the player carries: beside the program in "resources/plugins", "plugins" or
//     "../../../resources/plugins" (the build copies them to "<program folder>/plugins"); in a
//     development build then the project's native/resources/plugins and the plug-in build's
//     output folder, both replaced by $MORAVEL_PLUGIN_BUNDLES_DIR when that is set.
// A bundle is a folder "<Name>.vst3" whose Contents/x86_64-linux holds the plug-in's ".so", with
// its version as "Version" in Contents/moduleinfo.json (or Contents/Resources/moduleinfo.json);
// in its simplest form it is a single ".so" or ".vst3" file.
//
// Installing never leaves a plug-in missing: a bundle is copied to a temporary sibling first and
// only then moved into place; a failed copy leaves the installed one as it was.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "moravel_vocal_ipc/lib.hpp"
#include "records/replies.hpp"

namespace moravel {

namespace fs = std::filesystem;

// One of the two rack plug-ins, in the order every operation visits them (vocal first).
struct RackPlugin {
  RingKind ring;
  std::string_view display_name;  // "Moravel人声"
  std::string_view bundle_name;   // "MoravelVocal.vst3"
  std::string_view binary_name;   // "MoravelVocal.so", inside Contents/x86_64-linux
  std::string_view old_bundle_name;  // the bundle's name in older packages: "Moravel人声.vst3"
};
const std::vector<RackPlugin>& rack_plugins();

fs::path user_vst3_dir();
fs::path common_vst3_dir();

// The first usable bundle of the plug-in in the search order above.
std::optional<fs::path> find_source_bundle(const RackPlugin& plugin);
bool is_usable_bundle(const fs::path& path);
// "Version" from the bundle's moduleinfo.json, trimmed; none for a path that is not a folder, a
// missing or broken file, a version that is not text or is empty.
std::optional<std::string> read_bundle_version(const fs::path& bundle);

// The numbers of a version: leading "v"/"V" removed, cut at the first "-" or "+", split at ".";
// none unless every piece is a decimal number of 64 bits.
std::optional<std::vector<std::uint64_t>> parse_plugin_version(std::string_view text);
// Numerically when both versions have numbers (missing pieces count as 0); otherwise a counts as
// older exactly when the trimmed texts differ.
bool version_is_older(std::string_view a, std::string_view b);
// Both bundles have a version and a's is older than b's.
bool bundle_is_older(const fs::path& a, const fs::path& b);
// The bundle itself when it is a file, else its Contents/x86_64-linux binary.
fs::path bundle_binary_path(const fs::path& bundle, const RackPlugin& plugin);

// Copies a file or a folder tree; directories that are symbolic links are copied as files.
std::expected<void, std::string> copy_plugin_tree(const fs::path& source, const fs::path& destination);
// Puts a copy of `source` at `destination`, replacing whatever was there only once the copy is
// complete.
std::expected<void, std::string> replace_plugin_bundle(const fs::path& destination, const fs::path& source);
// The two bundles' binaries have the same bytes.
std::expected<void, std::string> verify_binary_replaced(const fs::path& source, const fs::path& destination,
                                                        const RackPlugin& plugin);
// Removes a file or folder tree whose name ends in ".vst3" or is "Moravel"; failures are ignored.
void remove_path_quietly(const fs::path& path);

std::vector<VocalRackTrackStatus> build_rack_track_statuses();
std::vector<std::string> collect_outdated_rack_plugins(const std::vector<VocalRackTrackStatus>& statuses);
std::vector<std::string> collect_missing_rack_plugins(const std::vector<VocalRackTrackStatus>& statuses);

// The commands.
std::expected<VocalRackStatus, std::string> vocal_rack_install();
VocalRackStatus vocal_rack_status();
std::expected<void, std::string> vocal_rack_open_dir();

}  // namespace moravel
