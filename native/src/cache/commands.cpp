#include "cache/commands.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/config_store.hpp"
#include "core/file_io.hpp"
#include "core/runtime.hpp"
#include "platform/paths.hpp"
#include "records/text.hpp"
#include "rvc/in_use.hpp"

namespace moravel {

namespace fs = std::filesystem;

namespace {

std::expected<std::string, std::string> stored_cache_path(AppState& state) {
  auto config = state.config.lock();
  if (!config) return std::unexpected(config.error());
  return (*config)->cache_path;
}

}  // namespace

Json to_json(const CacheInfo& info) {
  Json j = Json::object();
  j["path"] = info.path;
  j["isDefault"] = info.is_default;
  j["exists"] = info.exists;
  j["sizeBytes"] = json_of(info.size_bytes);
  j["subdirs"] = json_of(info.subdirs);
  return j;
}

std::expected<void, std::string> check_cache_root_choice(const fs::path& folder) {
  std::error_code ec;
  // Links resolved as far as the folder exists, "x/.." folded, no trailing separator.
  fs::path real = fs::weakly_canonical(fs::absolute(folder, ec), ec).lexically_normal();
  if (real.has_relative_path() && !real.has_filename()) real = real.parent_path();
  auto refused = [&] {
    return std::unexpected(fmt::format("缓存目录不能是系统目录、根目录或用户主目录：{}", folder.string()));
  };
  if (ec || real == real.root_path()) return refused();
  if (auto home = paths::home_dir()) {
    std::error_code home_ec;
    const fs::path real_home = fs::weakly_canonical(*home, home_ec);
    if (!home_ec && real == real_home) return refused();
  }
  // Trees of the system: nothing in them is the user's to fill with a cache.
  for (std::string_view tree : {"/bin", "/boot", "/dev", "/etc", "/lib", "/lib32", "/lib64", "/libx32", "/proc",
                                "/sbin", "/sys", "/usr", "/var"}) {
    if (path_within(real, fs::path(tree))) return refused();
  }
  // /run holds the system's runtime state; removable drives may be mounted under /run/media.
  if (path_within(real, "/run") && !path_within(real, "/run/media")) return refused();
  // Folders that hold the users' and the system's own folders: usable below, not themselves.
  for (std::string_view top : {"/home", "/media", "/mnt", "/opt", "/srv", "/tmp", "/root", "/run/media"}) {
    if (real == fs::path(top)) return refused();
  }
  return {};
}

std::expected<void, std::string> probe_cache_root(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(fmt::format("无法创建缓存目录: {}", os_error_text(ec.value())));
  const fs::path probe = folder / ".nabric-cache-write-test";
  // A new file of our own: whatever is at the name (a link planted there included) goes first,
  // and the probe is never written through a link onto a file elsewhere.
  ::unlink(probe.c_str());
  UniqueFd fd(::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd || !write_all(fd.get(), "ok")) return std::unexpected(fmt::format("缓存目录不可写: {}", os_error_text(errno)));
  fd.reset();
  fs::remove(probe, ec);
  return {};
}

std::expected<CacheInfo, std::string> cache_get_info(AppState& state) {
  auto setting = stored_cache_path(state);
  if (!setting) return std::unexpected(setting.error());
  return run_blocking("读取缓存信息任务中断", [setting = *setting] { return build_cache_info(setting); });
}

std::expected<CacheInfo, std::string> cache_set_path(std::string_view path, AppState& state) {
  const std::string trimmed(trim_unicode_whitespace(path));
  const fs::path candidate = resolve_cache_root(trimmed);
  if (!trimmed.empty()) {
    if (auto allowed = check_cache_root_choice(candidate); !allowed) return std::unexpected(allowed.error());
  }
  auto probed = run_blocking("校验缓存目录任务中断", [candidate] { return probe_cache_root(candidate); });
  if (!probed) return std::unexpected(probed.error());
  // Stored only when config.json took it: memory and file never disagree.
  if (auto saved = config_update(state, [&](AppConfig& config) { config.cache_path = trimmed; }); !saved)
    return std::unexpected(saved.error());
  return run_blocking("读取缓存信息任务中断", [trimmed] { return build_cache_info(trimmed); });
}

std::expected<CacheInfo, std::string> cache_clear(AppState& state) {
  auto setting = stored_cache_path(state);
  if (!setting) return std::unexpected(setting.error());
  auto cleared = run_blocking("清理缓存任务中断", [&state, setting = *setting]() -> std::expected<CacheInfo, std::string> {
    // Files that a running job writes or the player reads stay where they are.
    if (auto refusal = cache_clear_refusal(state, resolve_cache_root(setting))) return std::unexpected(*refusal);
    return clear_cache_subdirs(setting);
  });
  if (!cleared) return std::unexpected(cleared.error());
  // The songs' folders are gone; a poisoned table is left as it is.
  if (auto songs = state.cloud_songs.lock()) (*songs)->clear();
  return cleared;
}

std::expected<std::string, std::string> cache_open_dir(AppState& state) {
  auto config = state.config.lock();
  if (!config) return std::unexpected(config.error());
  return open_cache_root((*config)->cache_path);
}

}  // namespace moravel
