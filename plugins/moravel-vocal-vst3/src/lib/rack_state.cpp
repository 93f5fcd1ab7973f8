/*
 * Holds the connection between one build's instances and the player's shared-memory rings. One
 * instance wins instance_active; the rings are then opened by the claim itself or by the reconnect
 * thread, which also retries missing ones and writes the heartbeat. On the audio thread
 * read_rack_audio pulls the primary and secondary streams, gated by the timeline when that
 * applies. The readers and streams are guarded by the process mutex, for which the audio thread
 * does not wait; atomics carry the requests, flags and log figures across threads. plugin_close
 * stops the thread before it closes the rings.
 */
#include "rack_state.hpp"

#include "clamped_sum.hpp"
#include "plugin_log.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <system_error>

#include <fmt/format.h>

namespace moravel::plugin {

namespace {

// The pause between passes of the reconnect loop, so a missing ring is tried at most about ten
// times a second.
constexpr auto reconnect_interval = std::chrono::milliseconds(100);
constexpr auto heartbeat_interval = std::chrono::seconds(1);

// Call with the process mutex held. The readers are built on first need off the audio thread;
// until then read_rack_audio gives silence.
RackReaderState& ensure_readers(PluginSharedState& state) {
  if (!state.readers) state.readers.emplace();
  return *state.readers;
}

// Puts an opened ring into a reader slot with a new consumer token; closes it on a token failure.
std::expected<RingReader, std::string> open_with_token(PluginSharedState& state, RingKind kind) {
  auto reader = RingReader::open(kind);
  if (!reader) return std::unexpected(reader.error());
  if (auto token = reader->set_consumer_token(next_consumer_token(state)); !token) {
    reader->close();
    return std::unexpected(token.error());
  }
  return reader;
}

// Copies the figures out while the caller holds the process mutex, so that heartbeat_line can
// print them without taking it and costing the audio thread a block. The stores are relaxed: each
// figure stands alone, and a line may mix values from two blocks. A closed ring shows 0 frames and
// rate 0.
void take_snapshot(PluginSharedState& state, const RackReaderState& st, const TimelineSnapshot& tl) {
  auto& hb = state.heartbeat;
  constexpr auto r = std::memory_order_relaxed;
  const bool primary = st.primary.is_open(), secondary = st.secondary.is_open();
  hb.reader.store(primary, r);
  hb.secondary_reader.store(secondary, r);
  hb.occupied.store(st.occupied, r);
  hb.primary_available.store(primary ? st.primary.available() : 0, r);
  hb.primary_sr.store(primary ? st.primary.sample_rate() : 0, r);
  hb.secondary_available.store(secondary ? st.secondary.available() : 0, r);
  hb.secondary_sr.store(secondary ? st.secondary.sample_rate() : 0, r);
  hb.rate_correction.store(st.primary_stream.rate, r);
  hb.secondary_rate_correction.store(st.secondary_stream.rate, r);
  hb.primary_skipped_old.store(st.primary_stream.skipped_old, r);
  hb.secondary_skipped_old.store(st.secondary_stream.skipped_old, r);
  hb.primary_skipped_frames.store(st.primary_stream.skipped_frames, r);
  hb.secondary_skipped_frames.store(st.secondary_stream.skipped_frames, r);
  hb.heavy_underrun_streak.store(st.primary_stream.heavy_underrun_streak, r);
  hb.timeline_version.store(tl.version, r);
  hb.timeline_generation.store(tl.generation, r);
  hb.timeline_playing.store(tl.playing, r);
  hb.required_tracks.store(tl.required_tracks, r);
  hb.ready_plugins.store(tl.ready_plugins, r);
  hb.shared_rate_correction.store(tl.shared_rate_correction, r);
}

// A ring cleared by the player (its generation moved) restarts its stream.
void follow_ring_generation(const RingReader& ring, std::uint8_t& seen, RingStreamReader& stream) {
  // Compared for being different, not for being greater: an 8-bit number goes from 255 back to 0.
  if (ring.last_generation() != seen) {
    seen = ring.last_generation();
    stream.soft_reset();
  }
}

}  // namespace

// The number of exceptions in flight is noted on entry, so the destructor can tell an unwinding
// that began under this hold from one that was already going on.
MutexHold::MutexHold(BreakableMutex& m, Mode mode)
    : m_(m), exceptions_(std::uncaught_exceptions()), held_(m.mutex.try_lock()) {
  // Waiting threads poll instead of sleeping in the mutex: a thread asleep in it would make the
  // audio thread's unlock a system call (the wake-up). The waits are short and rare: a read of
  // one block, or the opening of a ring.
  while (!held_ && mode == Mode::wait) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    held_ = m.mutex.try_lock();
  }
}

