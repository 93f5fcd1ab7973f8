// Per-track settings of the engine: mute (ramped for the vocal), volume, device and route, and
// the volume ramps that player_tick advances.
#include <algorithm>
#include <array>
#include <cmath>

#include "player/engine.hpp"

namespace moravel {

namespace {

constexpr auto kFadeLength = std::chrono::milliseconds(500);
// Levels closer than this count as equal, so no ramp is started for a change that small.
constexpr float kSameLevel = 0.001f;

bool plays_on_device(TrackOutputTarget target) {
  return target == TrackOutputTarget::System || target == TrackOutputTarget::Both;
}

// A device or route change while playing: pause where the engine stands, rebuild the outputs
// there and start them again in step with the rack.
PlayerReply rebuild_while_playing(PlayerEngine& engine, std::string_view label) {
  // The position is taken while playing and started_at are still set; the outputs are then rebuilt
  // from this stored value.
  engine.base_position = current_position(engine);
  engine.playing = false;
  engine.started_at.reset();
  pause_sinks(engine);
  sync_rack_state(engine);
  // On failure the error goes back with playing already cleared, so the start below is not
  // attempted.
  if (auto opened = open_player_outputs(engine, engine.base_position, label); !opened) {
    return std::unexpected(opened.error());
  }
  if (auto started = synchronised_start(engine, label); !started) return std::unexpected(started.error());
  return status(engine);
}

}  // namespace

// Sets a track's level at once and drops a ramp in progress, which would otherwise overwrite the
// level on the next advance_fades.
void apply_track_volume(PlayerEngine& engine, TrackName track) {
  engine.fades.erase(track);
  const TrackState* state = engine.track_states.get(track);
  const float effective = (state == nullptr || state->is_muted) ? 0.0f : state->volume;
  if (TrackOutput* out = engine.outputs.get(track)) {
    out->applied_volume = effective;
    // A track routed to the rack alone is silent on its own sink, yet applied_volume keeps the
    // real level, from which a later ramp starts.
    out->sink.set_volume(plays_on_device(target_of(engine, track)) ? effective : 0.0f);
  }
  sync_rack_state(engine);
}

void refresh_rack_routes(PlayerEngine& engine) {
  for (TrackName t : kAllTracks) {
    auto* feed = engine.rack_tracks.get(t);
    if (feed == nullptr) continue;
    // Rack and Both keep the ring fed; System alone switches it off. A track without a feed has
    // been skipped above.
    const bool system_only = target_of(engine, t) == TrackOutputTarget::System;
    (*feed)->enabled.store(!system_only, std::memory_order_release);
    if (system_only) (*feed)->ring.set_flags(false, true);
  }
}

PlayerReply set_muted(PlayerEngine& engine, TrackName track, bool muted) {
  TrackState* state = engine.track_states.get(track);
  if (engine.preview_limit && track == TrackName::Original) {
    // A preview's original track carries the song's own vocal: it cannot be muted.
    if (state != nullptr) state->is_muted = false;
    apply_track_volume(engine, TrackName::Original);
    return status(engine);
  }
  // The flag changes at once, even though the vocal's level may take the whole ramp to follow.
  if (state != nullptr) state->is_muted = muted;
  if (track == TrackName::Vocal) {
    // Unmuting returns to the stored volume. With volume 0.8, muting ramps to 0; if it is reversed
    // after 250 ms, near 0.4, a new 500 ms ramp runs from there back to 0.8.
    const float target_level = (muted || state == nullptr) ? 0.0f : state->volume;
    if (TrackOutput* out = engine.outputs.get(track)) {
      // Already at the target: applying it directly also removes a ramp that was heading
      // elsewhere.
      if (std::fabs(out->applied_volume - target_level) < kSameLevel) {
        apply_track_volume(engine, track);
      } else {
        // Replaces a pending ramp, so a reversal starts where the old ramp stands.
        engine.fades.set(track, VolumeFade{PlayerClock::now(), kFadeLength, out->applied_volume, target_level});
      }
    }
  } else {
    apply_track_volume(engine, track);
  }
  sync_rack_state(engine);
  return status(engine);
}

PlayerReply set_volume(PlayerEngine& engine, TrackName track, float volume) {
  if (TrackState* state = engine.track_states.get(track)) {
    // NaN is handled first because std::clamp would pass it through. A muted track stores the new
    // volume too, but stays at 0 until it is unmuted.
    state->volume = std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f);
  }
  engine.fades.erase(track);
  apply_track_volume(engine, track);
  return status(engine);
}

