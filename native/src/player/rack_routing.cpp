/*
 * Connects tracks to the rack's rings and decides when a synchronised start may go ahead.
 * Rack-routed tracks share one stream on the default device and one source at that device's rate,
 * while a track routed to both is tapped from its own stream. Opening the outputs writes each
 * ring's rate, which the preroll then uses to work out how many frames to expect. The start notes
 * the write cursors, lets the sinks run, waits for the rings to advance and then for the plug-ins
 * to report. Separately, each tick restores ring and timeline state that another writer has
 * cleared.
 */
#include "player/rack_routing.hpp"

#include <filesystem>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/client_log.hpp"
#include "player/devices.hpp"
#include "player/rack_source.hpp"

namespace moravel {

namespace {

using namespace std::chrono_literals;

// Both waits block the audio thread, so together they can hold back its next request for about
// three seconds.
constexpr auto kPrerollLimit = 2s;
constexpr auto kAcknowledgeLimit = 1s;
constexpr auto kPollInterval = 1ms;
constexpr std::uint64_t kPrerollMs = 60;

// The format may hold one or two placeholders, as fmt ignores a surplus argument. A third would
// throw, because runtime formats are checked only when used.
std::unexpected<std::string> track_failure(std::string_view format, TrackName track, std::string_view cause = {}) {
  return std::unexpected(fmt::format(fmt::runtime(format), enum_text(track), cause));
}

std::string joined_names(const std::vector<TrackName>& tracks) {
  std::string out;
  for (TrackName t : tracks) {
    if (!out.empty()) out += "、";
    out += enum_text(t);
  }
  return out;
}

// The rate in the ring's header, noted in the feed.
void set_ring_rate(RackTrackFeed& feed, std::uint32_t rate) {
  // The two are kept equal because reassert_rack_state restores the header from the feed's copy.
  feed.ring.set_format(rate);
  feed.rate = rate;
}

// The rack-routed track's source: its decoder from `start_seconds`, as 2 channels at `rate`.
std::expected<RackSourceTrack, std::string> open_rack_track_source(PlayerEngine& engine, TrackName track,
                                                                   std::uint32_t rate, double start_seconds,
                                                                   std::string_view label) {
  // The song must be present; open_player_outputs checks that before it gets here.
  const auto path = track_file(*engine.current_song, track);
  if (!path) return track_failure("音轨 {} 缺少文件路径", track);
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::path(*path), ec)) {
    return track_failure("音轨 {} 文件不存在: {}", track, *path);
  }
  const auto* feed = engine.rack_tracks.get(track);
  if (feed == nullptr) return track_failure("音轨 {} 缺少机架 ring", track);
  // Converted to the ring's format on the read-ahead worker, not on the render thread.
  auto stereo = open_track_decoder(*path, start_seconds, label, audio::DeviceFormat{2, rate});
  if (!stereo) return track_failure("音轨 {} 机架解码失败: {}", track, stereo.error());
  // Written only after the decoder has opened, so a track that fails leaves its ring's rate alone.
  set_ring_rate(**feed, rate);
  return RackSourceTrack(std::move(*stereo), *feed);
}

}  // namespace

// On success the optional is filled. Any track that fails makes the whole call fail, and the new
// stream closes with the local variables. The caller must already have released the old outputs
// and cleared the rings.
std::expected<std::optional<RackSharedOutput>, std::string> open_rack_shared_output(
    PlayerEngine& engine, const std::vector<TrackName>& rack_routed, double start_seconds, std::string_view label) {
  const auto opened_at = PlayerClock::now();
  append_client_log(fmt::format("[{}] 打开机架共享输出开始 tracks={}", label, rack_routed.size()));
  auto device = audio::default_output_device();
  // A failed query and a machine without a default device get the same answer.
  if (!device || !*device) return std::unexpected(std::string("未找到可用于驱动机架的默认输出设备"));
  if (!(*device)->format) {
    return std::unexpected(std::string("读取机架驱动设备格式失败：设备没有报告默认格式"));
  }
  // At least 1, since this rate is handed to the decoders, the rings and the shared source.
  const std::uint32_t rate = std::max((*device)->format->sample_rate, 1u);
  auto stream = audio::open_output_device((*device)->id, audio::Underrun::keep_time);
  if (!stream) return std::unexpected(fmt::format("创建机架共享播放时钟失败：{}", stream.error()));
  append_client_log(
      fmt::format("[{}] 打开机架共享输出完成 sample_rate={} elapsed={}ms", label, rate, elapsed_ms(opened_at)));

  std::vector<RackSourceTrack> tracks;
  tracks.reserve(rack_routed.size());
  for (TrackName t : rack_routed) {
    auto track = open_rack_track_source(engine, t, rate, start_seconds, label);
    if (!track) return std::unexpected(track.error());
    tracks.push_back(std::move(*track));
  }
  // All tracks go into a single source, so the same stream pulls them in step. The sink of the
  // first rack-routed track later takes this source.
  return RackSharedOutput{std::move(*stream), rate, audio::make_source(RackMultiTrackSource(std::move(tracks), rate))};
}

audio::AudioSource rack_tap_source(audio::AudioSource decoder, const std::shared_ptr<RackTrackFeed>& feed) {
  TrackRackTapSource tap(std::move(decoder), feed);
  // The rate comes from the wrapped decoder and must be read before the tap is moved away below.
  set_ring_rate(*feed, tap.sample_rate());
  return audio::make_source(std::move(tap));
}