MutexHold::~MutexHold() {
  if (!held_) return;
  // An exception left the guarded work half done. The mark is set before the unlock, so the next
  // holder already finds it.
  if (std::uncaught_exceptions() > exceptions_) m_.broken.store(true);
  m_.mutex.unlock();
}

PluginSharedState::PluginSharedState(const BuildVariant& build) : variant(build) {}

PluginSharedState::~PluginSharedState() {
  // The library is being unloaded: its code must not run on afterwards.
  if (reconnect_thread) {
    // Joined here, while every member still exists: the thread uses the state down to its last log
    // line.
    reconnect_thread->request_stop();
    reconnect_thread->join();
  }
}

std::uint32_t next_consumer_token(PluginSharedState& state) {
  std::uint32_t token = state.token_counter.fetch_add(1) + 1;
  // Zero is never handed out: when the counter wraps after 4294967295 the sum is 0, and the second
  // step gives 1.
  if (token == 0) token = state.token_counter.fetch_add(1) + 1;
  return token;
}

// The exchange from false to true lets one caller win and refuses the others until plugin_close
// resets the flag. A ring that cannot be opened does not undo the claim.
std::expected<void, std::string> claim_shared_memory(PluginSharedState& state) {
  bool expected = false;
  if (!state.instance_active.compare_exchange_strong(expected, true)) {
    return std::unexpected(std::string(claim_refused_message));
  }
  // This path does the claim's remaining work itself, so no request is left for the reconnect
  // thread.
  state.claim_requested.store(false);
  {
    MutexHold hold(state.process, MutexHold::Mode::wait);
    if (hold.usable()) ensure_readers(state).occupied = false;
  }
  (void)open_rack_rings(state);  // the reconnect thread tries again
  start_reconnect_thread(state);
  return {};
}

// Two atomic operations and nothing that could block. Clearing the occupied mark and opening the
// rings are left to the reconnect thread, which must be running for audio to follow.
bool claim_on_audio_thread(PluginSharedState& state) {
  bool expected = false;
  if (!state.instance_active.compare_exchange_strong(expected, true)) return false;
  state.claim_requested.store(true);
  return true;
}

// Opens into locals and fills the slots only once the primary has succeeded, so a failure leaves
// the stored readers in place. The primary alone decides the result; a missing secondary is left
// for reconnect_rack_rings.
std::expected<void, std::string> open_rack_rings(PluginSharedState& state) {
  MutexHold hold(state.process, MutexHold::Mode::wait);
  if (!hold.usable()) return std::unexpected(std::string(poisoned_lock_message));
  RackReaderState& st = ensure_readers(state);
  if (st.primary.is_open()) {
    st.occupied = true;
    return std::unexpected(std::string(primary_occupied_message));
  }
  auto primary = open_with_token(state, state.variant.primary);
  if (!primary) {
    st.occupied = false;
    return std::unexpected(primary.error());
  }
  std::optional<RingReader> secondary;
  if (state.variant.secondary) {
    if (auto opened = open_with_token(state, *state.variant.secondary)) secondary = std::move(*opened);
  }

  state.claimed.store(true);
  st.occupied = false;
  st.primary_stream.soft_reset();
  st.secondary_stream.soft_reset();
  // The new rings' own numbers are taken as seen; otherwise the first block would mistake them for
  // a clear and reset the streams again.
  st.primary_seen_generation = primary->last_generation();
  st.secondary_seen_generation = secondary ? secondary->last_generation() : 0;

  st.primary.close();
  st.primary = std::move(*primary);
  state.primary_open.store(true);
  if (secondary) {
    st.secondary.close();
    st.secondary = std::move(*secondary);
    state.secondary_open.store(true);
  }
  return {};
}

void reconnect_rack_rings(PluginSharedState& state) {
  // The open flags are read without the mutex, so a pass with everything open stays out of the
  // audio thread's way. The reader itself is tested again under the mutex, since another thread
  // may have opened it in between.
  if (!state.timeline_open.load()) {
    MutexHold hold(state.process, MutexHold::Mode::wait);
    if (hold.usable() && state.readers && !state.readers->timeline.is_open()) {
      if (auto timeline = TimelineReader::open()) {
        state.readers->timeline = std::move(*timeline);
        state.timeline_open.store(true);
      }
    }
  }
  // This also tries the secondary once the primary has opened; the step below serves one that was
  // still missing then.
  if (!state.primary_open.load()) (void)open_rack_rings(state);
  if (state.variant.secondary && !state.secondary_open.load()) {
    MutexHold hold(state.process, MutexHold::Mode::wait);
    if (hold.usable() && state.readers && !state.readers->secondary.is_open()) {
      if (auto opened = open_with_token(state, *state.variant.secondary)) {
        RackReaderState& st = *state.readers;
        st.secondary = std::move(*opened);
        st.secondary_seen_generation = st.secondary.last_generation();
        st.secondary_stream.soft_reset();
        state.secondary_open.store(true);
      }
    }
  }
}

