// The player's outputs: one per loaded track, each sink paused until the synchronised start lets
// them all run. A track routed to "system" or "both" plays on a stream of its own on its device;
// a track routed to "rack" has a sink on the rack's shared output (rack_routing.hpp).
#include <filesystem>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/client_log.hpp"
#include "player/devices.hpp"
#include "player/engine.hpp"
#include "player/rack_routing.hpp"

namespace moravel {

namespace {

std::string device_text(const std::optional<std::uint32_t>& device) {
  return device ? std::to_string(*device) : std::string("default");
}

std::unexpected<std::string> track_error(std::string_view format, TrackName track, std::string_view cause = {}) {
  return std::unexpected(fmt::format(fmt::runtime(format), enum_text(track), cause));
}

bool is_rack_routed(const PlayerEngine& engine, TrackName track) {
  const TrackState* state = engine.track_states.get(track);
  return state != nullptr && state->is_loaded && target_of(engine, track) == TrackOutputTarget::Rack;
}

// A sink on the rack's shared output, at volume 0: the track is heard through the rack only.
std::expected<TrackOutput, std::string> open_rack_track(RackSharedOutput* rack, TrackName track, bool first,
                                                        const TrackState& state) {
  if (rack == nullptr) return std::unexpected(std::string("机架共享播放时钟尚未创建"));
  auto sink = audio::create_sink(rack->stream);
  if (!sink) return track_error("音轨 {} 连接机架共享播放时钟失败: {}", track, sink.error());
  sink->pause();
  if (first) {
    if (!rack->producer) return std::unexpected(std::string("机架聚合生产器尚未创建"));
    auto appended = sink->append(std::move(*rack->producer));
    rack->producer.reset();
    if (!appended) return track_error("音轨 {} 连接机架共享播放时钟失败: {}", track, appended.error());
  }
  sink->set_volume(0.0f);
  return TrackOutput{std::nullopt, std::move(*sink), state.is_muted ? 0.0f : state.volume};
}

// A stream of the track's own on its device, playing the decoded file from `start_seconds`.
std::expected<TrackOutput, std::string> open_device_track(PlayerEngine& engine, TrackName track,
                                                          const std::string& path, const TrackState& state,
                                                          double start_seconds, std::string_view label) {
  constexpr std::string_view kFailed = "音轨 {} 加载失败: {}";
  const auto opened_at = PlayerClock::now();
  append_client_log(
      fmt::format("[{}] 打开输出流开始 track={} device={}", label, enum_text(track), device_text(state.device)));
  auto stream = open_output_stream(state.device);
  if (!stream) return track_error(kFailed, track, stream.error());
  auto sink = audio::create_sink(*stream);
  if (!sink) return track_error(kFailed, track, sink.error());
  append_client_log(
      fmt::format("[{}] 打开输出流完成 track={} elapsed={}ms", label, enum_text(track), elapsed_ms(opened_at)));
  sink->pause();
  const auto* feed = engine.rack_tracks.get(track);
  const bool tapped = target_of(engine, track) == TrackOutputTarget::Both && feed != nullptr;
  // A track for the device alone is converted to the stream's format on its read-ahead worker; a
  // tapped one reaches the tap at the file's rate, which its ring carries.
  auto decoder = open_track_decoder(path, start_seconds, label,
                                    tapped ? std::nullopt : std::optional<audio::DeviceFormat>(stream->format()));
  if (!decoder) return track_error(kFailed, track, decoder.error());
  audio::AudioSource source = std::move(*decoder);
  if (tapped) source = rack_tap_source(std::move(source), *feed);
  if (auto appended = sink->append(std::move(source)); !appended) return track_error(kFailed, track, appended.error());
  const float volume = state.is_muted ? 0.0f : state.volume;
  sink->set_volume(volume);
  return TrackOutput{std::move(*stream), std::move(*sink), volume};
}

}  // namespace

std::uint32_t required_rack_tracks(const PlayerEngine& engine) {
  std::uint32_t mask = 0;
  for (TrackName t : kAllTracks) {
    const TrackState* state = engine.track_states.get(t);
    if (state != nullptr && state->is_loaded && target_of(engine, t) != TrackOutputTarget::System) {
      mask |= ring_bit(ring_kind_of(t));
    }
  }
  return mask;
}

std::expected<void, std::string> open_player_outputs(PlayerEngine& engine, double start_seconds,
                                                     std::string_view label) {
  engine.fades = {};
  const auto released_at = PlayerClock::now();
  append_client_log(fmt::format("[{}] 释放旧输出开始 sinks={} shared={}", label, engine.outputs.size(),
                                engine.rack_output.has_value()));
  // Closing a stream stops its render thread first, so nothing pulls the old sources any more
  // when the rings are cleared below.
  for (TrackName t : kAllTracks) engine.outputs.erase(t);
  engine.rack_output.reset();
  append_client_log(fmt::format("[{}] 释放旧输出完成 elapsed={}ms", label, elapsed_ms(released_at)));
  if (!engine.current_song) return {};
  const Song& song = *engine.current_song;

  for (TrackName t : kAllTracks) {
    if (auto* feed = engine.rack_tracks.get(t)) (*feed)->ring.clear();
  }

  std::vector<TrackName> rack_routed;
  for (TrackName t : kAllTracks) {
    if (is_rack_routed(engine, t)) rack_routed.push_back(t);
  }
  // Declared before the new outputs: whatever fails below releases the sinks before their stream.
  std::optional<RackSharedOutput> rack;
  if (!rack_routed.empty()) {
    auto opened = open_rack_shared_output(engine, rack_routed, start_seconds, label);
    if (!opened) return std::unexpected(opened.error());
    rack = std::move(*opened);
  }

  TrackMap<TrackOutput> outputs;
  for (TrackName t : kAllTracks) {
    const TrackState* state = engine.track_states.get(t);
    if (state == nullptr || !state->is_loaded) continue;
    const auto path = track_file(song, t);
    if (!path) return track_error("音轨 {} 缺少文件路径", t);
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::path(*path), ec)) return track_error("音轨 {} 文件不存在: {}", t, *path);
    auto output = target_of(engine, t) == TrackOutputTarget::Rack
                      ? open_rack_track(rack ? &*rack : nullptr, t, t == rack_routed.front(), *state)
                      : open_device_track(engine, t, *path, *state, start_seconds, label);
    if (!output) return std::unexpected(output.error());
    outputs.set(t, std::move(*output));
  }

  engine.outputs = std::move(outputs);
  engine.rack_output = std::move(rack);
  if (engine.timeline) engine.timeline->begin_generation(required_rack_tracks(engine));
  sync_rack_state(engine);
  return {};
}