// Has to run after the outputs are opened, which sets the ring rates, and before any sink plays,
// or frames already written would be missing from the count.
RackPreroll begin_rack_preroll(const PlayerEngine& engine) {
  RackPreroll preroll;
  for (TrackName t : kAllTracks) {
    const TrackState* state = engine.track_states.get(t);
    const auto* feed = engine.rack_tracks.get(t);
    // Muted tracks are included, since their rings must advance as well. A track without a ring is
    // skipped, so it cannot hold up the start.
    if (state == nullptr || !state->is_loaded || feed == nullptr) continue;
    if (target_of(engine, t) == TrackOutputTarget::System) continue;
    const AudioRing& ring = (*feed)->ring;
    const std::uint64_t rate = ring.sample_rate();  // at least 1
    // Rounded up to whole frames: 48000 Hz needs 2880, and 11025 Hz needs 662 rather than 661.5.
    preroll.entries.push_back({t, ring.write_cursor(), (rate * kPrerollMs + 999) / 1000});
  }
  return preroll;
}

std::vector<TrackName> rack_tracks_not_ready(const RackPreroll& preroll,
                                             const TrackMap<std::shared_ptr<RackTrackFeed>>& feeds) {
  std::vector<TrackName> pending;
  for (const auto& entry : preroll.entries) {
    const auto* feed = feeds.get(entry.track);
    if (feed == nullptr) continue;
    const std::uint64_t cursor = (*feed)->ring.write_cursor();
    // A cursor behind its start counts as no progress, because the unsigned subtraction would wrap
    // to a huge number. From 1000 with 2880 required, a cursor at 3500 is still pending and one at
    // 3880 is ready.
    const std::uint64_t advanced = cursor >= entry.start_cursor ? cursor - entry.start_cursor : 0;
    if (advanced < entry.frames_required) pending.push_back(entry.track);
  }
  return pending;
}

// Progress is checked before the deadline, so rings that fill during the last sleep still succeed.
// On timeout the sinks are still running, and the caller pauses them.
std::expected<void, std::string> await_rack_preroll(PlayerEngine& engine, const RackPreroll& preroll,
                                                    std::string_view label) {
  const auto began = PlayerClock::now();
  const auto deadline = began + kPrerollLimit;
  for (;;) {
    const auto pending = rack_tracks_not_ready(preroll, engine.rack_tracks);
    if (pending.empty()) {
      append_client_log(fmt::format("[{}] 机架预滚完成 elapsed={}ms", label, elapsed_ms(began)));
      return {};
    }
    if (PlayerClock::now() >= deadline) {
      const std::string names = joined_names(pending);
      append_client_log(fmt::format("[{}] 机架预滚超时 pending={} elapsed={}ms", label, names, elapsed_ms(began)));
      return std::unexpected(fmt::format("机架音轨预滚超时，已阻止不同步起播：{}", names));
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

// Turns ring bits into plug-in bits. Bit 0 has a plug-in of its own, and all higher bits share the
// second: 1 gives 1, 2 and 4 both give 2, 5 gives 3, and 0 gives 0.
std::uint32_t required_rack_plugins(std::uint32_t required_tracks) {
  return (required_tracks & 1u) + (required_tracks >= 2 ? 2u : 0u);
}

// Runs once the engine is marked playing and that state is published. Without a timeline or any
// rack track there is nothing to wait for, and it succeeds at once.
std::expected<void, std::string> await_rack_plugins(PlayerEngine& engine, std::string_view label) {
  const std::uint32_t required = required_rack_plugins(required_rack_tracks(engine));
  if (!engine.timeline || required == 0) return {};
  const RackTimeline& timeline = *engine.timeline;
  const auto began = PlayerClock::now();
  append_client_log(
      fmt::format("[{}] 等待插件报到 required=0x{:X} ready=0x{:X}", label, required, timeline.ready_plugins()));
  const auto deadline = began + kAcknowledgeLimit;
  for (;;) {
    // Every required bit must be set, while extra ones are ignored: with 1 required, 3 passes and
    // 2 keeps waiting.
    if ((timeline.ready_plugins() & required) == required) {
      append_client_log(fmt::format("[{}] 插件报到完成 ready=0x{:X} elapsed={}ms", label, timeline.ready_plugins(),
                                    elapsed_ms(began)));
      return {};
    }
    if (PlayerClock::now() >= deadline) {
      append_client_log(fmt::format("[{}] 插件报到超时 required=0x{:X} ready=0x{:X} elapsed={}ms", label, required,
                                    timeline.ready_plugins(), elapsed_ms(began)));
      return std::unexpected(std::string("请先连接 DAW，并在宿主中加载「Moravel人声」与「Moravel伴奏」插件"));
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

// Called at the start of each tick, it only reads the headers unless an alive flag is missing. One
// loss anywhere rewrites the state of all rings and the timeline.
void reassert_rack_state(PlayerEngine& engine) {
  bool lost = false;
  for (TrackName t : kAllTracks) {
    if (const auto* feed = engine.rack_tracks.get(t)) lost = lost || !(*feed)->ring.status().producer_alive;
  }
  if (engine.timeline) {
    auto& header = *static_cast<TimelineHeader*>(engine.timeline->mapping().view);
    lost = lost || (shared::load(header.flags) & timeline_flag_host_alive) == 0;
  }
  if (!lost) return;
  for (TrackName t : kAllTracks) {
    const auto* feed = engine.rack_tracks.get(t);
    // A rate of 0 means no output has set one yet, so there is nothing to restore. The rates go
    // back before sync_rack_state marks the rings alive again.
    if (feed != nullptr && (*feed)->rate != 0) (*feed)->ring.set_format((*feed)->rate);
  }
  sync_rack_state(engine);
}

}  // namespace moravel
