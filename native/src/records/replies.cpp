#include "records/replies.hpp"

namespace moravel {

Json to_json(const ToastActivation& v) {
  Json j = Json::object();
  j["notificationId"] = v.notification_id;
  j["kind"] = v.kind;
  j["action"] = v.action;
  return j;
}

Json to_json(const LyricWord& v) {
  Json j = Json::object();
  j["text"] = v.text;
  j["start_time"] = json_f64(v.start_time);
  j["end_time"] = json_f64(v.end_time);
  return j;
}

Json to_json(const LyricLine& v) {
  Json j = Json::object();
  j["time"] = json_f64(v.time);
  j["end_time"] = json_f64(v.end_time);
  j["text"] = v.text;
  j["words"] = json_of(v.words);
  return j;
}

Json to_json(const TrackState& v) {
  Json j = Json::object();
  j["name"] = json_of(v.name);
  j["is_loaded"] = v.is_loaded;
  j["is_muted"] = v.is_muted;
  j["volume"] = json_f32(v.volume);
  j["device"] = json_of(v.device);
  return j;
}

Json to_json(const PlayerStatus& v) {
  Json j = Json::object();
  j["is_playing"] = v.is_playing;
  j["current_time"] = json_f64(v.current_time);
  j["duration"] = json_f64(v.duration);
  j["current_song"] = json_of(v.current_song);
  j["tracks"] = json_of(v.tracks);
  return j;
}

Json to_json(const AudioDeviceInfo& v) {
  Json j = Json::object();
  j["device_id"] = v.device_id;
  j["name"] = v.name;
  j["channels"] = v.channels;
  j["sample_rate"] = v.sample_rate;
  j["is_default"] = v.is_default;
  return j;
}

Json to_json(const TrackWaveform& v) {
  Json j = Json::object();
  j["samples"] = json_of(v.samples);
  j["duration"] = json_f64(v.duration);
  j["position"] = json_f64(v.position);
  return j;
}

Json to_json(const CloudApiResponse& v) {
  Json j = Json::object();
  j["status"] = v.status;
  j["body"] = sorted_json_value(v.body);
  return j;
}

Json cloud_response_body(std::uint16_t status, std::string_view body) {
  if (auto parsed = parse_json(body, {.last_duplicate_wins = true})) return std::move(*parsed);
  Json j = Json::object();
  j["code"] = status;
  j["data"] = nullptr;
  j["message"] = utf8_lossy(body);
  return j;
}

Json to_json(const VocalRackTrackStatus& v) {
  Json j = Json::object();
  j["track"] = json_of(v.track);
  j["displayName"] = v.display_name;
  j["bundleName"] = v.bundle_name;
  j["installed"] = v.installed;
  j["installPath"] = json_of(v.install_path);
  j["bundledVersion"] = json_of(v.bundled_version);
  j["userInstalled"] = v.user_installed;
  j["userInstalledVersion"] = json_of(v.user_installed_version);
  j["systemInstalled"] = v.system_installed;
  j["systemInstalledVersion"] = json_of(v.system_installed_version);
  j["needsUpdate"] = v.needs_update;
  j["connected"] = v.connected;
  j["producerAlive"] = v.producer_alive;
  j["playing"] = v.playing;
  j["sampleRate"] = v.sample_rate;
  j["channels"] = v.channels;
  return j;
}

Json to_json(const VocalRackStatus& v) {
  Json j = Json::object();
  j["installed"] = v.installed;
  j["allInstalled"] = v.all_installed;
  j["installPath"] = json_of(v.install_path);
  j["bundledPluginPresent"] = v.bundled_plugin_present;
  j["bundledPluginPath"] = json_of(v.bundled_plugin_path);
  j["updateRequired"] = v.update_required;
  j["connected"] = v.connected;
  j["producerAlive"] = v.producer_alive;
  j["playing"] = v.playing;
  j["sampleRate"] = v.sample_rate;
  j["channels"] = v.channels;
  j["message"] = v.message;
  j["tracks"] = json_of(v.tracks);
  return j;
}

}  // namespace moravel
