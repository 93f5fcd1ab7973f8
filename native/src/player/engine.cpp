/*
 * Runs playback as a small state machine over one PlayerEngine. Position is a base in seconds plus
 * the time since started_at while playing, so each transition must fix base_position before it
 * changes the playing flag. Handlers change the fields first and then let sync_rack_state publish
 * them to the rings and timeline. Starting from any position means rebuilding the outputs there
 * and releasing them together, which play, seek and restart share. player_tick supplies what no
 * request triggers: the end of the song, fades and the moving timeline position.
 */
#include "player/engine.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "core/client_log.hpp"
#include "player/rack_routing.hpp"

namespace moravel {

namespace {

// In frames: at 48000 Hz this holds 9600 / 48000 = 0.2 s of audio.
constexpr std::uint32_t kRingCapacity = 9600;
// The rings carry this rate only until an output is opened and writes its own; the timeline keeps
// it throughout.
constexpr std::uint32_t kRackRate = 48000;
constexpr float kDefaultVolume = 0.7f;
// A playing track at or below this level, about -80 dB, is flagged silent in its ring.
constexpr float kSilentLevel = 0.0001f;

const char* ring_display_name(RingKind kind) {
  switch (kind) {
    case RingKind::vocal: return "Vocal";
    case RingKind::accompaniment: return "Accompaniment";
    case RingKind::original: return "Original";
  }
  return "?";
}

// Leaves is_loaded for the caller to decide, since the configuration knows nothing about files. A
// track without entries comes out unmuted at volume 0.7.
TrackState configured_state(TrackName track, const AppConfig& config) {
  TrackState s;
  s.name = track;
  const bool* muted = config.muted.get(track);
  s.is_muted = muted != nullptr && *muted;
  const float* volume = config.volumes.get(track);
  s.volume = volume != nullptr ? *volume : kDefaultVolume;
  if (const auto* device = config.devices.get(track)) s.device = *device;
  return s;
}

void targets_from(PlayerEngine& engine, const AppConfig& config) {
  engine.output_targets.set(TrackName::Accompaniment, config.accompaniment_output_target);
  engine.output_targets.set(TrackName::Vocal, config.vocal_output_target);
  engine.output_targets.set(TrackName::Original, config.original_output_target);
}

// The error_code overload keeps a failed lookup from throwing, so an unreadable path simply counts
// as no file.
bool is_regular_file(const std::optional<std::string>& path) {
  if (!path) return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::path(*path), ec);
}

double finite_or_zero(double v) { return std::isfinite(v) ? v : 0.0; }

// Limits a level to 0..1, so 1.5 gives 1. NaN fails the comparison and gives 0.
float gain_of(float level) { return level > 0.0f ? std::min(level, 1.0f) : 0.0f; }

// The tracks go first because rack-routed sinks live on the rack output's stream. Callers clear
// the fades themselves and sync the rack afterwards.
void drop_outputs(PlayerEngine& engine) {
  for (TrackName t : kAllTracks) engine.outputs.erase(t);
  engine.rack_output.reset();
}

}  // namespace

std::optional<std::string> track_file(const Song& song, TrackName track) {
  switch (track) {
    case TrackName::Accompaniment: return song.accompaniment_path;
    case TrackName::Vocal: return song.vocal_path;
    case TrackName::Original: return song.original_path;
  }
  return std::nullopt;
}

long long elapsed_ms(PlayerClock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(PlayerClock::now() - since).count();
}

RingKind ring_kind_of(TrackName track) {
  switch (track) {
    case TrackName::Accompaniment: return RingKind::accompaniment;
    case TrackName::Vocal: return RingKind::vocal;
    case TrackName::Original: return RingKind::original;
  }
  return RingKind::vocal;
}

