/*
 * Plays a short sine into one plug-in's shared ring at real-time pace, so the sound path can be
 * checked without a song. The commands choose the ring and the pitch, block their thread until the
 * tone has ended, then wake the audio thread. The tone fills a preroll before it raises the
 * playing marks and lowers them after a tail.
 */
#include "rack/test_tone.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <numbers>
#include <span>
#include <thread>

#include "core/app_state.hpp"
#include "moravel_vocal_ipc/shared_memory.hpp"
#include "player/command.hpp"

namespace moravel {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kToneCapacity = 9600;
constexpr std::uint32_t kToneRate = 48000;
constexpr float kAmplitude = 0.22f;
// 2880 frames at 48000 Hz are 60 ms of lead, which absorbs late wake-ups of the writing loop.
constexpr std::uint64_t kPrerollFrames = 2880;
constexpr std::uint64_t kBlockFrames = 256;
constexpr auto kTail = 80ms;
constexpr float kCommandSeconds = 0.6f;

// The sine, continuous across blocks.
struct ToneWriter {
  double phase = 0;
  double step = 0;
  // Interleaved stereo with the same sample in both channels; more than kBlockFrames frames would
  // run past its end.
  std::array<float, kBlockFrames * 2> block{};

  // Produces `frames` (at most a block) and appends them to the ring.
  void write(AudioRing& ring, std::uint64_t frames) {
    constexpr double kTurn = 2 * std::numbers::pi;
    for (std::uint64_t i = 0; i < frames; ++i) {
      const float v = kAmplitude * static_cast<float>(std::sin(phase));
      block[i * 2] = v;
      block[i * 2 + 1] = v;
      phase += step;
      // One subtraction is enough, as a step at 2000 Hz is only about 0.26 radians.
      if (phase > kTurn) phase -= kTurn;
    }
    ring.write(std::span<const float>(block.data(), frames * 2));
  }
};

// Wakes the audio thread without waiting for its answer: its timed work after any request writes
// the rack state again when a header lost the player's alive mark.
void wake_audio_thread(AppState& state) {
  std::optional<PlayerSender> sender;
  // The sender is copied under the lock and used after its release, so sending never holds up
  // other users of the slot.
  if (auto slot = state.audio.sender.lock(); slot && **slot) sender = ***slot;
  if (!sender) return;
  auto [reply, unread] = make_channel<PlayerReply>();
  sender->send(PlayerCommand{PlayerCommand::Status{std::move(reply)}});  // the reply is dropped
}

// Wakes the audio thread after a failed tone too, since the ring may already have been created by
// then.
std::expected<void, std::string> tone_then_wake(AppState& state, RingKind kind, float frequency_hz) {
  auto played = vocal_rack_test_tone(kind, frequency_hz, kCommandSeconds);
  wake_audio_thread(state);
  return played;
}

}  // namespace

RingKind tone_ring_of_track(const std::optional<std::string>& track) {
  if (!track) return RingKind::vocal;
  if (*track == "accomp" || *track == "accompaniment") return RingKind::accompaniment;
  if (*track == "original") return RingKind::original;
  // Unknown names fall back to the vocal ring instead of failing.
  return RingKind::vocal;
}

float tone_frequency(RingKind kind, float frequency_hz) {
  // Zero, negative and NaN values fail this test and take the ring's default; 100 becomes 200 and
  // 5000 becomes 2000.
  if (frequency_hz > 0) return std::clamp(frequency_hz, 200.0f, 2000.0f);
  return kind == RingKind::vocal ? 880.0f : 523.0f;
}

std::uint64_t tone_frames(float duration_seconds) {
  // std::clamp would let NaN through to the rounding. Other values are bounded: 0.6 s gives 28800
  // frames, 0.1 s gives 24000.
  if (std::isnan(duration_seconds)) return 0;
  const double seconds = std::clamp(static_cast<double>(duration_seconds), 0.5, 3.0);
  return static_cast<std::uint64_t>(std::llround(seconds * kToneRate));
}

std::expected<void, std::string> vocal_rack_test_tone(RingKind kind, float frequency_hz, float duration_seconds) {
  auto ring = AudioRing::create(kind, kToneCapacity);
  if (!ring) return std::unexpected(ring.error());
  auto timeline = RackTimeline::create();
  if (!timeline) return std::unexpected(timeline.error());

  ring->set_format(kToneRate);
  ring->clear();
  ring->set_flags(false, false);
  timeline->begin_generation(ring_bit(kind));

  ToneWriter tone;
  tone.step = 2 * std::numbers::pi * tone_frequency(kind, frequency_hz) / kToneRate;
  const std::uint64_t total = tone_frames(duration_seconds);

  std::uint64_t written = 0;
  const std::uint64_t preroll = std::min(total, kPrerollFrames);
  while (written < preroll) {
    const std::uint64_t n = std::min(kBlockFrames, preroll - written);
    tone.write(*ring, n);
    written += n;
  }
  ring->set_flags(true, false);
  timeline->set_playing(true);

  while (written < total) {
    // A full block lasts about 5.33 ms. The time spent writing is taken off the sleep, so the loop
    // keeps close to the reader's pace.
    const auto noted = Clock::now();
    const std::uint64_t n = std::min(kBlockFrames, total - written);
    tone.write(*ring, n);
    written += n;
    ring->set_flags(true, false);
    const auto length = std::chrono::nanoseconds(n * 1'000'000'000 / kToneRate);
    const auto spent = Clock::now() - noted;
    if (spent < length) std::this_thread::sleep_for(length - spent);
  }

  // Longer than the 60 ms preroll, so the frames still buffered can play out before the marks
  // drop.
  std::this_thread::sleep_for(kTail);
  ring->set_flags(false, false);
  timeline->set_playing(false);
  // Released in this order: the timeline, then the ring.
  { RackTimeline released = std::move(*timeline); }
  { AudioRing released = std::move(*ring); }
  return {};
}

std::expected<void, std::string> rack_test_tone_command(AppState& state, std::optional<float> frequency_hz) {
  return tone_then_wake(state, RingKind::vocal, frequency_hz.value_or(880.0f));
}

std::expected<void, std::string> rack_test_tone_track_command(AppState& state, const std::optional<std::string>& track,
                                                              std::optional<float> frequency_hz) {
  // Zero leaves the pitch to tone_frequency, which gives 880 Hz for the vocal ring and 523 Hz for
  // the others.
  return tone_then_wake(state, tone_ring_of_track(track), frequency_hz.value_or(0.0f));
}

}  // namespace moravel