// Does nothing while a thread is stored, so callers need not ask first. thread_mutex guards only
// the stored thread, apart from the process mutex that guards the readers.
void start_reconnect_thread(PluginSharedState& state) {
  MutexHold hold(state.thread_mutex, MutexHold::Mode::wait);
  if (!hold.usable() || state.reconnect_thread) return;
  try {
    state.reconnect_thread.emplace([&state](std::stop_token stop) { reconnect_thread_main(state, stop); });
  } catch (const std::system_error& e) {
    // Without the thread, rings missing now are never opened: say so, the claim stands.
    plugin_log(state.variant, fmt::format("reconnect thread failed to start: {}", e.what()));
  }
}

// The thread is moved out under the mutex, so a second caller finds nothing left to join. Must not
// be called on the reconnect thread, which cannot join itself.
void stop_reconnect_thread(PluginSharedState& state) {
  std::optional<std::jthread> thread;
  {
    MutexHold hold(state.thread_mutex, MutexHold::Mode::wait);
    if (!hold.usable()) return;
    thread.swap(state.reconnect_thread);
  }
  // Neither mutex is held while waiting: the thread may be finishing an attempt on the process mutex.
  if (thread) {
    thread->request_stop();
    thread->join();
  }
}

std::string heartbeat_line(PluginSharedState& state, std::uint64_t delta) {
  auto& hb = state.heartbeat;
  constexpr auto r = std::memory_order_relaxed;
  // NaN and infinity are printed as 1, so the rate fields always hold ordinary numbers.
  auto rate = [](double v) { return std::isfinite(v) ? v : 1.0; };
  const auto& counters = stream_counters();
  return fmt::format(
      "heartbeat process_calls={} delta={} claimed={} instance_active={} reader={} secondary_reader={} "
      "occupied={} primary_available={} primary_sr={} secondary_available={} secondary_sr={} "
      "rate_correction={:.7f} secondary_rate_correction={:.7f} primary_skipped_old={} "
      "secondary_skipped_old={} primary_skipped_frames={} secondary_skipped_frames={} "
      "midstream_reprime={} rate_saturated={} heavy_underrun_streak={} timeline_version={} "
      "timeline_generation={} timeline_playing={} required_tracks={:#x} ready_plugins={:#x} "
      "shared_rate_correction={:.7f} underrun_host_frames={}",
      state.process_calls.load(r), delta, state.claimed.load(r), state.instance_active.load(r),
      hb.reader.load(r), hb.secondary_reader.load(r), hb.occupied.load(r),
      hb.primary_available.load(r), hb.primary_sr.load(r), hb.secondary_available.load(r),
      hb.secondary_sr.load(r), rate(hb.rate_correction.load(r)),
      rate(hb.secondary_rate_correction.load(r)), hb.primary_skipped_old.load(r),
      hb.secondary_skipped_old.load(r), hb.primary_skipped_frames.load(r),
      hb.secondary_skipped_frames.load(r), counters.midstream_reprime.load(r),
      counters.rate_saturated.load(r), hb.heavy_underrun_streak.load(r),
      hb.timeline_version.load(r), hb.timeline_generation.load(r), hb.timeline_playing.load(r),
      hb.required_tracks.load(r), hb.ready_plugins.load(r),
      rate(hb.shared_rate_correction.load(r)), counters.underrun_host_frames.load(r));
}

// Resets come from any thread, the audio thread too: their lines are written here.
static void log_resets(PluginSharedState& state) {
  // The target is read once, so resets that arrive during the loop wait for the next pass. With 5
  // requested and 3 logged, two lines are written; comparing with != also holds when the count
  // wraps.
  for (std::uint32_t resets = state.resets_requested.load(); state.resets_logged != resets; ++state.resets_logged) {
    plugin_log(state.variant, "reset");
  }
}

