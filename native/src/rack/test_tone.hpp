// The rack test tones: a short sine written straight into one shared ring, with the rack timeline
// driven as a synchronised start would drive it, so that the plug-in reading that ring in the DAW
// plays it. The tone opens owner handles of its own on the ring and the timeline, beside the
// audio thread's, and runs on the calling (command) thread for about 0.68 s.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "moravel_vocal_ipc/lib.hpp"

namespace moravel {

struct AppState;

// The ring of a `track` text, compared exactly: absent or "vocal" the vocal ring, "accomp" or
// "accompaniment" the accompaniment ring, "original" the original ring, anything else the vocal.
RingKind tone_ring_of_track(const std::optional<std::string>& track);
// A frequency above 0 within 200..2000 Hz; 0, a negative value or NaN gives the ring's default
// (880 Hz for the vocal ring, 523 Hz for the others).
float tone_frequency(RingKind kind, float frequency_hz);
// Frames of a tone at 48 kHz: the duration within 0.5..3.0 s, rounded to a whole frame; NaN: 0.
std::uint64_t tone_frames(float duration_seconds);

// Writes the tone: 60 ms ahead before the ring is marked active, then 256-frame blocks at the
// pace of 48 kHz, 80 ms of tail, the ring marked inactive and the timeline not playing. Fails only
// when the ring or the timeline cannot be created.
std::expected<void, std::string> vocal_rack_test_tone(RingKind kind, float frequency_hz, float duration_seconds);

// The command bodies: the tone on the ring, 0.6 s long; `frequency_hz` absent gives 880 Hz for
// `vocal_rack_test_tone`, the ring's default for `vocal_rack_test_tone_track`. Letting go of the
// tone's handles clears the player's alive marks in the shared headers, so afterwards the audio
// thread is woken to write its rack state again (a song playing on the rack stays audible).
std::expected<void, std::string> rack_test_tone_command(AppState& state, std::optional<float> frequency_hz);
std::expected<void, std::string> rack_test_tone_track_command(AppState& state, const std::optional<std::string>& track,
                                                              std::optional<float> frequency_hz);

}  // namespace moravel
