// Reply records of playback, lyrics, devices, waveforms, the cloud proxy, the rack plug-ins and
// toast activation. Written only, always in the compact form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/enums.hpp"
#include "records/json.hpp"
#include "records/song.hpp"

namespace moravel {

// Payload of the event "system-toast://activated".
struct ToastActivation {
  std::string notification_id;  // key notificationId
  std::string kind;
  std::string action;
  bool operator==(const ToastActivation&) const = default;
};

struct LyricWord {
  std::string text;
  double start_time = 0;
  double end_time = 0;
  bool operator==(const LyricWord&) const = default;
};

struct LyricLine {
  double time = 0;
  double end_time = 0;
  std::string text;
  std::vector<LyricWord> words;
  bool operator==(const LyricLine&) const = default;
};

struct TrackState {
  TrackName name = TrackName::Accompaniment;
  bool is_loaded = false;
  bool is_muted = false;
  float volume = 0;
  std::optional<std::uint32_t> device;  // none: the default output device
  bool operator==(const TrackState&) const = default;
};

struct PlayerStatus {
  bool is_playing = false;
  double current_time = 0;
  double duration = 0;
  std::optional<Song> current_song;
  TrackMap<TrackState> tracks;
  bool operator==(const PlayerStatus&) const = default;
};

struct AudioDeviceInfo {
  std::uint32_t device_id = 0;
  std::string name;
  std::uint16_t channels = 2;
  std::uint32_t sample_rate = 44100;
  bool is_default = false;
  bool operator==(const AudioDeviceInfo&) const = default;
};

struct TrackWaveform {
  std::vector<float> samples;  // peak level per slice, 0..1
  double duration = 0;
  double position = 0;
  bool operator==(const TrackWaveform&) const = default;
};

// Reply of the cloud proxy commands. `body` is written with the keys of every object in
// ascending byte order.
struct CloudApiResponse {
  std::uint16_t status = 0;
  Json body;
  bool operator==(const CloudApiResponse&) const = default;
};

// The `body` of a CloudApiResponse for a reply body: the body read as JSON (the last of a
// repeated key wins), or, when it is not JSON (nested too deeply included), the object
// {"code": status, "message": body text, "data": null}.
Json cloud_response_body(std::uint16_t status, std::string_view body);

struct VocalRackTrackStatus {
  RingKind track = RingKind::vocal;
  std::string display_name;  // key displayName
  std::string bundle_name;   // key bundleName
  bool installed = false;
  std::optional<std::string> install_path;            // key installPath
  std::optional<std::string> bundled_version;         // key bundledVersion
  bool user_installed = false;                        // key userInstalled
  std::optional<std::string> user_installed_version;  // key userInstalledVersion
  bool system_installed = false;                      // key systemInstalled
  std::optional<std::string> system_installed_version;  // key systemInstalledVersion
  bool needs_update = false;                          // key needsUpdate
  bool connected = false;
  bool producer_alive = false;  // key producerAlive
  bool playing = false;
  std::uint32_t sample_rate = 0;  // key sampleRate
  std::uint32_t channels = 2;
  bool operator==(const VocalRackTrackStatus&) const = default;
};

struct VocalRackStatus {
  bool installed = false;
  bool all_installed = false;                      // key allInstalled
  std::optional<std::string> install_path;         // key installPath
  bool bundled_plugin_present = false;             // key bundledPluginPresent
  std::optional<std::string> bundled_plugin_path;  // key bundledPluginPath
  bool update_required = false;                    // key updateRequired
  bool connected = false;
  bool producer_alive = false;  // key producerAlive
  bool playing = false;
  std::uint32_t sample_rate = 0;  // key sampleRate
  std::uint32_t channels = 2;
  std::string message;
  std::vector<VocalRackTrackStatus> tracks;
  bool operator==(const VocalRackStatus&) const = default;
};

Json to_json(const ToastActivation& v);
Json to_json(const LyricWord& v);
Json to_json(const LyricLine& v);
Json to_json(const TrackState& v);
Json to_json(const PlayerStatus& v);
Json to_json(const AudioDeviceInfo& v);
Json to_json(const TrackWaveform& v);
Json to_json(const CloudApiResponse& v);
Json to_json(const VocalRackTrackStatus& v);
Json to_json(const VocalRackStatus& v);

}  // namespace moravel