PlayerReply set_device(PlayerEngine& engine, TrackName track, std::optional<std::uint32_t> device) {
  // The choice is stored even while stopped; the outputs are rebuilt here only during playback.
  if (TrackState* state = engine.track_states.get(track)) state->device = device;
  if (!engine.playing) return status(engine);
  return rebuild_while_playing(engine, "PlayerSetDevice");
}

PlayerReply set_output_target(PlayerEngine& engine, TrackName track, TrackOutputTarget target) {
  const TrackOutputTarget* stored = engine.output_targets.get(track);
  // A track with no stored route counts as Rack. An unchanged route refreshes the feeds but avoids
  // the pause and rebuild.
  if ((stored != nullptr && *stored == target) || (stored == nullptr && target == TrackOutputTarget::Rack)) {
    refresh_rack_routes(engine);
    return status(engine);
  }
  // Stored before the refresh, which looks up each track's route through target_of.
  engine.output_targets.set(track, target);
  refresh_rack_routes(engine);
  if (!engine.playing) return status(engine);
  return rebuild_while_playing(engine, "PlayerSetOutputTarget");
}

// Works in two passes: the first sets the sink levels and notes the results, the second stores the
// ring gains and removes finished ramps, when no fade pointer is in use any more.
void advance_fades(PlayerEngine& engine) {
  const auto now = PlayerClock::now();
  std::array<std::optional<float>, 3> rack_levels;
  std::array<bool, 3> finished{};
  for (TrackName t : kAllTracks) {
    const VolumeFade* fade = engine.fades.get(t);
    if (fade == nullptr) continue;
    // The enum value indexes the three-slot arrays, so TrackName values must stay within 0 to 2.
    const auto i = static_cast<std::size_t>(t);
    TrackOutput* out = engine.outputs.get(t);
    if (out == nullptr) {
      // With no output there is no level to move, so the ramp is simply dropped.
      finished[i] = true;
      continue;
    }
    const TrackOutputTarget target = target_of(engine, t);
    const float length = std::chrono::duration<float>(fade->length).count();
    const float since = std::chrono::duration<float>(now - fade->start).count();
    // A start in the future counts as no progress, and a zero length as finished. From 0.8 to 0.2
    // over 500 ms, 125 ms gives progress 0.25 and level 0.65.
    float progress = since <= 0.0f ? 0.0f : (length > 0.0f ? since / length : 1.0f);
    progress = std::min(progress, 1.0f);
    const float level = fade->from_volume + (fade->to_volume - fade->from_volume) * progress;
    out->applied_volume = level;
    out->sink.set_volume(target == TrackOutputTarget::Rack ? 0.0f : level);
    // A track on Both gets the level on its sink and in its ring; a System track leaves the ring
    // gain alone.
    if (target != TrackOutputTarget::System) rack_levels[i] = level;
    finished[i] = progress >= 1.0f;
  }
  for (TrackName t : kAllTracks) {
    const auto i = static_cast<std::size_t>(t);
    auto* feed = engine.rack_tracks.get(t);
    if (rack_levels[i] && feed != nullptr) {
      (*feed)->gain.store(std::clamp(*rack_levels[i], 0.0f, 1.0f), std::memory_order_release);
    }
    if (finished[i]) engine.fades.erase(t);
  }
  sync_rack_state(engine);
}

}  // namespace moravel
