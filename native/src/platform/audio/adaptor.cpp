#include "platform/audio/adaptor.hpp"

#include <soxr.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <vector>

#include <fmt/format.h>

namespace moravel::audio {

namespace {

constexpr std::size_t kInFrames = 512;
constexpr std::uint64_t kWarmUpFrames = 8192;

struct SoxrDeleter {
  void operator()(soxr_t s) const { soxr_delete(s); }
};

// Maps one frame of `in_ch` samples to `out_ch` samples (see the header for the rule).
template <typename T, typename Avg>
void map_frame(const T* in, std::uint16_t in_ch, T* out, std::uint16_t out_ch, Avg avg) {
  if (out_ch == 1) {
    out[0] = in_ch >= 2 ? avg(in[0], in[1]) : in[0];
    return;
  }
  for (std::uint16_t c = 0; c < out_ch; ++c) {
    if (in_ch == 1) out[c] = c < 2 ? in[0] : T{};
    else out[c] = c < in_ch ? in[c] : T{};
  }
}

struct FormatAdaptor {
  static constexpr std::string_view kSourceName = "FormatAdaptor";

  AudioSource inner;
  std::uint16_t in_ch = 1;
  std::uint16_t out_ch = 2;
  std::uint32_t in_rate = 1;
  std::uint32_t out_rate = 1;
  // Takes and gives 16-bit samples itself (rounded to nearest, clipped, no dither), so no
  // conversion of ours lies on either side of it. None when the rates agree.
  std::unique_ptr<struct soxr, SoxrDeleter> resampler;
  std::vector<std::int16_t> in_raw;     // kInFrames × in_ch
  std::vector<std::int16_t> in_mapped;  // kInFrames × out_ch, when the channels change
  std::vector<std::int16_t> out;        // converted output not yet handed out (out_cap frames)
  std::size_t out_cap = 0;
  std::size_t pos = 0;
  std::size_t len = 0;
  std::size_t in_off = 0;   // first input frame not yet given to the resampler
  std::size_t in_left = 0;  // frames read but not yet converted
  std::size_t skip_out = 0; // output frames of the warm-up still to drop
  bool input_ended = false;
  bool drained = false;

  // The frames read and mapped to out_ch channels.
  const std::int16_t* mapped() const { return in_ch == out_ch ? in_raw.data() : in_mapped.data(); }

  // Fills `out` with the next block; false once everything has been handed out.
  bool refill() {
    pos = len = 0;
    while (pos == len) {
      pos = len = 0;
      if (drained) return false;
      if (in_left == 0 && !input_ended) read_input();
      if (!resampler) {
        len = in_left * out_ch;
        in_left = 0;
        if (len == 0 && input_ended) drained = true;
        continue;
      }
      std::size_t done_out = 0;
      if (in_left > 0) {
        std::size_t done_in = 0;
        soxr_process(resampler.get(), mapped() + in_off * out_ch, in_left, &done_in, out.data(), out_cap, &done_out);
        in_off += done_in;
        in_left -= done_in;
      } else {
        // End of input: drain what the filter still holds.
        soxr_process(resampler.get(), nullptr, 0, nullptr, out.data(), out_cap, &done_out);
        if (done_out == 0) drained = true;
      }
      std::size_t skip = std::min(skip_out, done_out);
      skip_out -= skip;
      pos = skip * out_ch;
      len = done_out * out_ch;
    }
    return true;
  }

  // The resampler sizes its buffers during its first calls. Those calls are made here with
  // silence, so that pulling later never allocates: a whole number of rate periods of zeros, whose
  // output (zeros, as many frames as the rate ratio gives exactly) is skipped later.
  void warm_up() {
    std::uint64_t g = std::gcd(in_rate, out_rate);
    std::uint64_t period_in = in_rate / g;
    std::uint64_t periods = std::max<std::uint64_t>(1, (kWarmUpFrames + period_in - 1) / period_in);
    std::uint64_t feed = periods * period_in;
    std::uint64_t produced = 0;
    std::vector<std::int16_t> zeros(kInFrames * out_ch, 0);
    for (std::uint64_t fed = 0; fed < feed;) {
      std::size_t done_in = 0;
      std::size_t done_out = 0;
      auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kInFrames, feed - fed));
      soxr_process(resampler.get(), zeros.data(), n, &done_in, out.data(), out_cap, &done_out);
      fed += done_in;
      produced += done_out;
    }
    std::uint64_t expected = periods * (out_rate / g);
    skip_out = static_cast<std::size_t>(expected > produced ? expected - produced : 0);
  }

  // Reads up to kInFrames frames and maps their channels: into `out` directly without a
  // resampler, else into `in_mapped` when the channel count changes.
  void read_input() {
    std::size_t got = inner.read(std::span(in_raw.data(), kInFrames * in_ch));
    std::size_t frames = got / in_ch;  // a partial last frame is dropped
    if (got < kInFrames * in_ch) input_ended = true;
    if (!resampler || in_ch != out_ch) {
      std::int16_t* to = resampler ? in_mapped.data() : out.data();
      for (std::size_t f = 0; f < frames; ++f)
        map_frame(in_raw.data() + f * in_ch, in_ch, to + f * out_ch, out_ch, [](std::int16_t a, std::int16_t b) {
          return static_cast<std::int16_t>((static_cast<int>(a) + b) / 2);
        });
    }
    in_off = 0;
    in_left = frames;
  }
  std::optional<std::int16_t> next() {
    if (pos == len && !refill()) return std::nullopt;
    return out[pos++];
  }

  std::size_t read(std::span<std::int16_t> dst) {
    std::size_t done = 0;
    while (done < dst.size()) {
      if (pos == len && !refill()) break;
      std::size_t n = std::min(dst.size() - done, len - pos);
      std::copy_n(out.data() + pos, n, dst.data() + done);
      pos += n;
      done += n;
    }
    return done;
  }

  std::uint16_t channels() const { return out_ch; }
  std::uint32_t sample_rate() const { return out_rate; }
  std::optional<Duration> total_duration() const { return inner.total_duration(); }
};

}  // namespace

std::expected<AudioSource, std::string> adapt_format(AudioSource source, std::uint16_t channels,
                                                      std::uint32_t sample_rate) {
  channels = std::max<std::uint16_t>(channels, 1);
  sample_rate = std::max(sample_rate, 1u);
  std::uint16_t in_ch = std::max<std::uint16_t>(source.channels(), 1);
  std::uint32_t in_rate = std::max(source.sample_rate(), 1u);
  if (in_ch == channels && in_rate == sample_rate) return source;

  FormatAdaptor a;
  a.in_ch = in_ch;
  a.out_ch = channels;
  a.in_rate = in_rate;
  a.out_rate = sample_rate;
  a.in_raw.resize(kInFrames * in_ch);
  a.out.resize(kInFrames * channels);
  if (in_rate != sample_rate) {
    soxr_error_t err = nullptr;
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    io.flags |= SOXR_NO_DITHER;
    soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    a.resampler.reset(soxr_create(in_rate, sample_rate, channels, &err, &io, &q, nullptr));
    if (err != nullptr || !a.resampler) return std::unexpected(fmt::format("创建重采样器失败: {}", err ? err : "?"));
    if (in_ch != channels) a.in_mapped.resize(kInFrames * channels);
    a.out_cap = kInFrames * sample_rate / in_rate + 64;
    a.out.resize(a.out_cap * channels);
    a.warm_up();
  }
  a.inner = std::move(source);
  return make_source(std::move(a));
}

}  // namespace moravel::audio
