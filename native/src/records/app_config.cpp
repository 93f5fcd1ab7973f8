/*
 * Builds the default configuration and turns an AppConfig into its 15-key JSON object and back.
 * The writer and the reader list the same keys in the same order, and that order is part of the
 * format, since the reader also takes a bare array of values. Reading keeps whatever output
 * targets the text holds; setting them to the rack is a separate step, which the defaults already
 * include.
 */
#include "records/app_config.hpp"

namespace moravel {

std::string default_theme_id() { return "moravel"; }
std::string default_ui_skin() { return "player"; }

AppConfig default_app_config() {
  AppConfig c;
  c.library_path = "";
  c.cache_path = "";
  c.auto_scan = true;
  c.recording_device = std::nullopt;
  // Each stem gets an entry that holds none, which differs from having no entry: the three keys
  // are written as null, where an empty map would be written as {}.
  c.devices = TrackMap<std::optional<std::uint32_t>>::all(std::nullopt, std::nullopt, std::nullopt);
  c.volumes = TrackMap<float>::all(0.72f, 0.66f, 0.58f);
  c.muted = TrackMap<bool>::all(false, false, true);
  c.window_width = 1000;
  c.window_height = 675;
  c.theme_id = default_theme_id();
  c.ui_skin = default_ui_skin();
  c.ui_skin_picked = false;
  force_rack_targets(c);
  return c;
}

TrackOutputTarget& output_target(AppConfig& config, TrackName track) {
  switch (track) {
    case TrackName::Accompaniment: return config.accompaniment_output_target;
    case TrackName::Vocal: return config.vocal_output_target;
    case TrackName::Original: break;
  }
  return config.original_output_target;
}

void force_rack_targets(AppConfig& config) {
  for (TrackName t : kAllTracks) output_target(config, t) = TrackOutputTarget::Rack;
}

Json to_json(const AppConfig& c) {
  Json j = json_object(15);
  put(j, "library_path", c.library_path);
  put(j, "cache_path", c.cache_path);
  put(j, "auto_scan", c.auto_scan);
  put(j, "recording_device", json_of(c.recording_device));
  put(j, "devices", json_of(c.devices));
  put(j, "volumes", json_of(c.volumes));
  put(j, "muted", json_of(c.muted));
  put(j, "window_width", c.window_width);
  put(j, "window_height", c.window_height);
  put(j, "theme_id", c.theme_id);
  put(j, "ui_skin", c.ui_skin);
  put(j, "ui_skin_picked", c.ui_skin_picked);
  put(j, "vocal_output_target", json_of(c.vocal_output_target));
  put(j, "accompaniment_output_target", json_of(c.accompaniment_output_target));
  put(j, "original_output_target", json_of(c.original_output_target));
  return j;
}

ReadStatus read_value(const Json& j, AppConfig& c) {
  RecordReader r(j, "AppConfig", 15);
  // An array of 9 values, ending at window_height, still reads and the last six fields take their
  // defaults; one of 8 fails with "invalid length 8, expected struct AppConfig with 15 elements".
  r.required("library_path", c.library_path)
      .defaulted("cache_path", c.cache_path, "")
      .required("auto_scan", c.auto_scan)
      .defaulted("recording_device", c.recording_device, std::nullopt)
      .required("devices", c.devices)
      .required("volumes", c.volumes)
      .required("muted", c.muted)
      .required("window_width", c.window_width)
      .required("window_height", c.window_height)
      .defaulted("theme_id", c.theme_id, default_theme_id())
      .defaulted("ui_skin", c.ui_skin, default_ui_skin())
      .defaulted("ui_skin_picked", c.ui_skin_picked, false)
      .defaulted("vocal_output_target", c.vocal_output_target, TrackOutputTarget::Rack)
      .defaulted("accompaniment_output_target", c.accompaniment_output_target, TrackOutputTarget::Rack)
      .defaulted("original_output_target", c.original_output_target, TrackOutputTarget::Rack);
  // Fields read before a failure stay written in `c`.
  return r.finish();
}

}  // namespace moravel
