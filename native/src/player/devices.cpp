/*
 * Lists audio devices, plays the test tone, and opens the streams and track decoders that playback
 * pulls from. A track passes through a chain: the file is opened, positioned by a native seek or
 * by decoding and discarding, optionally converted to a device format, and finally wrapped in
 * read-ahead. The one piece of shared state is the replaceable source opener, which has no lock of
 * its own.
 */
#include "player/devices.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "core/client_log.hpp"
#include "platform/audio/adaptor.hpp"
#include "platform/audio/decoder.hpp"
#include "platform/audio/prefetch.hpp"

namespace moravel {

namespace {

using Clock = std::chrono::steady_clock;

constexpr float kToneMinHz = 200.0f;
constexpr float kToneMaxHz = 2000.0f;
constexpr std::uint32_t kToneRate = 48000;
// Longer than the 140 ms and 220 ms tones together (360 ms), so both can finish before the sink
// and stream are destroyed on return.
constexpr auto kToneWait = std::chrono::milliseconds(520);

long long elapsed_ms(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

std::vector<AudioDeviceInfo> list_or_empty(const std::expected<audio::DeviceList, std::string>& list,
                                           std::string_view fallback_name) {
  if (!list) return {};
  return device_infos(*list, fallback_name);
}

// A decoder reopened and decoded up to the start: it reports the time that is left.
struct SkippedDecoder {
  static constexpr std::string_view kSourceName = "Decoder";
  audio::AudioSource decoder;
  audio::Duration skipped{};

  std::optional<std::int16_t> next() { return decoder.next(); }
  std::size_t read(std::span<std::int16_t> out) { return decoder.read(out); }
  std::uint16_t channels() const { return decoder.channels(); }
  std::uint32_t sample_rate() const { return decoder.sample_rate(); }
  std::optional<audio::Duration> total_duration() const {
    auto total = decoder.total_duration();
    if (!total) return std::nullopt;
    // With 180 s in total and 60 s skipped this reports 120 s; it stops at zero if more was
    // skipped than the stated total.
    return std::max(*total - skipped, audio::Duration::zero());
  }
};

// Walks the text one character at a time, rejecting bad lead bytes, truncated sequences, overlong
// forms, surrogates and values above 0x10FFFF.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    // n is the number of continuation bytes the lead byte calls for; 4 marks a byte that cannot
    // start a character.
    std::size_t n = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 4;
    if (n == 4 || (n > 0 && i + n >= s.size())) return false;
    // The shift leaves just the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for
    // n = 1, 2 or 3. For the bytes C3 A9, cp starts at 3 and becomes 0xE9.
    std::uint32_t cp = n == 0 ? c : c & (0x3F >> n);
    for (std::size_t k = 1; k <= n; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc >> 6) != 0x2) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Smallest code point that needs n continuation bytes; anything below it is an overlong form,
    // such as C0 80 for zero.
    static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

std::optional<SourceOpener>& track_source_opener() {
  static std::optional<SourceOpener> opener;
  return opener;
}

// Read-ahead of a track, converted to `format` on its worker when one is given (resampling in the
// worker's large chunks costs less than in the render thread's short passes, and keeps it off the
// render thread's deadline): what the worker could not decode in time is logged from the worker.
std::expected<audio::AudioSource, std::string> read_ahead(audio::AudioSource decoder, std::string_view label,
                                                          const std::string& file,
                                                          const std::optional<audio::DeviceFormat>& format) {
  // Conversion wraps the decoder before read-ahead does, which is what puts it on the worker.
  if (format) {
    auto converted = audio::adapt_format(std::move(decoder), format->channels, format->sample_rate);
    if (!converted) return std::unexpected(converted.error());
    decoder = std::move(*converted);
  }
  audio::PrefetchOptions options;
  // Label and file are captured as copies because the callback is used after this call has
  // returned, when the caller's strings may be gone.
  options.on_dropped = [label = std::string(label), file](std::uint64_t dropped, std::uint64_t silenced) {
    append_client_log(fmt::format("[{}] 预读落后，迟到的样本已丢弃 file={} dropped={} silenced_total={}", label, file,
                                  dropped, silenced));
  };
  return audio::prefetch_source(std::move(decoder), std::move(options));
}

// The path's last component for the log, "<unknown>" when it has none or is not valid text.
std::string file_name_for_log(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  if (name.empty() || !valid_utf8(name)) return "<unknown>";
  return name;
}

}  // namespace

std::vector<AudioDeviceInfo> device_infos(const audio::DeviceList& list, std::string_view fallback_name) {
  std::string default_name;
  std::vector<AudioDeviceInfo> out;
  out.reserve(list.devices.size());
  for (std::size_t i = 0; i < list.devices.size(); ++i) {
    const auto& d = list.devices[i];
    AudioDeviceInfo info;
    info.device_id = static_cast<std::uint32_t>(i);
    // The number in a fallback name counts from 1 while device_id counts from 0, so the entry with
    // id 0 is shown as number 1.
    info.name = d.name ? *d.name : fmt::format("{} {}", fallback_name, i + 1);
    if (d.format) {
      info.channels = d.format->channels;
      info.sample_rate = d.format->sample_rate;
    }
    if (list.default_id && d.id == *list.default_id && d.name) default_name = *d.name;
    out.push_back(std::move(info));
  }
  // Needs a second pass because the default device may come late in the list. If its name could
  // not be read, default_name stays empty and no entry is marked.
  for (auto& info : out) info.is_default = !default_name.empty() && info.name == default_name;
  return out;
}

std::vector<AudioDeviceInfo> devices_list() { return list_or_empty(audio::list_output_devices(), "输出设备"); }
std::vector<AudioDeviceInfo> input_devices_list() { return list_or_empty(audio::list_input_devices(), "录音设备"); }

TestToneFrequencies test_tone_frequencies(float frequency_hz) {
  // NaN is caught first because clamp would return it unchanged. An input of 440 gives 440 and 550
  // Hz; 1800 gives 1800 and 2000, since 2250 is over the limit.
  float first = std::isnan(frequency_hz) ? kToneMinHz : std::clamp(frequency_hz, kToneMinHz, kToneMaxHz);
  return {first, std::min(first * 1.25f, kToneMaxHz)};
}

std::expected<void, std::string> device_play_test_tone(std::optional<std::uint32_t> device_id, float frequency_hz) {
  // Declared before the sink, so it is destroyed after it and outlives the sink that plays on it.
  auto stream = open_output_stream(device_id);
  if (!stream) return std::unexpected(stream.error());
  auto sink = audio::create_sink(*stream);
  if (!sink) return std::unexpected(sink.error());
  auto [first, second] = test_tone_frequencies(frequency_hz);
  // Held paused until both tones are queued, so the second follows the first without waiting to be
  // appended.
  sink->pause();
  auto appended = sink->append(audio::make_source(audio::sine_wave(first, kToneRate, 0.22f, std::chrono::milliseconds(140))));
  // Runs only if the first append succeeded, so the single check below covers both.
  if (appended) appended = sink->append(audio::make_source(audio::sine_wave(second, kToneRate, 0.2f, std::chrono::milliseconds(220))));
  if (!appended) return std::unexpected(appended.error());
  sink->play();
  std::this_thread::sleep_for(kToneWait);
  return {};
}

std::expected<audio::OutputStream, std::string> open_output_stream(std::optional<std::uint32_t> device_id) {
  if (!device_id) return audio::open_default_output();
  // The list is read again on every call, so the position applies to the devices present now.
  // Unlike in devices_list, a failed listing is returned as an error.
  auto list = audio::list_output_devices();
  if (!list) return std::unexpected(list.error());
  if (*device_id >= list->devices.size()) return audio::open_default_output();
  return audio::open_output_device(list->devices[*device_id].id);
}

void set_track_source_opener(std::optional<SourceOpener> opener) { track_source_opener() = std::move(opener); }

std::expected<audio::AudioSource, std::string> open_track_decoder(const std::filesystem::path& path,
                                                                   double start_seconds, std::string_view label,
                                                                   const std::optional<audio::DeviceFormat>& format) {
  if (const auto& opener = track_source_opener())
    return open_track_decoder(path, start_seconds, label, *opener, format);
  return open_track_decoder(
      path, start_seconds, label,
      [](const std::filesystem::path& p) -> std::expected<audio::AudioSource, std::string> {
        auto d = audio::open_audio_decoder(p);
        if (!d) return std::unexpected(d.error());
        return audio::make_source(std::move(*d));
      },
      format);
}

std::expected<audio::AudioSource, std::string> open_track_decoder(const std::filesystem::path& path,
                                                                   double start_seconds, std::string_view label,
                                                                   const SourceOpener& open,
                                                                   const std::optional<audio::DeviceFormat>& format) {
  auto t0 = Clock::now();
  std::string file = file_name_for_log(path);
  // Negative and NaN starts both fail this comparison and become 0, which skips the seek below.
  double target = start_seconds > 0 ? start_seconds : 0.0;
  auto decoder = open(path);
  if (!decoder) return std::unexpected(decoder.error());
  if (target == 0.0) {
    append_client_log(fmt::format("[{}] 解码器打开 file={} target=0 elapsed={}ms", label, file, elapsed_ms(t0)));
    return read_ahead(std::move(*decoder), label, file, format);
  }
  auto seek_start = Clock::now();
  auto sought = decoder->seek(audio::seconds_to_duration(target));
  if (sought) {
    append_client_log(fmt::format("[{}] 原生定位完成 file={} target={:.3f}s seek={}ms total={}ms", label, file, target,
                                  elapsed_ms(seek_start), elapsed_ms(t0)));
    return read_ahead(std::move(*decoder), label, file, format);
  }
  append_client_log(fmt::format("[{}] 原生定位不支持，回退线性跳过 file={} target={:.3f}s seek={}ms error={}", label, file,
                                target, elapsed_ms(seek_start), sought.error()));
  *decoder = audio::AudioSource{};  // closes the file before it is opened again
  // The skip counts frames from the beginning of the file, so it needs a fresh decoder rather than
  // the one whose seek failed.
  decoder = open(path);
  if (!decoder) return std::unexpected(decoder.error());
  // Discard whole frames up to the first frame at or after the target.
  const std::uint32_t rate = std::max(decoder->sample_rate(), 1u);
  // At least 1, as is the rate, because both are used as divisors below.
  const std::uint16_t channels = std::max<std::uint16_t>(decoder->channels(), 1);
  // Rounded up so that playback does not start before the target: 1.5 s at 44100 Hz is 66150
  // frames, and a fraction of a frame counts as one.
  const auto frames = static_cast<std::uint64_t>(std::ceil(target * rate));
  // Sized to whole frames, about 4096 samples: 4096 for stereo, 4092 (682 frames) for six
  // channels.
  std::vector<std::int16_t> scratch(std::max<std::size_t>(4096 / channels, 1) * channels);
  std::uint64_t skipped = 0;
  while (skipped < frames) {
    // The last pass asks for just the remainder: 66150 stereo frames take 32 reads of 2048 frames
    // and one of 614.
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(frames - skipped, scratch.size() / channels));
    std::size_t got = decoder->read(std::span(scratch.data(), want * channels)) / channels;
    skipped += got;
    // A short read is taken as the end of the data, so a start beyond the end stops the skipping
    // without an error.
    if (got < want) break;
  }
  // Computed from the frames really skipped, not from the target: 66150 at 44100 Hz gives
  // 1,500,000,000 ns. The product is formed in 128 bits because frames times a billion can
  // overflow 64.
  auto skipped_time =
      audio::Duration(static_cast<std::int64_t>(static_cast<unsigned __int128>(skipped) * 1'000'000'000u / rate));
  return read_ahead(audio::make_source(SkippedDecoder{std::move(*decoder), skipped_time}), label, file, format);
}

}  // namespace moravel
