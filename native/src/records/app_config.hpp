// AppConfig: the persisted configuration (config.json), 15 keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "records/enums.hpp"
#include "records/json.hpp"

namespace moravel {

struct AppConfig {
  std::string library_path;
  std::string cache_path;  // empty or blank: the default cache root
  bool auto_scan = true;
  std::optional<std::uint32_t> recording_device;
  TrackMap<std::optional<std::uint32_t>> devices;  // none: the default output device
  TrackMap<float> volumes;
  TrackMap<bool> muted;
  std::uint32_t window_width = 1000;
  std::uint32_t window_height = 675;
  std::string theme_id = "moravel";
  std::string ui_skin = "player";
  bool ui_skin_picked = false;
  TrackOutputTarget vocal_output_target = TrackOutputTarget::Rack;
  TrackOutputTarget accompaniment_output_target = TrackOutputTarget::Rack;
  TrackOutputTarget original_output_target = TrackOutputTarget::Rack;

  bool operator==(const AppConfig&) const = default;
};

std::string default_theme_id();  // "moravel"
std::string default_ui_skin();   // "player"
// The defaults used when there is no usable config.json.
AppConfig default_app_config();

// The output target of a track's field.
TrackOutputTarget& output_target(AppConfig& config, TrackName track);
// Sets the three output targets to "rack" (done on every load and every config_save).
void force_rack_targets(AppConfig& config);

Json to_json(const AppConfig& config);
ReadStatus read_value(const Json& j, AppConfig& out);

}  // namespace moravel
