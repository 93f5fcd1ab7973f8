// The playback mixer: sinks, each a queue of sources, summed into an output stream's buffer.
//
// A sink pulls its sources one after the other, without a gap, on the render thread of the stream
// that owns it. A paused sink yields silence and does not pull. The volume applies to each 16-bit
// sample s as trunc(clamp(s × volume, -32768, 32767)), and the result / 32768 is added to the
// stream's float buffer. Sources are converted to the stream's format when they are appended.
//
// Threads: `render_mix` runs on the render thread and neither blocks, allocates nor calls the
// system; every other operation runs on control threads. Pause and volume are single atomics;
// play and append also wake the owning stream if it went quiet. Finished sources are destroyed
// on a control thread (at the next append or when the sink is dropped), never on the render
// thread.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/audio/source.hpp"

namespace moravel::audio {

struct DeviceFormat {
  std::uint16_t channels = 2;
  std::uint32_t sample_rate = 44100;
  friend bool operator==(const DeviceFormat&, const DeviceFormat&) = default;
};

struct SinkState;

// The sinks of one output stream.
struct MixerState {
  static constexpr std::size_t kMaxSinks = 16;
  DeviceFormat format;
  std::array<std::atomic<SinkState*>, kMaxSinks> slots{};
  std::atomic<std::uint64_t> epoch{0};  // odd while a render pass runs
  std::mutex control;                   // taken by control threads only
  // Set by the stream that owns the mixer, under `control`: called (under `control`) when a sink
  // plays or gets a source, so that a stream that went quiet asks for audio again.
  std::function<void()> wake;
};

class Sink {
 public:
  Sink(Sink&&) noexcept;
  Sink& operator=(Sink&&) noexcept;
  ~Sink();

  // Queues a source behind the ones already queued, converted to the stream's format.
  std::expected<void, std::string> append(AudioSource source);
  void play();
  void pause();
  bool is_paused() const;
  void set_volume(float volume);
  float volume() const;
  // Sources queued and not yet finished (the one playing included).
  std::size_t queued() const;

 private:
  friend std::expected<Sink, std::string> attach_sink(const std::shared_ptr<MixerState>& mixer);
  Sink(std::shared_ptr<MixerState> mixer, std::unique_ptr<SinkState> state);
  void detach();
  std::shared_ptr<MixerState> mixer_;
  std::unique_ptr<SinkState> state_;
};

// A new, playing sink at volume 1 on a mixer; fails when the mixer has no free slot.
std::expected<Sink, std::string> attach_sink(const std::shared_ptr<MixerState>& mixer);

// One render pass: fills `out` (frames × the mixer's channels) with the sum of every sink.
// Returns whether any sink pulled a source (false: every sink is paused or has nothing queued).
bool render_mix(MixerState& mixer, float* out, std::size_t frames);

}  // namespace moravel::audio
