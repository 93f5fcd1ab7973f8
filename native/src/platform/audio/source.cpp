/*
 * Drives a wrapped source by pulling samples through its table of operations, and generates a mono
 * sine tone as one such source. Skipping is built on block reads, so it works for a source that
 * has only next(). The tone's position advances with each sample, and its end and size hint follow
 * from it.
 */
#include "platform/audio/source.hpp"

#include <cmath>
#include <numbers>

#include <fmt/format.h>

namespace moravel::audio {

std::string seek_unsupported(std::string_view source_name) {
  return fmt::format("音频源 {} 不支持定位", source_name);
}

Duration seconds_to_duration(double seconds) {
  // The negated test also sends NaN to zero; NaN would make the integer cast below undefined.
  if (!(seconds > 0)) return Duration::zero();
  constexpr double kMax = 9.2e9;  // about 292 years, below the range of nanoseconds
  return Duration(static_cast<std::int64_t>(std::floor(std::min(seconds, kMax) * 1e9)));
}

double duration_to_seconds(Duration d) {
  // Whole seconds are split off because a double starts to lose single nanoseconds past 2^53,
  // about 104 days.
  auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
  return static_cast<double>(whole.count()) + static_cast<double>((d - whole).count()) / 1e9;
}

std::size_t AudioSource::skip(std::size_t n) {
  std::int16_t scratch[512];
  std::size_t done = 0;
  while (done < n) {
    std::size_t want = std::min(n - done, std::size(scratch));
    std::size_t got = read(std::span(scratch, want));
    done += got;
    // A short read means the source has ended, so a further read would gain nothing.
    if (got < want) break;
  }
  return done;
}

std::optional<std::int16_t> AudioSource::nth(std::size_t n) {
  if (skip(n) < n) return std::nullopt;
  return next();
}

std::optional<std::int16_t> SineSource::next() {
  if (position >= frames) return std::nullopt;
  double phase = 2.0 * std::numbers::pi * frequency_hz * static_cast<double>(position) / rate;
  ++position;
  return static_cast<std::int16_t>(std::lround(amplitude * 32767.0 * std::sin(phase)));
}

std::size_t SineSource::read(std::span<std::int16_t> out) {
  std::size_t n = 0;
  for (; n < out.size(); ++n) {
    auto s = next();
    if (!s) break;
    out[n] = *s;
  }
  return n;
}

SizeHint SineSource::size_hint() const {
  auto left = static_cast<std::size_t>(frames - std::min(position, frames));
  return {left, left};
}

std::optional<Duration> SineSource::total_duration() const {
  return Duration(static_cast<std::int64_t>(frames * 1'000'000'000ull / std::max(rate, 1u)));
}

SineSource sine_wave(double frequency_hz, std::uint32_t rate, float amplitude, Duration length) {
  rate = std::max(rate, 1u);
  auto frames = static_cast<std::uint64_t>(length.count()) * rate / 1'000'000'000ull;
  return SineSource{frequency_hz, rate, amplitude, frames, 0};
}

}  // namespace moravel::audio
