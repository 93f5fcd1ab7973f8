// The cache root and its three sub-folders: where imported cloud songs ("cloud-music"),
// downloaded cloud conversion results ("remote-rvc") and local conversion jobs ("rvc-jobs") live.
//
// The root is resolved anew from the cache_path setting at every call; nothing is remembered.
// Measuring never fails (what cannot be read counts as missing or as 0 bytes) and never follows a
// symbolic link below a sub-folder. Clearing removes the three sub-folders only, and only when
// each one's real location lies inside the root's.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace moravel {

// Always in this order.
inline constexpr std::array<std::string_view, 3> kCacheSubdirs{"cloud-music", "remote-rvc", "rvc-jobs"};

// What the cache commands answer.
struct CacheInfo {
  std::string path;        // the resolved root as text (not canonical)
  bool is_default = false;  // the setting is blank: the default root is in use
  bool exists = false;      // the root is a folder
  std::uint64_t size_bytes = 0;
  std::vector<std::string> subdirs;  // those of kCacheSubdirs that are folders, in that order
  bool operator==(const CacheInfo&) const = default;
};

// The setting trimmed when something is left (relative or absolute, unchanged); otherwise
// "NabricMusicPlayer" in the user's cache folder ($XDG_CACHE_HOME, else ~/.cache), else "cache" in
// the current folder, else "./cache". Touches nothing.
std::filesystem::path resolve_cache_root(std::string_view cache_path);

// The root named by the stored configuration, created when missing. Never fails: a folder that
// cannot be created is reported on standard error and its path returned all the same.
std::filesystem::path ensure_cache_root();

// Resolves the root, creates it with its parents ("创建缓存目录失败: {}") and opens it in the file
// manager without waiting ("打开缓存目录失败: {}"). Returns the root as text.
std::expected<std::string, std::string> open_cache_root(std::string_view cache_path);

// Measures the root: the three sub-folders in full plus the files lying directly in the root
// (links to files there count with their target's size). Never fails.
CacheInfo build_cache_info(std::string_view cache_path);

// Removes the existing sub-folders in order; one whose real location is not inside the root's is
// refused ("拒绝清理越权路径: {}") and stops the clearing, as does a failed removal
// ("清理 {} 失败: {}"). Returns the measurement afterwards.
std::expected<CacheInfo, std::string> clear_cache_subdirs(std::string_view cache_path);

// Bytes of every file below `folder`, saturating at the largest 64-bit value. A link below it is
// never followed and adds nothing, so a link back to a parent cannot make the walk endless.
std::uint64_t dir_size(const std::filesystem::path& folder);

// The canonical form when the file system gives one; else the path when absolute; else the
// current folder joined with it; the system's error when even the current folder is unknown.
std::expected<std::filesystem::path, std::string> absolute_path(const std::filesystem::path& path);

// True when `inner` lies inside `outer` or is `outer`, compared component by component.
bool path_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace moravel