// Failure here is never fatal. A track whose ring failed gets no feed, and the code that walks
// rack_tracks skips it, so playback on a device still works.
std::unique_ptr<PlayerEngine> create_player_engine(const AppConfig& config) {
  auto engine = std::make_unique<PlayerEngine>();
  for (TrackName t : kAllTracks) engine->track_states.set(t, configured_state(t, config));
  targets_from(*engine, config);

  // Indexed by the numeric value of the kind, so the three kinds must stay within 0..2.
  std::optional<AudioRing> rings[3];
  for (RingKind kind : {RingKind::vocal, RingKind::accompaniment, RingKind::original}) {
    auto ring = AudioRing::create(kind, kRingCapacity);
    if (!ring) {
      std::fprintf(stderr, "%s\n",
                   fmt::format("[TrackRack:{}] 打开共享内存失败: {}", ring_display_name(kind), ring.error()).c_str());
      continue;
    }
    ring->set_format(kRackRate);
    ring->set_alive(true);
    ring->set_flags(false, false);
    rings[static_cast<int>(kind)] = std::move(*ring);
  }
  for (TrackName t : kAllTracks) {
    auto& ring = rings[static_cast<int>(ring_kind_of(t))];
    if (ring) engine->rack_tracks.set(t, std::make_shared<RackTrackFeed>(std::move(*ring)));
  }

  if (auto timeline = RackTimeline::create()) {
    timeline->set_sample_rate(kRackRate);
    engine->timeline = std::move(*timeline);
  } else {
    std::fprintf(stderr, "%s\n", fmt::format("[RackTimeline] 打开失败: {}", timeline.error()).c_str());
  }
  return engine;
}

void teardown_player_engine(PlayerEngine& engine) {
  engine.current_song.reset();
  engine.track_states = {};
  for (TrackName t : kAllTracks) engine.outputs.erase(t);
  engine.fades = {};
  engine.output_targets = {};
  for (TrackName t : kAllTracks) engine.rack_tracks.erase(t);
  engine.timeline.reset();
  engine.rack_output.reset();
}

PlayerEngine::~PlayerEngine() { teardown_player_engine(*this); }

TrackOutputTarget target_of(const PlayerEngine& engine, TrackName track) {
  const auto* target = engine.output_targets.get(track);
  return target != nullptr ? *target : TrackOutputTarget::Rack;
}

// With base 10 and 2.5 s elapsed the result is 12.5, or 12 if the song lasts 12 s. When not
// playing it is the base alone, so clearing the playing flag before saving the position would lose
// the elapsed time.
double current_position(const PlayerEngine& engine) {
  if (engine.playing && engine.started_at) {
    const double elapsed = std::chrono::duration<double>(PlayerClock::now() - *engine.started_at).count();
    return std::min(engine.base_position + elapsed, std::max(engine.play_duration, 0.0));
  }
  return engine.base_position;
}

PlayerStatus status(const PlayerEngine& engine) {
  PlayerStatus s;
  s.is_playing = engine.playing;
  s.current_time = current_position(engine);
  s.duration = engine.play_duration;
  s.current_song = engine.current_song;
  s.tracks = engine.track_states;
  return s;
}

void pause_sinks(PlayerEngine& engine) {
  for (TrackName t : kAllTracks) {
    if (auto* out = engine.outputs.get(t)) out->sink.pause();
  }
}

// Must follow every change to playing, position, targets, volumes or outputs, because the render
// threads and the rack see only what is written here. It derives everything from the engine's
// fields, so repeated calls are harmless.
void sync_rack_state(PlayerEngine& engine) {
  const double position = current_position(engine);
  for (TrackName t : kAllTracks) {
    auto* slot = engine.rack_tracks.get(t);
    if (slot == nullptr) continue;
    RackTrackFeed& feed = **slot;
    const bool routed = target_of(engine, t) != TrackOutputTarget::System;
    feed.enabled.store(routed, std::memory_order_release);

    const TrackState* state = engine.track_states.get(t);
    const bool muted = state == nullptr || state->is_muted;
    const float volume = state != nullptr ? state->volume : 0.0f;
    const TrackOutput* out = engine.outputs.get(t);
    // Without an open output there is no applied level, so the configured one stands in.
    const float applied = out != nullptr ? out->applied_volume : (muted ? 0.0f : volume);
    float level = 0.0f;
    // During a fade the gain follows the level the ramp has reached; otherwise it goes straight to
    // the set volume. A rack-routed sink itself sits at volume 0, so this gain is what sets the
    // level in the ring.
    if (routed && !muted) level = engine.fades.contains(t) ? applied : volume;
    feed.gain.store(gain_of(level), std::memory_order_release);

    feed.ring.set_alive(true);
    // The first flag says playing, the second silent. A track routed away clears both, a paused
    // one is marked silent, and a running one is silent when muted or below the threshold.
    if (!routed) {
      feed.ring.set_flags(false, false);
    } else if (!engine.playing) {
      feed.ring.set_flags(false, true);
    } else {
      feed.ring.set_flags(true, muted || level <= kSilentLevel);
    }
  }
  if (engine.timeline) {
    engine.timeline->set_sample_rate(kRackRate);
    engine.timeline->set_playing(engine.playing);
    engine.timeline->set_position(position);
    engine.timeline->set_alive(true);
  }
}

