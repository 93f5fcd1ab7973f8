/*
 * Widens or trims samples to interleaved stereo, bounds the rate correction, and holds the
 * process's one set of stream counters.
 */
#include "moravel_vocal_ipc/lib.hpp"
#include "moravel_vocal_ipc/reader.hpp"

#include <algorithm>
#include <cmath>

namespace moravel {

void to_stereo(std::span<const float> samples, std::uint16_t channels, float gain,
               std::vector<float>& out) {
  out.clear();
  if (channels < 2) {
    for (float s : samples) {
      out.push_back(s * gain);
      out.push_back(s * gain);
    }
    return;
  }
  // The division drops a trailing partial frame: 7 samples in 3 channels give 2 frames.
  std::size_t frames = samples.size() / channels;
  for (std::size_t f = 0; f < frames; ++f) {
    out.push_back(samples[f * channels] * gain);
    out.push_back(samples[f * channels + 1] * gain);
  }
}

float normalize_rate_correction(float rate) {
  // Tested first because the min/max clamp below would let a NaN through.
  if (!std::isfinite(rate)) return 1.0f;
  return std::min(std::max(rate, min_rate_correction), max_rate_correction);
}

namespace {
// Constant initialisation: usable before any dynamic initialiser runs, with no guard on access.
constinit StreamCounters counters;
}

StreamCounters& stream_counters() { return counters; }

}  // namespace moravel
