// Decoders over files written at test time: every format, channel layout and rate the player
// meets, checked for length, format and exact seeking.
#include <sndfile.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <algorithm>
#include <fstream>

#include <fmt/format.h>

#include <thread>

#include "platform/audio/adaptor.hpp"
#include "platform/audio/decoder.hpp"
#include "platform/audio/prefetch.hpp"
#include "support.hpp"

using namespace moravel;
using namespace moravel::audio;
using test::temp_root;

namespace {

struct FormatCase {
  const char* ext;
  int sf_format;
  bool lossy;
};

const FormatCase kFormats[] = {
    {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, false},
    {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, false},
    {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, true},
    {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, true},
};

std::int64_t frame_at(double seconds, int rate) { return static_cast<std::int64_t>(std::ceil(seconds * rate)); }

TEST(Decoder, EveryFormatLayoutAndRateDecodesWholeAndSeeksExactly) {
  constexpr double kSeconds = 1.5;
  for (const auto& fmt_case : kFormats) {
    for (int channels : {1, 2, 6}) {
      if (channels > 2 && std::string(fmt_case.ext) == "mp3") continue;  // MP3 carries at most two channels
      for (int rate : {44100, 48000}) {
        SCOPED_TRACE(fmt::format("{} {} ch {} Hz", fmt_case.ext, channels, rate));
        auto path = temp_root() / fmt::format("fixture-{}-{}.{}", channels, rate, fmt_case.ext);
        auto frames = static_cast<std::int64_t>(kSeconds * rate);
        auto signal = test::test_signal(channels, rate, frames);
        test::write_audio_file(path, fmt_case.sf_format, channels, rate, signal);

        auto dec = open_audio_decoder(path);
        ASSERT_TRUE(dec) << dec.error();
        EXPECT_EQ(dec->channels(), channels);
        EXPECT_EQ(dec->sample_rate(), static_cast<std::uint32_t>(rate));
        ASSERT_TRUE(dec->total_frames().has_value());
        std::int64_t total = static_cast<std::int64_t>(*dec->total_frames());
        if (!fmt_case.lossy) EXPECT_EQ(total, frames);
        else EXPECT_NEAR(total, frames, rate / 20);  // encoder padding
        auto src = make_source(std::move(*dec));
        auto linear = test::drain(src);
        ASSERT_EQ(static_cast<std::int64_t>(linear.size()), total * channels);
        if (!fmt_case.lossy) {
          for (std::size_t i = 0; i < linear.size(); i += 997)
            ASSERT_EQ(linear[i], signal[i]) << "sample " << i;
        }
        ASSERT_TRUE(src.total_duration());
        EXPECT_NEAR(duration_to_seconds(*src.total_duration()), static_cast<double>(total) / rate, 1e-6);

        for (double target : {0.0, 0.000021, 0.25, 0.5123, 1.0, 1.45}) {
          SCOPED_TRACE(fmt::format("seek {}", target));
          ASSERT_TRUE(src.seek(seconds_to_duration(target)));
          std::vector<std::int16_t> got(static_cast<std::size_t>(1024 * channels));
          std::size_t n = src.read(got);
          std::size_t start = static_cast<std::size_t>(frame_at(target, rate) * channels);
          std::size_t expect_n = std::min(got.size(), linear.size() - std::min(start, linear.size()));
          ASSERT_EQ(n, expect_n);
          if (std::string(fmt_case.ext) != "mp3") {
            for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(got[i], linear[start + i]) << "sample " << i;
          } else {
            // mpg123 lands on the exact sample, but after a seek its float arithmetic may differ
            // from a decode from the start in the last bit, which can flip one rounding step.
            std::size_t differing = 0;
            for (std::size_t i = 0; i < n; ++i) {
              ASSERT_LE(std::abs(got[i] - linear[start + i]), 1) << "sample " << i;
              differing += got[i] != linear[start + i];
            }
            EXPECT_LT(differing, n / 100 + 1);
          }
        }
        // Past the end: the decoder is ended, not failed.
        ASSERT_TRUE(src.seek(seconds_to_duration(kSeconds + 10)));
        EXPECT_FALSE(src.next().has_value());
      }
    }
  }
}

// A pure tone codes into small MP3 frames that lean on the bit reservoir of the frames before;
// a seek that starts decoding at the target frame loses that data and lands on wrong samples.
TEST(Decoder, Mp3SeekOnTonalAudioMatchesALinearDecode) {
  auto path = temp_root() / "tone.mp3";
  constexpr int kRate = 44100;
  std::vector<std::int16_t> tone(3 * kRate / 2);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<std::int16_t>(std::lround(14745 * std::sin(2 * std::numbers::pi * 220 * i / kRate)));
  test::write_audio_file(path, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1, kRate, tone);
  auto src = make_source(std::move(*open_audio_decoder(path)));
  auto linear = test::drain(src);
  for (double target : {0.25, 0.5, 0.75, 1.0}) {
    SCOPED_TRACE(fmt::format("seek {}", target));
    ASSERT_TRUE(src.seek(seconds_to_duration(target)));
    std::vector<std::int16_t> got(2048);
    ASSERT_EQ(src.read(got), got.size());
    auto start = static_cast<std::size_t>(frame_at(target, kRate));
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_LE(std::abs(got[i] - linear[start + i]), 1) << "sample " << i;
  }
}

// The conversion to 16 bits saturates: float WAV keeps its scale and overshoot clamps.
TEST(Decoder, FloatSamplesAreScaledRoundedAndClamped) {
  auto path = temp_root() / "float.wav";
  std::vector<float> values = {0.5f, -0.5f, 1.0f, -1.0f, 1.7f, -1.7f, 0.25f / 32768.0f * 3.0f, 0.0001f};
  test::write_audio_file(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 48000, values);
  auto dec = open_audio_decoder(path);
  ASSERT_TRUE(dec) << dec.error();
  auto src = make_source(std::move(*dec));
  EXPECT_EQ(test::drain(src), (std::vector<std::int16_t>{16384, -16384, 32767, -32768, 32767, -32768, 1, 3}));
}

// A full-scale square wave overshoots after MP3 coding; the samples must saturate, not wrap.
TEST(Decoder, LoudMp3SaturatesInsteadOfWrapping) {
  auto path = temp_root() / "loud.mp3";
  constexpr int kRate = 44100;
  std::vector<float> square(2 * kRate);
  for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 200) % 2 == 0 ? 1.0f : -1.0f;
  test::write_audio_file(path, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1, kRate, square);
  auto dec = open_audio_decoder(path);
  ASSERT_TRUE(dec) << dec.error();
  auto src = make_source(std::move(*dec));
  auto pcm = test::drain(src);
  ASSERT_GT(pcm.size(), static_cast<std::size_t>(kRate));
  int clamped = 0;
  int wrapped = 0;
  for (std::size_t i = 1; i < pcm.size(); ++i) {
    if (pcm[i] == 32767 || pcm[i] == -32768) ++clamped;
    // A wrap jumps across the whole range between neighbours.
    if (std::abs(static_cast<int>(pcm[i]) - pcm[i - 1]) > 60000) ++wrapped;
  }
  EXPECT_GT(clamped, 0);
  EXPECT_EQ(wrapped, 0);
}

