// The player's device lists, test tone and openers against the suite's own audio server.
#include <sndfile.h>

#include <fstream>
#include <regex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/app_state.hpp"
#include "core/client_log.hpp"
#include "main/commands.hpp"
#include "platform/audio/adaptor.hpp"
#include "platform/audio/decoder.hpp"
#include "records/json.hpp"
#include "player/devices.hpp"
#include "support.hpp"

using namespace moravel;
using namespace std::chrono_literals;

namespace {

// Feeds device_infos a hand-built list, so the fallback rules are checked without an audio server,
// whose real devices would hardly lack a name or a format.
TEST(DeviceLists, FallbacksAndDefaultFlag) {
  using audio::DeviceFormat;
  audio::DeviceList list;
  list.devices = {
      {"a", "Speakers", DeviceFormat{2, 48000}},
      {"b", "Speakers", DeviceFormat{6, 96000}},  // same name as the default: default too
      {"c", std::nullopt, std::nullopt},          // nothing readable
      {"d", "USB", DeviceFormat{1, 16000}},
  };
  // The id picks the second entry, but the flag goes by display name, which is why the first entry
  // is expected to be marked as well.
  list.default_id = "b";
  auto out = device_infos(list, "输出设备");
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0], (AudioDeviceInfo{0, "Speakers", 2, 48000, true}));
  EXPECT_EQ(out[1], (AudioDeviceInfo{1, "Speakers", 6, 96000, true}));
  // A missing name becomes the caller's label plus the position counted from one, so index 2 gives
  // "3", while device_id stays zero-based. A missing format becomes 2 channels at 44100 Hz.
  EXPECT_EQ(out[2], (AudioDeviceInfo{2, "输出设备 3", 2, 44100, false}));
  EXPECT_EQ(out[3], (AudioDeviceInfo{3, "USB", 1, 16000, false}));

  // The default's name unreadable, or no default at all: nothing is marked.
  list.default_id = "c";
  // The label made up for "c" must not count as its name in the default check, otherwise this
  // entry would be marked.
  for (const auto& d : device_infos(list, "录音设备")) EXPECT_FALSE(d.is_default) << d.name;
  EXPECT_EQ(device_infos(list, "录音设备")[2].name, "录音设备 3");
  list.default_id.reset();
  for (const auto& d : device_infos(list, "输出设备")) EXPECT_FALSE(d.is_default) << d.name;
}

// Compares position by position, so the order must agree too: device_id is an index into this
// list, and callers choose a device by it.
void expect_matches_pactl(const std::vector<AudioDeviceInfo>& ours, const std::string& kind, const std::string& def) {
  auto theirs = test::pactl_devices(kind);
  // Monitor sources are dropped from pactl's side only, so the size check below fails if our list
  // contains one.
  std::erase_if(theirs, [](const test::PactlDevice& d) { return d.monitor; });
  std::string default_name = test::pactl_default(def);
  // Stops before theirs[i] could be read out of range. A failed ASSERT leaves only this helper;
  // the calling test goes on.
  ASSERT_EQ(ours.size(), theirs.size());
  int defaults = 0;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    SCOPED_TRACE(theirs[i].name);
    EXPECT_EQ(ours[i].device_id, i);
    EXPECT_EQ(ours[i].name, theirs[i].description);
    EXPECT_EQ(ours[i].channels, theirs[i].channels);
    EXPECT_EQ(ours[i].sample_rate, static_cast<std::uint32_t>(theirs[i].rate));
    EXPECT_EQ(ours[i].is_default, theirs[i].name == default_name);
    defaults += ours[i].is_default;
  }
  // If pactl's default name matched no listed device, the loop would accept a list with every flag
  // false; this count rules that out.
  EXPECT_EQ(defaults, 1);
}

TEST(DeviceLists, AgreeWithPactl) {
  auto outputs = devices_list();
  expect_matches_pactl(outputs, "sinks", "Sink");
  EXPECT_EQ(outputs.at(test::output_index("moravel_44k")).sample_rate, 44100u);
  expect_matches_pactl(input_devices_list(), "sources", "Source");
}

