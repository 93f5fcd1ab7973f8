// Checking for a new version of the player and installing it.
//
// An installed player lives in an install folder of this layout:
//   <root>/versions/<version>/nabric_music_player   one folder per unpacked release archive
//   <root>/current -> versions/<version>            the version that starts; swapped by rename
//   <root>/rvc-runtime/                              the conversion runtime, shared by all versions
//                                                     (each version's rvc-runtime links to it)
//   <root>/.staging/                                  the download and unpacking of an update
//   <root>/.install.lock                              held (flock) by the one install at work
// An install takes the install folder's lock for its whole length (a second install, of another
// player or of the release archive's install.sh, is told that one is running), downloads the
// package to a partial file within the size the manifest announces and an overall deadline,
// verifies its minisign signature against the build's public key (the signed trusted comment
// must name the accepted version, this platform and a version newer than the running one),
// unpacks it (see archive.hpp) into versions/<the signed version> and only then points `current`
// at it. Until that rename the running version and `current` stay as they were, also when the
// install fails or the process dies half-way; the next install clears what such an attempt left
// behind.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "updater/manifest.hpp"

namespace moravel::updater {

inline constexpr std::string_view kExecutableName = "nabric_music_player";
inline constexpr std::string_view kInstallLockName = ".install.lock";
// The manifest is a few lines of JSON; a reply longer than this is not one.
inline constexpr std::size_t kMaxManifestBytes = 1024 * 1024;
// The largest package downloaded, whatever the manifest announces (release archives are some
// tens of MiB), and the longest a package download may take.
inline constexpr std::uint64_t kMaxPackageBytes = 512ull * 1024 * 1024;
inline constexpr std::chrono::seconds kPackageDownloadDeadline = std::chrono::minutes(30);

struct UpdateSettings {
  std::string manifest_url;
  std::string public_key;  // minisign public key: the file's text or its base64
  std::filesystem::path install_root;
  std::string current_version;
  std::string platform{kPlatform};
  std::uint64_t max_package_bytes = kMaxPackageBytes;
  std::chrono::seconds download_deadline = kPackageDownloadDeadline;
};

// The build's settings (manifest address, public key, install folder, version). A development
// build takes the install folder from MORAVEL_DEV_UPDATE_INSTALL_DIR when it is set.
UpdateSettings build_update_settings();

struct UpdateOffer {
  std::string version;
  std::string current_version;
  std::optional<std::string> date;
  std::optional<std::string> body;
  std::string url;
  std::string signature;
  std::optional<std::uint64_t> size;  // the package's bytes, when the manifest announces them
};

// The offer of a manifest: only a package for this platform whose version is newer than the
// running one.
std::optional<UpdateOffer> offer_from_manifest(const UpdateManifest& manifest, std::string_view current_version);

// Fetches the manifest through the download guard, within `timeout`.
std::expected<std::optional<UpdateOffer>, std::string> check_for_update(const UpdateSettings& settings,
                                                                        std::chrono::milliseconds timeout);

struct InstallLocation {
  std::filesystem::path root;
  std::filesystem::path running_dir;  // versions/<name> of the running program
};

// Where the program at `executable` stands in the install folder, or a text that says why it
// cannot install: another version already installed and waiting for the restart, or how the
// program was installed instead (a build tree, a distribution package, any other folder).
std::expected<InstallLocation, std::string> locate_install(const std::filesystem::path& install_root,
                                                           const std::filesystem::path& executable);

enum class InstallStep { Prepare, Download, Verify, Unpack, Switch };

struct InstallObserver {
  std::function<void(std::optional<std::uint64_t> content_length)> on_started{};
  std::function<void(std::uint64_t chunk_length)> on_progress{};
  std::function<void()> on_finished{};  // the download is complete; verification and unpacking follow
  // Called before each step; an error ends the install there (tests interrupt installs with it).
  std::function<std::expected<void, std::string>(InstallStep)> before_step{};
};

// Installs `accepted` (the offer the user read) for the program at `executable`; answers the
// program to restart into (<root>/current/nabric_music_player).
std::expected<std::filesystem::path, std::string> install_update(const UpdateSettings& settings,
                                                                 const UpdateOffer& accepted,
                                                                 const std::filesystem::path& executable,
                                                                 const InstallObserver& observer);

// The program that a restart should start after a completed install, if any.
std::optional<std::filesystem::path> pending_restart_program();
void set_pending_restart_program(std::optional<std::filesystem::path> program);

}  // namespace moravel::updater