// The fields are reset before the sync, so the timeline receives position 0 and the stopped state.
void stop_outputs(PlayerEngine& engine) {
  drop_outputs(engine);
  engine.fades = {};
  engine.playing = false;
  engine.started_at.reset();
  engine.base_position = 0;
  sync_rack_state(engine);
}

void player_tick(PlayerEngine& engine) {
  reassert_rack_state(engine);
  if (engine.playing && engine.play_duration > 0) {
    const bool ended = engine.started_at ? current_position(engine) >= engine.play_duration
                                         : engine.base_position >= engine.play_duration;
    // The base is set to exactly the duration, so the reported position does not depend on how
    // late this tick ran. A finished preview closes its outputs, while a full song keeps its sinks
    // paused.
    if (ended) {
      engine.playing = false;
      engine.started_at.reset();
      engine.base_position = engine.play_duration;
      if (engine.preview_limit) {
        drop_outputs(engine);
        engine.fades = {};
      } else {
        pause_sinks(engine);
      }
      sync_rack_state(engine);
    }
  }
  if (!engine.fades.empty()) advance_fades(engine);
  // The other writes to the timeline happen at state changes, so a running song needs its position
  // refreshed on each tick.
  if (engine.playing && engine.timeline) engine.timeline->set_position(current_position(engine));
}

// A missing file does not fail the load: that track stays unloaded and no output is opened for it.
PlayerReply load_song(PlayerEngine& engine, Song song, const AppConfig& config) {
  stop_outputs(engine);
  engine.preview_limit.reset();
  engine.play_duration = finite_or_zero(song.duration.value_or(0.0));
  // Read again from the configuration because a preview overwrites all targets with System. The
  // routes are refreshed afterwards so that the feeds see the new targets.
  targets_from(engine, config);
  refresh_rack_routes(engine);
  for (TrackName t : kAllTracks) {
    TrackState s = configured_state(t, config);
    s.is_loaded = is_regular_file(track_file(song, t));
    // The original starts muted whatever the configuration says.
    if (t == TrackName::Original) s.is_muted = true;
    engine.track_states.set(t, s);
  }
  // Moved last, since the loop above still reads the song's paths.
  engine.current_song = std::move(song);
  return status(engine);
}

PlayerReply load_preview(PlayerEngine& engine, Song song, const AppConfig& config, double limit_seconds) {
  stop_outputs(engine);
  // NaN is handled apart because std::clamp would pass it through. A limit of 60 becomes 45; a 30
  // s song then plays 30 s and a 200 s song 45 s.
  const double limit = std::isnan(limit_seconds) ? 1.0 : std::clamp(limit_seconds, 1.0, 45.0);
  engine.preview_limit = limit;
  double duration = song.duration ? std::min(finite_or_zero(*song.duration), limit) : limit;
  engine.play_duration = std::max(duration, 0.0);
  // A preview plays on the system devices only, so no ring takes part and the start waits for no
  // plug-in.
  for (TrackName t : kAllTracks) engine.output_targets.set(t, TrackOutputTarget::System);
  refresh_rack_routes(engine);
  song.has_original = true;
  for (TrackName t : kAllTracks) {
    TrackState s = configured_state(t, config);
    // The vocal track is left out of a preview; the other two play unmuted even if the
    // configuration mutes them.
    if (t == TrackName::Vocal) {
      s.is_loaded = false;
      s.is_muted = true;
    } else {
      s.is_loaded = is_regular_file(track_file(song, t));
      s.is_muted = false;
    }
    engine.track_states.set(t, s);
  }
  engine.current_song = std::move(song);
  return status(engine);
}

