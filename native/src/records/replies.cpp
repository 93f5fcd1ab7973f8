/*
 * Turns the reply records into Json objects, each to_json putting a record's fields in turn under
 * fixed key names. Records nest through json_of: a PlayerStatus carries its tracks, a LyricLine
 * its words and a VocalRackStatus its entry per track. cloud_response_body works from the other
 * end, making out of raw reply bytes the Json that a CloudApiResponse holds. The functions share
 * no state and need no order of calls.
 */
#include "records/replies.hpp"

namespace moravel {

Json to_json(const ToastActivation& v) {
  Json j = json_object(3);
  put(j, "notificationId", v.notification_id);
  put(j, "kind", v.kind);
  put(j, "action", v.action);
  return j;
}

// Lyric and playback keys are spelt with underscores, such as start_time, while the toast and rack
// records use camelCase. The spelling is part of the format, so a new key follows its own record.
Json to_json(const LyricWord& v) {
  Json j = json_object(3);
  put(j, "text", v.text);
  put(j, "start_time", json_f64(v.start_time));
  put(j, "end_time", json_f64(v.end_time));
  return j;
}

Json to_json(const LyricLine& v) {
  Json j = json_object(4);
  put(j, "time", json_f64(v.time));
  put(j, "end_time", json_f64(v.end_time));
  put(j, "text", v.text);
  put(j, "words", json_of(v.words));
  return j;
}

Json to_json(const TrackState& v) {
  Json j = json_object(5);
  put(j, "name", json_of(v.name));
  put(j, "is_loaded", v.is_loaded);
  put(j, "is_muted", v.is_muted);
  // A float, hence json_f32 and not the json_f64 of the times: 0.8f widened to double is
  // 0.800000011920929, not 0.8.
  put(j, "volume", json_f32(v.volume));
  put(j, "device", json_of(v.device));
  return j;
}

Json to_json(const PlayerStatus& v) {
  Json j = json_object(5);
  put(j, "is_playing", v.is_playing);
  put(j, "current_time", json_f64(v.current_time));
  put(j, "duration", json_f64(v.duration));
  // Put without a test, so a status with no current song takes the same path through json_of.
  put(j, "current_song", json_of(v.current_song));
  put(j, "tracks", json_of(v.tracks));
  return j;
}

Json to_json(const AudioDeviceInfo& v) {
  Json j = json_object(5);
  put(j, "device_id", v.device_id);
  put(j, "name", v.name);
  put(j, "channels", v.channels);
  put(j, "sample_rate", v.sample_rate);
  put(j, "is_default", v.is_default);
  return j;
}

Json to_json(const TrackWaveform& v) {
  Json j = json_object(3);
  put(j, "samples", json_of(v.samples));
  put(j, "duration", json_f64(v.duration));
  put(j, "position", json_f64(v.position));
  return j;
}

Json to_json(const CloudApiResponse& v) {
  Json j = json_object(2);
  put(j, "status", v.status);
  put(j, "body", v.body);  // as the server sent it, its keys in its order
  return j;
}

// A body that parses is moved out whole and status is not looked at, so a JSON error reply keeps
// its own shape. Otherwise the text is wrapped: status 502 with body Bad Gateway gives code 502,
// that text as message, and null data. An empty body is not JSON either and gives an empty
// message.
Json cloud_response_body(std::uint16_t status, std::string_view body) {
  if (auto parsed = parse_json(body, {.duplicates = DuplicateKeys::LastWins})) return std::move(*parsed);
  Json j = json_object(3);
  put(j, "code", status);
  put(j, "message", utf8_lossy(body));
  put(j, "data", nullptr);
  return j;
}

// The 16 equals the number of put calls below, as in the other writers here; a new field changes
// both.
Json to_json(const VocalRackTrackStatus& v) {
  Json j = json_object(16);
  put(j, "track", json_of(v.track));
  put(j, "displayName", v.display_name);
  put(j, "bundleName", v.bundle_name);
  put(j, "installed", v.installed);
  put(j, "installPath", json_of(v.install_path));
  put(j, "bundledVersion", json_of(v.bundled_version));
  put(j, "userInstalled", v.user_installed);
  put(j, "userInstalledVersion", json_of(v.user_installed_version));
  put(j, "systemInstalled", v.system_installed);
  put(j, "systemInstalledVersion", json_of(v.system_installed_version));
  put(j, "needsUpdate", v.needs_update);
  put(j, "connected", v.connected);
  put(j, "producerAlive", v.producer_alive);
  put(j, "playing", v.playing);
  put(j, "sampleRate", v.sample_rate);
  put(j, "channels", v.channels);
  return j;
}

Json to_json(const VocalRackStatus& v) {
  Json j = json_object(13);
  put(j, "installed", v.installed);
  put(j, "allInstalled", v.all_installed);
  put(j, "installPath", json_of(v.install_path));
  put(j, "bundledPluginPresent", v.bundled_plugin_present);
  put(j, "bundledPluginPath", json_of(v.bundled_plugin_path));
  put(j, "updateRequired", v.update_required);
  put(j, "connected", v.connected);
  put(j, "producerAlive", v.producer_alive);
  put(j, "playing", v.playing);
  put(j, "sampleRate", v.sample_rate);
  put(j, "channels", v.channels);
  put(j, "message", v.message);
  put(j, "tracks", json_of(v.tracks));
  return j;
}

}  // namespace moravel