// The three commands through the router, as the interface calls them.
TEST(DeviceLists, CommandsThroughTheRouter) {
  AppState state;
  // The result has two layers: the outer one must hold something, and the inner one is then either
  // the reply as JSON text or an error text. Hence the double dereference below.
  auto listed = call_command(state, "devices_list", "{}");
  ASSERT_TRUE(listed && *listed) << (listed && !*listed ? listed->error() : "");
  auto json = parse_json(**listed);
  ASSERT_TRUE(json);
  Json expected = Json::array();
  for (const auto& d : devices_list()) expected.push_back(to_json(d));
  EXPECT_EQ(*json, expected);
  // The comparison above uses the same to_json as the expected value and would miss a renamed key;
  // this literal pins the spelling and the key order of the written reply.
  EXPECT_EQ((*json)[0].dump(), R"({"device_id":0,"name":"Moravel Out","channels":2,"sample_rate":48000,"is_default":true})");

  auto inputs = call_command(state, "input_devices_list", "{}");
  ASSERT_TRUE(inputs && *inputs);
  EXPECT_EQ(parse_json(**inputs)->size(), 2u);

  auto tone = call_command(state, "device_play_test_tone",
                           fmt::format(R"({{"deviceId":{},"frequencyHz":440}})", test::output_index("moravel_stalled")));
  ASSERT_TRUE(tone && *tone) << (tone && !*tone ? tone->error() : "");
  // A command that succeeds without a value replies with JSON null.
  EXPECT_EQ(**tone, "null");
}

// Without a server there are no devices, and the test tone reports the audio system's error.
TEST(DeviceLists, NoAudioSystemGivesEmptyListsAndAToneError) {
  // Copied into a string because the setenv below may invalidate the pointer that getenv returned.
  std::string saved = std::getenv("PULSE_SERVER");
  ::setenv("PULSE_SERVER", ("unix:" + (test::temp_root() / "no-server").string()).c_str(), 1);
  // All three calls run while the variable names a socket that does not exist. The checks wait
  // until it is restored, so a failed ASSERT cannot leave the later tests without their server.
  auto outputs = devices_list();
  auto inputs = input_devices_list();
  auto tone = device_play_test_tone(std::nullopt, 440);
  ::setenv("PULSE_SERVER", saved.c_str(), 1);
  EXPECT_TRUE(outputs.empty());
  EXPECT_TRUE(inputs.empty());
  ASSERT_FALSE(tone);
  EXPECT_EQ(tone.error(), "Connection refused");
}

TEST(OutputStreams, DeviceChoiceByPosition) {
  struct Case {
    std::optional<std::uint32_t> device;
    std::string sink;
    std::uint32_t rate;
  };
  // Positions are looked up by sink name at run time, so the table does not depend on the order in
  // which the server lists its sinks.
  const Case cases[] = {
      {std::nullopt, "moravel_out", 48000},
      {test::output_index("moravel_44k"), "moravel_44k", 44100},
      {test::output_index("moravel_b"), "moravel_b", 48000},
      {999, "moravel_out", 48000},  // past the end: the default device, no error
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sink);
    auto s = open_output_stream(c.device);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->device_id(), c.sink);
    EXPECT_EQ(s->format().sample_rate, c.rate);
  }
}

struct ToneSegments {
  double first_ms = 0, second_ms = 0;
  // Index of the first audible frame, not of a sample; it equals the frame count when the
  // recording is silent throughout.
  std::size_t start = 0;
  bool interrupted = false;  // silence inside the tone: the device ran dry
  bool ended = false;        // silence after the tone began: the recording holds all of it
};

