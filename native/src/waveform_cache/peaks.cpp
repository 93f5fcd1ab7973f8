#include "waveform_cache/peaks.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "platform/audio/decoder.hpp"

namespace moravel {

namespace {

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// Frame k falls into value k × n / frames (a product that overflows 64 bits counts as the largest
// value), limited to n − 1. Rather than dividing per frame, the reduction walks the boundaries:
// the first frame of value `index` is the smallest k with k × n >= index × frames, or the first k
// whose product overflows, whichever comes first.
std::uint64_t first_frame_of(std::size_t index, std::size_t n, std::uint64_t frames) {
  const std::uint64_t overflow_from = kMaxU64 / n + 1;
  const unsigned __int128 need = static_cast<unsigned __int128>(index) * frames;
  const unsigned __int128 k = (need + n - 1) / n;
  return k >= overflow_from ? overflow_from : static_cast<std::uint64_t>(k);
}

}  // namespace

std::uint64_t expected_frame_count(std::uint32_t rate, double seconds) {
  const double frames = std::ceil(static_cast<double>(rate) * seconds);
  // 2^64 as a double; anything at or above it (or NaN) saturates before the cast.
  constexpr double kTwo64 = 18446744073709551616.0;
  if (!(frames < kTwo64)) return frames != frames ? 1 : kMaxU64;
  if (frames < 1) return 1;
  return static_cast<std::uint64_t>(frames);
}

std::expected<Waveform, std::string> decode_waveform_peaks(const std::filesystem::path& source,
                                                           double duration_hint, std::size_t sample_count) {
  if (sample_count == 0) return Waveform{};
  auto decoder = audio::open_audio_decoder(source);
  if (!decoder) return std::unexpected(decoder.error());

  const std::uint32_t rate = std::max<std::uint32_t>(decoder->sample_rate(), 1);
  const std::size_t channels = std::max<std::uint16_t>(decoder->channels(), 1);
  double seconds = 0;
  if (auto total = decoder->total_duration(); total && total->count() > 0)
    seconds = audio::duration_to_seconds(*total);
  else
    seconds = std::max(duration_hint, 0.0);
  if (!(seconds > 0)) return Waveform{};

  const std::size_t n = sample_count;
  const std::uint64_t frames = expected_frame_count(rate, seconds);

  // The loudest |sample| per value, as an integer (|-32768| fits); scaled once at the end.
  std::vector<std::int32_t> loudest(n, 0);
  std::size_t index = 0;
  std::uint64_t next_index_from = n > 1 ? first_frame_of(1, n, frames) : kMaxU64;
  std::uint64_t frame = 0;        // the frame being read
  std::size_t in_frame = 0;       // samples of it read so far
  std::int32_t frame_peak = 0;

  auto close_frame = [&] {
    while (index + 1 < n && frame >= next_index_from) {
      ++index;
      next_index_from = index + 1 < n ? first_frame_of(index + 1, n, frames) : kMaxU64;
    }
    loudest[index] = std::max(loudest[index], frame_peak);
    ++frame;
    in_frame = 0;
    frame_peak = 0;
  };

  std::array<std::int16_t, 8192> block;
  for (;;) {
    const std::size_t got = decoder->read(block);
    if (got == 0) break;
    for (std::size_t i = 0; i < got; ++i) {
      const std::int32_t magnitude = std::abs(static_cast<std::int32_t>(block[i]));
      frame_peak = std::max(frame_peak, magnitude);
      if (++in_frame == channels) close_frame();
    }
  }
  if (in_frame > 0) close_frame();  // the decoder ended inside a frame

  Waveform out;
  out.duration = seconds;
  out.samples.resize(n);
  for (std::size_t i = 0; i < n; ++i)
    out.samples[i] = std::min(static_cast<float>(loudest[i]) / 32767.0f, 1.0f);
  return out;
}

}  // namespace moravel
