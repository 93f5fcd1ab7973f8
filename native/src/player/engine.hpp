// The player engine: everything that plays, owned by the audio thread alone.
//
// The audio thread (audio_thread.hpp) builds one engine when it starts, hands each request to one
// of the handlers below and runs player_tick after every request and on every wake-up. Each
// handler answers with the status or an error message; a handler that fails after opening
// outputs leaves the engine paused at the requested position.
//
// What the engine shares with other threads:
//   - the output streams pull their sinks on the audio system's render threads; pause, play and
//     volume reach them through the sinks' own atomic controls;
//   - the rack sources, on those render threads, read each track's RackTrackFeed: its gain and
//     enabled flag are single atomics written here without a lock;
//   - the shared rings and the rack timeline are written through the shared-memory library's
//     atomic accessors.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "moravel_vocal_ipc/shared_memory.hpp"
#include "platform/audio/host.hpp"
#include "platform/audio/mixer.hpp"
#include "player/command.hpp"
#include "records/app_config.hpp"
#include "records/enums.hpp"
#include "records/replies.hpp"
#include "records/song.hpp"

namespace moravel {

using PlayerClock = std::chrono::steady_clock;

// One track's way into its shared ring, shared by the engine and the rack sources that write the
// ring on render threads. It lives as long as its longest holder; the ring is released with it.
struct RackTrackFeed {
  explicit RackTrackFeed(AudioRing r) : ring(std::move(r)) {}
  AudioRing ring;                    // owner handle
  std::atomic<float> gain{1.0f};     // level at which the track is written into the ring, 0..1
  std::atomic<bool> enabled{false};  // the track is routed to the rack ("rack" or "both")
  // The rate the audio thread last wrote into the ring header (0: none yet); audio thread only. A
  // rack test tone writes its own rate, and the audio thread writes this one back afterwards.
  std::uint32_t rate = 0;
};
static_assert(std::atomic<float>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// A volume ramp of one track's output.
struct VolumeFade {
  PlayerClock::time_point start;
  PlayerClock::duration length = std::chrono::milliseconds(500);
  float from_volume = 0;
  float to_volume = 0;
};

// The open output of one loaded track.
struct TrackOutput {
  // The stream on the track's device; none for a rack-routed track, whose sink lives on the
  // rack's shared output. Declared before the sink, so the sink goes first.
  std::optional<audio::OutputStream> stream;
  audio::Sink sink;
  float applied_volume = 0;  // the level last given to the track (0 when muted)
};

// The rack's shared output on the default device: it plays silence and paces the writes of
// every rack-routed track into its ring.
struct RackSharedOutput {
  audio::OutputStream stream;
  std::uint32_t sample_rate = 1;  // the stream's rate, at least 1: the rate of every rack ring
  // The source that advances all rack-routed tracks together; the first rack-routed track's sink
  // takes it.
  std::optional<audio::AudioSource> producer;
};

struct PlayerEngine {
  std::optional<Song> current_song;
  std::optional<double> preview_limit;  // seconds; present in preview mode
  TrackMap<TrackState> track_states;
  TrackMap<TrackOutputTarget> output_targets;  // a missing entry counts as "rack"
  TrackMap<TrackOutput> outputs;
  std::optional<RackSharedOutput> rack_output;
  TrackMap<std::shared_ptr<RackTrackFeed>> rack_tracks;  // tracks whose ring was created at start
  std::optional<RackTimeline> timeline;
  TrackMap<VolumeFade> fades;
  double base_position = 0;  // seconds, at the last start, pause, seek or stop
  double play_duration = 0;  // seconds
  bool playing = false;
  std::optional<PlayerClock::time_point> started_at;  // present only while playing

  PlayerEngine() = default;
  PlayerEngine(const PlayerEngine&) = delete;
  PlayerEngine& operator=(const PlayerEngine&) = delete;
  ~PlayerEngine();
};

// Builds the engine from the configuration: track states and targets, the three rings (vocal,
// accompaniment, original, 9600 frames each) and the rack timeline. A ring or the timeline that
// cannot be created is reported on standard error and left out.
std::unique_ptr<PlayerEngine> create_player_engine(const AppConfig& config);

// Releases, in this order: the song, the track states, the outputs, the fades, the targets, the
// rack feeds (each ring with its last holder), the timeline and the rack output. Safe to repeat.
void teardown_player_engine(PlayerEngine& engine);

// The ring of a track: accompaniment, vocal and original each have their own.
RingKind ring_kind_of(TrackName track);
// The song's file for a track (the original may have none).
std::optional<std::string> track_file(const Song& song, TrackName track);

// Handlers of the audio thread's requests.
PlayerReply load_song(PlayerEngine& engine, Song song, const AppConfig& config);
PlayerReply load_preview(PlayerEngine& engine, Song song, const AppConfig& config, double limit_seconds);
PlayerReply play(PlayerEngine& engine);
PlayerReply pause(PlayerEngine& engine);
PlayerReply seek(PlayerEngine& engine, double position, std::uint64_t seq);
PlayerReply restart(PlayerEngine& engine);
// Stop: closes everything, unloads the song and answers the status (tracks keep their settings).
PlayerReply stop(PlayerEngine& engine);
PlayerStatus status(const PlayerEngine& engine);

// Per-track settings (track_settings.cpp).
PlayerReply set_muted(PlayerEngine& engine, TrackName track, bool muted);
PlayerReply set_volume(PlayerEngine& engine, TrackName track, float volume);
PlayerReply set_device(PlayerEngine& engine, TrackName track, std::optional<std::uint32_t> device);
PlayerReply set_output_target(PlayerEngine& engine, TrackName track, TrackOutputTarget target);
// Applies the track's volume (0 when muted) at once, ending its fade.
void apply_track_volume(PlayerEngine& engine, TrackName track);
// Writes every track's route into its feed and ring.
void refresh_rack_routes(PlayerEngine& engine);
// Advances the pending fades (part of player_tick).
void advance_fades(PlayerEngine& engine);

// The play position in seconds, from the monotonic clock; never past the duration while playing.
double current_position(const PlayerEngine& engine);
// Writes the engine's state into the rings' gains and flags and into the timeline.
void sync_rack_state(PlayerEngine& engine);
// Drops every output and the rack output, clears the fades and rewinds to 0 (song and settings stay).
void stop_outputs(PlayerEngine& engine);
// The timed work: the rack flags lost to a test tone, the end of the song, the fades, the
// timeline position.
void player_tick(PlayerEngine& engine);

// Outputs and their start (outputs.cpp).
// The route of a track: "rack" when it has no entry.
TrackOutputTarget target_of(const PlayerEngine& engine, TrackName track);
// Rebuilds every output at `start_seconds`, each sink paused. Log lines begin with "[{label}]".
std::expected<void, std::string> open_player_outputs(PlayerEngine& engine, double start_seconds,
                                                     std::string_view label);
// The ring bits of the loaded tracks that feed the rack ("rack" or "both"; muting does not matter).
std::uint32_t required_rack_tracks(const PlayerEngine& engine);
// Lets the opened outputs run together and declares the engine playing; an error leaves it paused.
std::expected<void, std::string> synchronised_start(PlayerEngine& engine, std::string_view label);
// Pauses every output's sink.
void pause_sinks(PlayerEngine& engine);

// Whole milliseconds since `since`, truncated.
long long elapsed_ms(PlayerClock::time_point since);

}  // namespace moravel