TEST(Decoder, OpenErrorsNameTheCause) {
  auto missing = open_audio_decoder(temp_root() / "nope.wav");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");

  auto folder = open_audio_decoder(temp_root());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Is a directory");

  auto text = temp_root() / "notes.mp3";
  std::ofstream(text) << "these are not audio frames\n";
  auto bad = open_audio_decoder(text);
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.error().empty());

  auto fake_ogg = temp_root() / "fake.ogg";
  std::ofstream(fake_ogg) << "OggS but nothing after it";
  auto bad_ogg = open_audio_decoder(fake_ogg);
  ASSERT_FALSE(bad_ogg);
  EXPECT_FALSE(bad_ogg.error().empty());
}

// Read-ahead hands out exactly the decoder's samples, however they are pulled.
TEST(Decoder, PrefetchedDecoderYieldsTheSameSamples) {
  auto path = temp_root() / "prefetch.flac";
  auto signal = test::test_signal(2, 48000, 48000 * 3);
  test::write_audio_file(path, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 48000, signal);
  auto direct = make_source(std::move(*open_audio_decoder(path)));
  auto expected = test::drain(direct);

  auto pre = prefetch_source(make_source(std::move(*open_audio_decoder(path))),
                             {.capacity = std::chrono::milliseconds(100), .prime = std::chrono::milliseconds(20), .on_dropped = {}});
  EXPECT_EQ(pre.channels(), 2);
  EXPECT_EQ(pre.sample_rate(), 48000u);
  ASSERT_TRUE(pre.total_duration());
  EXPECT_EQ(*pre.total_duration(), std::chrono::seconds(3));
  EXPECT_FALSE(pre.seek(std::chrono::seconds(1)));
  EXPECT_EQ(test::drain_prefetched(pre), expected);
  EXPECT_EQ(prefetch_underruns(pre), 0u);
  EXPECT_FALSE(pre.next().has_value());
}