// Splits the left channel of a recording into the 0.22 and 0.2 amplitude segments by the peak of
// 5 ms windows.
ToneSegments segments(const std::vector<float>& rec, std::uint32_t rate) {
  ToneSegments seg;
  std::size_t frames = rec.size() / 2;
  while (seg.start < frames && std::abs(rec[seg.start * 2]) < 0.01f) ++seg.start;
  // 240 frames at 48000 Hz and 220 at 44100 Hz. Even the lowest tone tested, 200 Hz, reaches its
  // absolute peak every 2.5 ms, so each window inside a beep sees the full amplitude.
  std::size_t window = rate / 200;
  for (std::size_t w = seg.start; w + window <= frames; w += window) {
    float peak = 0;
    for (std::size_t i = w; i < w + window; ++i) peak = std::max(peak, std::abs(rec[i * 2]));
    // The beeps last 140 + 220 = 360 ms. From 355 ms on, which forgives one uncounted window,
    // silence is the end of the tone; earlier it is a gap.
    bool ended = seg.first_ms + seg.second_ms >= 355;
    // The limits sit just below the amplitudes 0.22 and 0.2. Windows with a peak from 0.05 to
    // 0.185, as at a fade, add to neither beep and do not count as silence.
    if (peak > 0.21f) seg.first_ms += 5;
    else if (peak > 0.185f) seg.second_ms += 5;
    else if (peak < 0.05f && !ended) seg.interrupted = true;
    // Set after a gap as well as after the real end, so the caller's wait finishes on an
    // interrupted take and can go on to the next attempt.
    if (peak < 0.05f) {
      seg.ended = true;
      break;
    }
  }
  return seg;
}

TEST(TestTone, TwoBeepsOfTheClampedFrequenciesOnTheChosenDevice) {
  struct Case {
    float asked;
    std::string sink;
    double first, second;
  };
  // The first beep is the asked frequency held within 200 to 2000 Hz, the second is 1.25 times
  // that, held to the same top: 100 gives 200 and 250, while 1800 gives 2250, cut to 2000.
  const Case cases[] = {
      {440, "moravel_d", 440, 550},
      {100, "moravel_d", 200, 250},
      {1800, "moravel_44k", 1800, 2000},  // played through the resampler
      {5000, "moravel_d", 2000, 2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} Hz on {}", c.asked, c.sink));
    auto freqs = test_tone_frequencies(c.asked);
    EXPECT_EQ(freqs.first_hz, c.first);
    EXPECT_EQ(freqs.second_hz, c.second);
    std::uint32_t rate = c.sink == "moravel_44k" ? 44100 : 48000;
    std::vector<float> got;
    ToneSegments seg;
    // On a loaded machine the device may run dry for a moment; such a take is played again.
    for (int attempt = 0; attempt < 3; ++attempt) {
      // Recording starts before the tone so that its first frames are not lost; segments() skips
      // the silence in front.
      test::MonitorRecorder rec(c.sink, rate);
      auto t0 = std::chrono::steady_clock::now();
      auto played = device_play_test_tone(test::output_index(c.sink), c.asked);
      auto took = std::chrono::steady_clock::now() - t0;
      ASSERT_TRUE(played) << played.error();
      // Longer than the 360 ms of sound, so a call that returns as soon as the tone is queued
      // fails here.
      EXPECT_GE(took, 520ms);
      // The device plays what it was given after the call, late on a loaded machine: the
      // recording goes on until the tone has ended in it.
      EXPECT_TRUE(rec.wait_for([&](const std::vector<float>& samples) { return segments(samples, rate).ended; }));
      got = rec.stop();
      seg = segments(got, rate);
      if (!seg.interrupted) break;
    }
    // Reached with the last take, so this fails only when all three attempts had a gap.
    EXPECT_FALSE(seg.interrupted);
    // Lengths are counted in steps of 5 ms, so a tolerance of 6 allows one window more or less.
    EXPECT_NEAR(seg.first_ms, 140, 6);
    EXPECT_NEAR(seg.second_ms, 220, 6);
    // Takes milliseconds from the start of the tone and measures the left channel, stepping over
    // the right with stride 2. At 48000 Hz, 20 to 120 ms is 4800 frames from start + 960.
    auto power = [&](std::size_t from_ms, std::size_t to_ms, double f) {
      std::size_t from = seg.start + from_ms * rate / 1000;
      std::size_t count = (to_ms - from_ms) * rate / 1000;
      if ((from + count) * 2 > got.size()) {
        ADD_FAILURE() << "the recording ends before " << to_ms << " ms of the tone";
        return 0.0;
      }
      return test::goertzel(got.data() + from * 2, count, 2, rate, f);
    };
    // Inside each beep its own frequency dominates its neighbours by far.
    for (double other : {c.first / 1.1, c.first * 1.1}) {
      EXPECT_GT(power(20, 120, c.first), 100 * power(20, 120, other));
    }
    for (double other : {c.second / 1.1, c.second * 1.1}) {
      // The range 160 to 340 ms keeps 20 ms away from both edges of the second beep, which runs
      // from 140 to 360 ms, so the change of frequency and the fades do not blur the measurement.
      EXPECT_GT(power(160, 340, c.second), 100 * power(160, 340, other));
    }
    // At 5000 Hz both beeps are 2000 Hz, and comparing a frequency with itself could not pass.
    if (c.first != c.second) {
      EXPECT_GT(power(20, 120, c.first), 100 * power(20, 120, c.second));
    }
    // Both channels carry the tone.
    ASSERT_LT((seg.start + rate / 20) * 2 + 1, got.size());
    EXPECT_NEAR(got[(seg.start + rate / 20) * 2], got[(seg.start + rate / 20) * 2 + 1], 1e-6);
  }
}