namespace {

// Opens the outputs at the current base position and starts them in step.
PlayerReply start_at_base(PlayerEngine& engine, std::string_view label) {
  if (auto opened = open_player_outputs(engine, engine.base_position, label); !opened) {
    return std::unexpected(opened.error());
  }
  if (auto started = synchronised_start(engine, label); !started) return std::unexpected(started.error());
  return status(engine);
}

}  // namespace

PlayerReply play(PlayerEngine& engine) {
  if (!engine.current_song) return std::unexpected(std::string("未加载歌曲"));
  const double end = std::max(engine.play_duration, 0.0);
  // A finished preview rests at its end, so playing it again starts from 0.
  if (engine.preview_limit && engine.base_position >= end) engine.base_position = 0;
  if (engine.playing) return status(engine);
  return start_at_base(engine, "PlayerPlay");
}

PlayerReply pause(PlayerEngine& engine) {
  // Read while playing is still set: from base 10 after 3 s this stores 13. Once the flag is
  // cleared, the same call would return 10.
  engine.base_position = current_position(engine);
  engine.playing = false;
  engine.started_at.reset();
  pause_sinks(engine);
  sync_rack_state(engine);
  return status(engine);
}

// The target is clamped to the song, so -5 becomes 0. The sequence number only labels the log
// lines. An error while reopening leaves the engine paused at the target.
PlayerReply seek(PlayerEngine& engine, double position, std::uint64_t seq) {
  if (!engine.current_song) return std::unexpected(std::string("未加载歌曲"));
  if (!std::isfinite(position)) return std::unexpected(std::string("播放位置无效"));
  const double end = std::max(engine.play_duration, 0.0);
  const double target = std::min(std::max(position, 0.0), end);
  // Taken before playing is cleared below. Seeking to the very end does not resume, as nothing is
  // left to play.
  const bool resume = engine.playing && target < end;
  const std::string label = fmt::format("PlayerSeek#{}", seq);
  append_client_log(fmt::format("[{}] 引擎开始 current={:.3f}s target={:.3f}s playing={} sinks={}", label,
                                current_position(engine), target, engine.playing, engine.outputs.size()));

  engine.playing = false;
  engine.started_at.reset();
  engine.base_position = target;
  engine.fades = {};
  pause_sinks(engine);
  sync_rack_state(engine);
  append_client_log(fmt::format("[{}] 旧输出已暂停 should_resume={}", label, resume));

  // A paused seek needs no rebuild, because play reopens the outputs at base_position anyway.
  if (!resume) {
    if (target >= end) {
      drop_outputs(engine);
      sync_rack_state(engine);
    }
    return status(engine);
  }
  const auto rebuild_start = PlayerClock::now();
  if (auto opened = open_player_outputs(engine, target, label); !opened) return std::unexpected(opened.error());
  append_client_log(fmt::format("[{}] 三轨重建完成 elapsed={}ms", label, elapsed_ms(rebuild_start)));
  const auto start_start = PlayerClock::now();
  if (auto started = synchronised_start(engine, label); !started) return std::unexpected(started.error());
  append_client_log(fmt::format("[{}] 同步开门完成 elapsed={}ms total={}ms", label, elapsed_ms(start_start),
                                elapsed_ms(rebuild_start)));
  return status(engine);
}

PlayerReply restart(PlayerEngine& engine) {
  if (!engine.current_song) return std::unexpected(std::string("未加载歌曲"));
  drop_outputs(engine);
  engine.fades = {};
  // Needed before the call below, since play returns at once when the engine is already playing.
  engine.playing = false;
  engine.started_at.reset();
  engine.base_position = 0;
  return play(engine);
}

PlayerReply stop(PlayerEngine& engine) {
  stop_outputs(engine);
  engine.current_song.reset();
  engine.preview_limit.reset();
  engine.play_duration = 0;
  for (TrackName t : kAllTracks) {
    // Unloaded tracks keep their volume, mute and device, but no longer count as required by the
    // rack.
    if (auto* s = engine.track_states.get(t)) s->is_loaded = false;
  }
  return status(engine);
}

}  // namespace moravel