// Each pass completes a claim, opens what is missing, logs resets and, once a second has gone by,
// a heartbeat. Without a claim the passes go on, so one taken later on the audio thread is picked
// up after the current pause.
void reconnect_thread_main(PluginSharedState& state, std::stop_token stop) {
  plugin_log(state.variant, "reconnect thread started");
  std::uint64_t last_calls = state.process_calls.load();
  auto last_time = std::chrono::steady_clock::now();
  std::mutex sleep_mutex;
  std::condition_variable_any sleeper;

  while (!stop.stop_requested()) {
    if (state.instance_active.load()) {
      // A claim taken on the audio thread: what the claim does besides taking it happens here.
      if (state.claim_requested.exchange(false)) {
        MutexHold hold(state.process, MutexHold::Mode::wait);
        if (hold.usable()) ensure_readers(state).occupied = false;
      }
      reconnect_rack_rings(state);
    }
    log_resets(state);
    auto now = std::chrono::steady_clock::now();
    if (now - last_time >= heartbeat_interval) {
      std::uint64_t calls = state.process_calls.load();
      // A count below the last one gives a delta of 0 instead of a huge unsigned difference.
      plugin_log(state.variant, heartbeat_line(state, calls >= last_calls ? calls - last_calls : 0));
      last_calls = calls;
      last_time = now;
    }
    std::unique_lock lock(sleep_mutex);
    // The predicate is always false, so this is a plain pause that a stop request ends early;
    // joining need not sit out the interval.
    sleeper.wait_for(lock, stop, reconnect_interval, [] { return false; });
  }
  // Catches resets requested since the last pass, which would otherwise go unlogged when the
  // thread ends.
  log_resets(state);
  plugin_log(state.variant, "reconnect thread stopped");
}

// Leaves only a mark, because the streams may be touched only under the process mutex. Several
// requests before the next served block become one reset.
void request_stream_reset(PluginSharedState& state) { state.streams_reset_requested.store(true); }