std::expected<void, std::string> synchronised_start(PlayerEngine& engine, std::string_view label) {
  const auto started_at = PlayerClock::now();
  append_client_log(fmt::format("[{}] 同步起播开始 sinks={} required_tracks=0x{:X}", label, engine.outputs.size(),
                                required_rack_tracks(engine)));
  engine.playing = false;
  engine.started_at.reset();
  sync_rack_state(engine);

  // Rack path: the rings taking part, noted before any sink runs.
  const RackPreroll preroll = begin_rack_preroll(engine);
  for (TrackName t : kAllTracks) {
    if (auto* out = engine.outputs.get(t)) out->sink.play();
  }
  append_client_log(fmt::format("[{}] Sink 已全部 play，开始机架预滚 tracks={} elapsed={}ms", label,
                                preroll.entries.size(), elapsed_ms(started_at)));
  if (!preroll.entries.empty()) {
    if (auto ready = await_rack_preroll(engine, preroll, label); !ready) {
      pause_sinks(engine);
      sync_rack_state(engine);
      return std::unexpected(ready.error());
    }
  }

  engine.playing = true;
  engine.started_at = PlayerClock::now();
  sync_rack_state(engine);

  // Rack path: the plug-ins acknowledge the new timeline generation.
  if (auto acknowledged = await_rack_plugins(engine, label); !acknowledged) {
    engine.playing = false;
    engine.started_at.reset();
    pause_sinks(engine);
    sync_rack_state(engine);
    return std::unexpected(acknowledged.error());
  }
  sync_rack_state(engine);
  append_client_log(fmt::format("[{}] 同步起播结束 total={}ms", label, elapsed_ms(started_at)));
  return {};
}

}  // namespace moravel
