#include "core/config_store.hpp"

#include <cmath>

#include "core/file_io.hpp"
#include "core/app_data.hpp"

namespace moravel {

std::filesystem::path config_path() { return app_data_dir() / "config.json"; }

AppConfig load_config() {
  AppConfig config = default_app_config();
  if (auto text = read_file(config_path())) {
    if (auto stored = read_json_text<AppConfig>(*text)) config = std::move(*stored);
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
