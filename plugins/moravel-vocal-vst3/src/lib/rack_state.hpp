// What all instances of one plug-in build share inside a host process: the readers of the rings
// and the timeline, the process-wide claim that lets one instance feed ring audio, the consumer
// tokens, the reconnect thread and the figures of its heartbeat line.
//
// Threads: the host's audio thread (read_rack_audio, claim_on_audio_thread, request_reset) never
// waits for a lock, allocates, logs or makes a system call; everything that opens, closes or logs
// runs on the host's other threads or on the reconnect thread.
#pragma once

#include "identity.hpp"

#include "moravel_vocal_ipc/reader.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>

namespace moravel::plugin {

inline constexpr std::string_view claim_refused_message = "Moravel插件已有实例占用";
inline constexpr std::string_view primary_occupied_message = "Moravel人声已被其他实例占用";
inline constexpr std::string_view poisoned_lock_message = "poisoned lock: another task failed inside";

// Frames one read_rack_audio call fills at most (the size of the secondary mix buffers).
inline constexpr std::size_t max_read_frames = 4096;

// A mutex with a broken mark: set when an exception leaves a scope that held it.
struct BreakableMutex {
  std::mutex mutex;
  std::atomic<bool> broken{false};
};

// Holds a BreakableMutex for one scope. `usable()` is false when the lock was not taken (try
// mode) or the mutex is broken. Nobody ever sleeps inside the mutex (waiting is polling), so
// releasing it is never a system call.
class MutexHold {
 public:
  enum class Mode { wait, try_only };
  MutexHold(BreakableMutex& m, Mode mode);
  MutexHold(const MutexHold&) = delete;
  MutexHold& operator=(const MutexHold&) = delete;
  ~MutexHold();
  bool held() const { return held_; }
  bool usable() const { return held_ && !m_.broken.load(std::memory_order_relaxed); }

 private:
  BreakableMutex& m_;
  int exceptions_;
  bool held_;
};

// Readers and streams, behind the process mutex; created at the first claim, kept for the life
// of the library.
struct RackReaderState {
  TimelineReader timeline;
  RingStreamReader primary_stream;
  RingStreamReader secondary_stream;
  std::vector<float> secondary_left = std::vector<float>(max_read_frames, 0.0f);
  std::vector<float> secondary_right = std::vector<float>(max_read_frames, 0.0f);
  RingReader primary;
  RingReader secondary;
  std::uint32_t last_seen_generation = 0;
  std::uint32_t last_acked_generation = 0;
  bool occupied = false;
  std::uint8_t primary_seen_generation = 0;
  std::uint8_t secondary_seen_generation = 0;
};

// Figures of the last read_rack_audio, for the heartbeat line (relaxed atomics).
struct HeartbeatSnapshot {
  std::atomic<bool> reader{false}, secondary_reader{false}, occupied{false};
  std::atomic<std::uint64_t> primary_available{0}, secondary_available{0};
  std::atomic<std::uint32_t> primary_sr{0}, secondary_sr{0};
  std::atomic<double> rate_correction{1.0}, secondary_rate_correction{1.0};
  std::atomic<std::uint64_t> primary_skipped_old{0}, secondary_skipped_old{0};
  std::atomic<std::uint64_t> primary_skipped_frames{0}, secondary_skipped_frames{0};
  std::atomic<std::uint32_t> heavy_underrun_streak{0};
  std::atomic<std::uint32_t> timeline_version{0}, timeline_generation{0};
  std::atomic<bool> timeline_playing{false};
  std::atomic<std::uint32_t> required_tracks{0}, ready_plugins{0};
  std::atomic<float> shared_rate_correction{1.0f};
};

struct PluginSharedState {
  explicit PluginSharedState(const BuildVariant& build);
  PluginSharedState(const PluginSharedState&) = delete;
  PluginSharedState& operator=(const PluginSharedState&) = delete;
  ~PluginSharedState();  // stops a reconnect thread that is still running

  const BuildVariant& variant;

  BreakableMutex process;                 // guards readers
  std::optional<RackReaderState> readers;
  // Mirrors of "this reader is open", written under the process mutex, read by the reconnect
  // thread without it (so that a check does not contend with the audio thread).
  std::atomic<bool> timeline_open{false}, primary_open{false}, secondary_open{false};

  std::atomic<bool> instance_active{false};  // the process-wide claim
  std::atomic<bool> claimed{false};          // the primary ring was opened for the claim
  std::atomic<std::uint32_t> token_counter{0};

  BreakableMutex thread_mutex;  // guards reconnect_thread
  std::optional<std::jthread> reconnect_thread;

  // Signals from the audio thread, served by the reconnect thread and the next read.
  std::atomic<bool> claim_requested{false};
  std::atomic<bool> streams_reset_requested{false};
  std::atomic<std::uint32_t> resets_requested{0};
  std::uint32_t resets_logged = 0;  // the reconnect thread's own (one thread at a time)

  std::atomic<std::uint32_t> live_instances{0};  // initialised instances not yet dropped
  std::atomic<std::uint64_t> process_calls{0};
  HeartbeatSnapshot heartbeat;
};

// 1, 2, 3 … within one process; never 0.
std::uint32_t next_consumer_token(PluginSharedState& state);

// The claim from a host thread: takes the process-wide claim, opens the rings (or leaves that to
// the reconnect thread) and starts the reconnect thread. Fails only when another instance holds it.
std::expected<void, std::string> claim_shared_memory(PluginSharedState& state);

// The claim from the audio thread: takes the process-wide claim and asks the (running)
// reconnect thread to open the rings. Lock-free.
bool claim_on_audio_thread(PluginSharedState& state);

// Opens the primary ring (and the original ring in the accompaniment build) with new tokens.
std::expected<void, std::string> open_rack_rings(PluginSharedState& state);

// One attempt of the reconnect thread: opens whichever of timeline and rings is missing.
void reconnect_rack_rings(PluginSharedState& state);

void start_reconnect_thread(PluginSharedState& state);
void stop_reconnect_thread(PluginSharedState& state);

// The reconnect thread's body: every 100 ms a reconnect attempt while the claim is held, logged
// resets, and at most once a second the heartbeat line.
void reconnect_thread_main(PluginSharedState& state, std::stop_token stop);

std::string heartbeat_line(PluginSharedState& state, std::uint64_t delta);

// Ring audio for one block at the host's rate into the first min(left, right) samples (at most
// max_read_frames); the rest of those samples is zeroed. Returns the frames that carried ring
// audio; 0 when the process mutex is busy, broken or there is nothing to read.
std::uint64_t read_rack_audio(PluginSharedState& state, std::uint32_t host_rate,
                              std::span<float> left, std::span<float> right);

// Marks both streams for a fresh start at the next read (any thread).
void request_stream_reset(PluginSharedState& state);

// Closes the shared connection: stops the reconnect thread, closes the ring readers (their
// tokens released), clears the claim. The timeline reader stays open.
void plugin_close(PluginSharedState& state);

}  // namespace moravel::plugin