std::uint64_t read_rack_audio(PluginSharedState& state, std::uint32_t host_rate, std::span<float> left,
                              std::span<float> right) {
  // Both lists are cut to their common length. Samples past max_read_frames are zeroed at once,
  // and the rest is left to the code below.
  const std::size_t n = std::min({left.size(), right.size(), max_read_frames});
  left = left.first(std::min(left.size(), right.size()));
  right = right.first(left.size());
  std::fill(left.begin() + static_cast<std::ptrdiff_t>(n), left.end(), 0.0f);
  std::fill(right.begin() + static_cast<std::ptrdiff_t>(n), right.end(), 0.0f);
  left = left.first(n);
  right = right.first(n);
  // The primary stream's pull writes every one of the n samples; the ways around it zero them.
  const auto silence = [&] {
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
  };

  // The audio thread never waits: a busy mutex gives a block without ring audio.
  MutexHold hold(state.process, MutexHold::Mode::try_only);
  if (!hold.usable() || !state.readers) {
    silence();
    return 0;
  }
  RackReaderState& st = *state.readers;
  const BuildVariant& build = state.variant;
  // The frames this block reads were just written from another core: their lines are asked for
  // now, so that the secondary ring's arrive while the primary stream is worked out.
  st.primary.prefetch();
  st.secondary.prefetch();

  // Taken only with the mutex held, so a block that missed it leaves the request standing for the
  // next.
  if (state.streams_reset_requested.exchange(false)) {
    st.primary_stream.soft_reset();
    st.secondary_stream.soft_reset();
  }
  if (st.occupied) {
    silence();
    take_snapshot(state, st, TimelineSnapshot{});
    return 0;
  }

  // Timeline: in sync when the player's start includes this build's ring.
  TimelineSnapshot snapshot{};
  // sync means the timeline governs this block, pass that it lets the audio through. Without sync
  // the rings' own live state decides.
  bool sync = false, pass = false;
  if (st.timeline.is_open()) {
    snapshot = st.timeline.read();
    if (snapshot.version >= 2 && snapshot.host_alive && (snapshot.required_tracks & build.own_bit())) {
      sync = true;
      // A new generation is a new start: the earlier acknowledgement no longer counts and both
      // streams begin afresh, even if the player is not playing yet.
      if (snapshot.generation != st.last_seen_generation) {
        st.last_seen_generation = snapshot.generation;
        st.last_acked_generation = 0;
        st.primary_stream.soft_reset();
        st.secondary_stream.soft_reset();
      }
      // A start takes at least two playing blocks. For generation 7 the first finds 0
      // acknowledged, acknowledges 7 and stays silent; later blocks find 7 and test whether the
      // needed plug-ins are ready.
      if (!snapshot.playing) {
        pass = false;
      } else if (st.last_acked_generation == snapshot.generation) {
        // Wait for every plug-in that the required tracks need: the vocal ring needs the vocal
        // build, the accompaniment and original rings the accompaniment build.
        const TimelineSnapshot now = st.timeline.read();
        // If vocal and original are required, both plug-in bits are needed, and one of them alone
        // in ready_plugins keeps the block silent. Zero is refused below, as an empty mask would
        // match anything.
        std::uint32_t needed = 0;
        if (now.required_tracks & ring_bit(RingKind::vocal)) needed |= vocal_plugin_bit;
        if (now.required_tracks & (ring_bit(RingKind::accompaniment) | ring_bit(RingKind::original))) {
          needed |= accompaniment_plugin_bit;
        }
        pass = now.playing && needed != 0 && (now.ready_plugins & needed) == needed;
      } else {
        st.timeline.acknowledge(build.accompaniment);  // this block stays silent
        st.last_acked_generation = snapshot.generation;
        pass = false;
      }
    }
  }

  if (!st.primary.is_open()) {
    silence();
    take_snapshot(state, st, snapshot);
    return 0;
  }
  follow_ring_generation(st.primary, st.primary_seen_generation, st.primary_stream);
  std::uint64_t produced = 0;
  if (sync ? pass : st.primary.is_live()) {
    // Only the vocal build follows the shared rate, and only in sync; the accompaniment build
    // works out its own and publishes it below.
    const bool follow = !build.accompaniment && sync;
    produced = st.primary_stream.pull(st.primary, host_rate, left, right, follow,
                                      snapshot.shared_rate_correction);
  } else {
    silence();
    // Reset on every held-back block, so that the stream starts afresh when audio is let through
    // again.
    st.primary_stream.soft_reset();
  }
  follow_ring_generation(st.primary, st.primary_seen_generation, st.primary_stream);
  // Comes after the pull so that the rate sent is the one this block ended with. It is sent on
  // silent blocks in sync as well.
  if (build.accompaniment && sync) {
    st.timeline.publish_shared_rate(static_cast<float>(st.primary_stream.rate));
  }

  if (!st.secondary.is_open()) {
    take_snapshot(state, st, snapshot);
    return produced;
  }
  follow_ring_generation(st.secondary, st.secondary_seen_generation, st.secondary_stream);
  std::span<float> mix_left(st.secondary_left.data(), n), mix_right(st.secondary_right.data(), n);
  std::uint64_t produced_secondary = 0;
  // Stricter than the primary's test: in sync the primary needs only pass, while this ring must be
  // live too.
  if (st.secondary.is_live() && (!sync || pass)) {
    // In sync this stream takes the rate the primary has just reached, so both rings run at one
    // speed. The primary therefore has to be pulled first.
    produced_secondary = st.secondary_stream.pull(st.secondary, host_rate, mix_left, mix_right, sync,
                                                  st.primary_stream.rate);
  } else {
    st.secondary_stream.soft_reset();
    std::fill(mix_left.begin(), mix_left.end(), 0.0f);
    std::fill(mix_right.begin(), mix_right.end(), 0.0f);
  }
  follow_ring_generation(st.secondary, st.secondary_seen_generation, st.secondary_stream);
  // In place, with left as both input and output: 0.7 and 0.6 become 1, not 1.3. A silent
  // secondary adds zeros.
  add_clamped(left.data(), left.data(), mix_left.data(), n);
  add_clamped(right.data(), right.data(), mix_right.data(), n);
  take_snapshot(state, st, snapshot);
  // The larger count, so one playing ring is enough; 0 from both makes process add its tone.
  return std::max(produced, produced_secondary);
}

void plugin_close(PluginSharedState& state) {
  plugin_log(state.variant, "plugin_close begin");
  // First of all, because the thread could reopen the rings closed below. It is joined before the
  // process mutex is taken, as its last pass may need that mutex.
  stop_reconnect_thread(state);
  {
    MutexHold hold(state.process, MutexHold::Mode::wait);
    if (hold.usable() && state.readers) {
      RackReaderState& st = *state.readers;
      st.primary.close();
      st.secondary.close();
      // Cleared along with the readers so that the next claim's thread opens the rings again. The
      // timeline reader and its flag are kept.
      state.primary_open.store(false);
      state.secondary_open.store(false);
      st.primary_stream.soft_reset();
      st.secondary_stream.soft_reset();
      st.occupied = false;
    }
  }
  state.claim_requested.store(false);
  state.claimed.store(false);
  // Released last: from here another instance can win the claim, and it must not meet the clean-up
  // above halfway.
  state.instance_active.store(false);
  plugin_log(state.variant, "plugin_close end");
}

}  // namespace moravel::plugin