class TrackDecoder : public ::testing::Test {
 protected:
  // Writes two seconds of stereo, 88200 frames, before each test. 16-bit WAV is lossless, so
  // signal_ doubles as the exact expected output.
  void SetUp() override {
    path_ = test::temp_root() / "track.wav";
    signal_ = test::test_signal(2, kRate, kRate * 2);
    test::write_audio_file(path_, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, kRate, signal_);
  }
  static constexpr int kRate = 44100;
  std::filesystem::path path_;
  std::vector<std::int16_t> signal_;
};

// Each way of opening writes its client-log line, opened by the caller's label.
TEST_F(TrackDecoder, ClientLogLines) {
  auto logs = test::temp_root() / "logs";
  set_client_log_override(ClientLogOverride{logs, {}});
  ASSERT_TRUE(open_track_decoder(path_, 0, "PlayerPlay"));
  ASSERT_TRUE(open_track_decoder(path_, 12.5, "PlayerSeek#7"));
  // Plain forwards the decoder but has no seek method, so the source made from it refuses to seek
  // and open_track_decoder must take its linear path.
  auto no_seek = [](const std::filesystem::path& p) -> std::expected<audio::AudioSource, std::string> {
    struct Plain {
      audio::Decoder d;
      std::optional<std::int16_t> next() { return d.next(); }
      std::uint16_t channels() const { return d.channels(); }
      std::uint32_t sample_rate() const { return d.sample_rate(); }
      std::optional<audio::Duration> total_duration() const { return d.total_duration(); }
    };
    return audio::make_source(Plain{std::move(*audio::open_audio_decoder(p))});
  };
  ASSERT_TRUE(open_track_decoder(path_, 1.25, "PlayerSetDevice", no_seek));
  set_client_log_override(std::nullopt);
  std::ifstream in(logs / "client.log");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  auto has = [&](const std::string& pattern) { return std::regex_search(text, std::regex(pattern)); };
  EXPECT_TRUE(has(R"(\[PlayerPlay\] 解码器打开 file=track\.wav target=0 elapsed=\d+ms)")) << text;
  // The target of 12.5 s lies beyond the two-second file, and the seek is still logged as
  // completed.
  EXPECT_TRUE(has(R"(\[PlayerSeek#7\] 原生定位完成 file=track\.wav target=12\.500s seek=\d+ms total=\d+ms)")) << text;
  EXPECT_TRUE(has(R"(\[PlayerSetDevice\] 原生定位不支持，回退线性跳过 file=track\.wav target=1\.250s seek=\d+ms )"
                  R"(error=音频源 AudioSource 不支持定位)")) << text;
}

