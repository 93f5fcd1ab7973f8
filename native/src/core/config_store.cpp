#include "core/config_store.hpp"

#include <cmath>
#include <cstdio>
#include <system_error>

#include "core/file_io.hpp"
#include "core/app_data.hpp"

namespace moravel {

namespace fs = std::filesystem;

std::filesystem::path config_path() { return app_data_dir() / "config.json"; }

namespace {

// A configuration is a few hundred bytes; a library or cache path makes it longer, never this long.
constexpr std::size_t kConfigFileLimit = 1024 * 1024;

}  // namespace

AppConfig load_config() {
  AppConfig config = default_app_config();
  const auto path = config_path();
  std::error_code ec;
  const bool present = fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
  if (present) {
    auto text = read_file(path, kConfigFileLimit);
    auto stored = text ? read_json_text<AppConfig>(*text) : std::unexpected(text.error());
    if (stored) {
      config = std::move(*stored);
    } else {
      // The defaults stand in for it, and the next change of one setting would write them over
      // the user's file: it is kept aside first, as an unreadable playlist is.
      std::fprintf(stderr, "[Config] config.json 无法读取，使用默认配置: %s\n", stored.error().c_str());
      keep_unreadable_file(path, "Config");
    }
  }
  force_rack_targets(config);
  return config;
}

std::expected<void, std::string> save_config(const AppConfig& config) {
  for (TrackName t : kAllTracks) {
    if (const float* v = config.volumes.get(t); v != nullptr && !std::isfinite(*v)) {
      return std::unexpected(fmt::format("保存配置失败：{} 音量不是有效数值", enum_text(t)));
    }
  }
  return replace_file(config_path(), to_pretty_json(to_json(config)));
}

std::expected<AppConfig, std::string> config_get(AppState& state) {
  auto config = state.config.lock();
  if (!config) return std::unexpected(config.error());
  return **config;
}

std::expected<AppConfig, std::string> config_save(AppConfig config, AppState& state) {
  force_rack_targets(config);
  auto stored = state.config.lock();
  if (!stored) return std::unexpected(stored.error());
  if (auto saved = save_config(config); !saved) return std::unexpected(saved.error());
  **stored = config;
  return config;
}

std::expected<AppConfig, std::string> config_update(AppState& state,
                                                    const std::function<void(AppConfig&)>& change) {
  auto stored = state.config.lock();
  if (!stored) return std::unexpected(stored.error());
  AppConfig config = **stored;
  change(config);
  if (auto saved = save_config(config); !saved) return std::unexpected(saved.error());
  **stored = config;
  return config;
}

}  // namespace moravel