// A worker that stalls longer than its ring lasts: the reader gets silence for what is missing,
// never a premature end, and the samples that come late are dropped, so every sample handed out
// afterwards is the one that belongs at its position.
TEST(Decoder, PrefetchStallGivesSilenceAndKeepsTime) {
  auto value = [](std::size_t i) { return static_cast<std::int16_t>(i % 30000 + 1); };
  std::vector<std::int16_t> samples(200000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = value(i);
  auto stalled = std::make_shared<std::atomic<bool>>(true);
  // Past its first 960 samples, blocks while `stalled` holds, as a decoder on a slow disk does.
  struct StallingSource {
    test::VectorSource inner;
    std::shared_ptr<std::atomic<bool>> stalled;
    std::optional<std::int16_t> next() { return inner.next(); }
    std::size_t read(std::span<std::int16_t> out) {
      while (inner.pos >= 960 && stalled->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::size_t n = 0;
      for (auto s = inner.next(); s && n < out.size(); s = n < out.size() ? inner.next() : std::nullopt) out[n++] = *s;
      return n;
    }
    std::uint16_t channels() const { return inner.channels(); }
    std::uint32_t sample_rate() const { return inner.sample_rate(); }
    std::optional<audio::Duration> total_duration() const { return std::nullopt; }
  };
  std::atomic<std::uint64_t> dropped{0};
  auto pre = prefetch_source(make_source(StallingSource{test::VectorSource{samples, 2, 48000}, stalled}),
                             {.capacity = std::chrono::milliseconds(100),
                              .prime = std::chrono::milliseconds(10),
                              .on_dropped = [&](std::uint64_t n, std::uint64_t) { dropped += n; }});
  std::vector<std::int16_t> got(20000);
  ASSERT_EQ(pre.read(got), got.size());  // the 960 samples primed, then silence
  EXPECT_EQ(got[959], value(959));
  EXPECT_EQ(got[960], 0);
  EXPECT_EQ(prefetch_underruns(pre), 20000u - 960u);
  stalled->store(false);
  auto rest = test::drain_prefetched(pre);
  got.insert(got.end(), rest.begin(), rest.end());
  ASSERT_EQ(got.size(), samples.size());  // the source still ends where the file does
  std::size_t late = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i] == value(i)) continue;
    ASSERT_EQ(got[i], 0) << "sample " << i << " is out of place";
    ++late;
  }
  EXPECT_EQ(late, prefetch_underruns(pre));
  EXPECT_TRUE(test::eventually([&] { return dropped.load() > 0; }));
  for (std::size_t i = 20000; i < got.size(); ++i) ASSERT_EQ(got[i], value(i)) << "after the stall, sample " << i;
}

}  // namespace