TEST_F(TrackDecoder, StartsAtTheRequestedPosition) {
  struct Case {
    double start;
    std::size_t first_frame;
  };
  // A start between two frames rounds up: 1.0000001 s is frame 44100.004, so 44101 comes first.
  // Negative starts mean the beginning, and 5 s is past the end, leaving no samples.
  for (const auto& c : {Case{0, 0}, Case{-3, 0}, Case{0.75, 33075}, Case{1.0000001, 44101}, Case{5, 88200}}) {
    SCOPED_TRACE(c.start);
    auto src = open_track_decoder(path_, c.start, "PlayerPlay");
    ASSERT_TRUE(src) << src.error();
    EXPECT_EQ(src->channels(), 2);
    EXPECT_EQ(src->sample_rate(), static_cast<std::uint32_t>(kRate));
    auto got = test::drain_prefetched(*src);
    std::vector<std::int16_t> want(signal_.begin() + static_cast<std::ptrdiff_t>(std::min(c.first_frame * 2, signal_.size())),
                                   signal_.end());
    EXPECT_EQ(got, want);
    ASSERT_TRUE(src->total_duration());
    EXPECT_EQ(*src->total_duration(), std::chrono::seconds(2));  // the native seek skips nothing
  }
  auto missing = open_track_decoder(test::temp_root() / "gone.wav", 1.0, "PlayerPlay");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

// Opened with a format, the worker converts: the samples are those of the adaptor applied to the
// decoder sought to the start, the same at both seeks.
TEST_F(TrackDecoder, ConvertsToTheAskedFormatOnTheReadAhead) {
  for (double start : {0.0, 0.75}) {
    SCOPED_TRACE(start);
    auto src = open_track_decoder(path_, start, "PlayerPlay", audio::DeviceFormat{2, 48000});
    ASSERT_TRUE(src) << src.error();
    EXPECT_EQ(src->channels(), 2);
    EXPECT_EQ(src->sample_rate(), 48000u);
    auto decoder = audio::open_audio_decoder(path_);
    ASSERT_TRUE(decoder);
    // The seek comes before the adaptor is built, so the resampler begins with no earlier audio in
    // it. Resampling first and skipping afterwards would give different samples near the start.
    ASSERT_TRUE(decoder->seek(audio::seconds_to_duration(start)));
    auto direct = audio::adapt_format(audio::make_source(std::move(*decoder)), 2, 48000);
    ASSERT_TRUE(direct);
    const auto want = test::drain(*direct);
    // Guards against both sides being short in the same way: from 0.75 s, 55125 source frames
    // become 60000 frames, or 120000 samples.
    EXPECT_EQ(want.size(), static_cast<std::size_t>((2.0 - start) * 48000) * 2);
    EXPECT_EQ(test::drain_prefetched(*src), want);
  }
}

// A decoder whose own seek fails: the file is opened again and decoded up to the start.
struct NoSeek {
  audio::Decoder d;
  std::optional<std::int16_t> next() { return d.next(); }
  std::size_t read(std::span<std::int16_t> out) { return d.read(out); }
  std::uint16_t channels() const { return d.channels(); }
  std::uint32_t sample_rate() const { return d.sample_rate(); }
  std::optional<audio::Duration> total_duration() const { return d.total_duration(); }
};

TEST_F(TrackDecoder, FallsBackToDecodingUpToTheStart) {
  int opens = 0;
  auto opener = [&](const std::filesystem::path& p) -> std::expected<audio::AudioSource, std::string> {
    ++opens;
    auto d = audio::open_audio_decoder(p);
    if (!d) return std::unexpected(d.error());
    return audio::make_source(NoSeek{std::move(*d)});
  };
  // These cover an exact frame (0.5 s is 22050), a fraction that rounds up to frame 1, and a start
  // past the end, where everything is skipped.
  for (double start : {0.5, 0.0000001, 9.0}) {
    SCOPED_TRACE(start);
    opens = 0;
    auto src = open_track_decoder(path_, start, "PlayerSeek#1", opener);
    ASSERT_TRUE(src) << src.error();
    // One open for the refused seek and one for a fresh decoder that reads from the beginning.
    EXPECT_EQ(opens, 2);
    auto first = std::min(static_cast<std::size_t>(std::ceil(start * kRate)), signal_.size() / 2);
    std::vector<std::int16_t> want(signal_.begin() + static_cast<std::ptrdiff_t>(first * 2), signal_.end());
    EXPECT_EQ(test::drain_prefetched(*src), want);
    ASSERT_TRUE(src->total_duration());
    // Unlike after a native seek, the source reports only what remains. Whole frames are turned
    // into nanoseconds and truncated, so skipping one frame takes off 22675 ns.
    auto skipped = audio::Duration(static_cast<std::int64_t>(first * 1'000'000'000ull / kRate));
    EXPECT_EQ(*src->total_duration(), std::chrono::seconds(2) - skipped);
  }
}

}  // namespace
