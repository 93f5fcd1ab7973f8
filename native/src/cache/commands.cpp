#include "cache/commands.hpp"

#include <fmt/format.h>

#include <system_error>

#include "core/config_store.hpp"
#include "core/file_io.hpp"
#include "core/runtime.hpp"
#include "records/text.hpp"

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

std::expected<void, std::string> probe_cache_root(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(fmt::format("无法创建缓存目录: {}", os_error_text(ec.value())));
  const fs::path probe = folder / ".nabric-cache-write-test";
  if (auto written = write_file(probe, "ok"); !written)
    return std::unexpected(fmt::format("缓存目录不可写: {}", written.error()));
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
  auto cleared =
      run_blocking("清理缓存任务中断", [setting = *setting] { return clear_cache_subdirs(setting); });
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
