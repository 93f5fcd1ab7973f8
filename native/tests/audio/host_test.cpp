// The PulseAudio host against the suite's own server (tools/test-audio-server).
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>

#include <fmt/format.h>

#include "platform/audio/host.hpp"
#include "support.hpp"

using namespace moravel;
using namespace moravel::audio;

namespace {

void expect_agrees(const DeviceList& ours, std::vector<test::PactlDevice> theirs, const std::string& default_name) {
  std::erase_if(theirs, [](const test::PactlDevice& d) { return d.monitor; });
  ASSERT_EQ(ours.devices.size(), theirs.size());
  for (std::size_t i = 0; i < theirs.size(); ++i) {
    SCOPED_TRACE(theirs[i].name);
    EXPECT_EQ(ours.devices[i].id, theirs[i].name);
    EXPECT_EQ(ours.devices[i].name, theirs[i].description);
    ASSERT_TRUE(ours.devices[i].format);
    EXPECT_EQ(ours.devices[i].format->channels, theirs[i].channels);
    EXPECT_EQ(ours.devices[i].format->sample_rate, static_cast<std::uint32_t>(theirs[i].rate));
  }
  EXPECT_EQ(ours.default_id, default_name);
}

TEST(AudioHost, DeviceListsAgreeWithPactl) {
  auto outputs = list_output_devices();
  ASSERT_TRUE(outputs) << outputs.error();
  expect_agrees(*outputs, test::pactl_devices("sinks"), test::pactl_default("Sink"));
  auto inputs = list_input_devices();
  ASSERT_TRUE(inputs) << inputs.error();
  expect_agrees(*inputs, test::pactl_devices("sources"), test::pactl_default("Source"));
  // The server's own set-up, as its script documents it.
  EXPECT_EQ(outputs->default_id, "moravel_out");
  EXPECT_EQ(outputs->devices.at(1).name, "Moravel 44.1 kHz 输出");
  EXPECT_EQ(outputs->devices.at(1).format->sample_rate, 44100u);
  EXPECT_EQ(inputs->devices.size(), 2u);
  EXPECT_EQ(inputs->devices.at(0).format->channels, 1);
}

TEST(AudioHost, StreamsOpenInTheDeviceFormat) {
  struct Case {
    std::string device;
    DeviceFormat format;
  };
  for (const auto& c : {Case{"moravel_out", {2, 48000}}, Case{"moravel_44k", {2, 44100}}}) {
    auto s = open_output_device(c.device);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->device_id(), c.device);
    EXPECT_EQ(s->format(), c.format);
  }
  auto def = open_default_output();
  ASSERT_TRUE(def) << def.error();
  EXPECT_EQ(def->device_id(), "moravel_out");

  auto def_device = default_output_device();
  ASSERT_TRUE(def_device && *def_device);
  EXPECT_EQ((*def_device)->id, "moravel_out");
  EXPECT_EQ((*def_device)->format, (DeviceFormat{2, 48000}));

  auto missing = open_output_device("no_such_sink");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such entity");
}

// A device that never pulls: the stream opens, its sink's sources stay untouched.
TEST(AudioHost, StalledDeviceOpensButIsNeverPulled) {
  auto s = open_output_device("moravel_stalled");
  ASSERT_TRUE(s) << s.error();
  auto sink = create_sink(*s);
  ASSERT_TRUE(sink);
  test::VectorSource src{std::vector<std::int16_t>(48000 * 2, 1000), 2, 48000};
  auto pulls = src.pulls;
  ASSERT_TRUE(sink->append(make_source(std::move(src))));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(pulls->load(), 0u);
}

// A server that accepts the connection and never answers must not hold the caller.
TEST(AudioHost, SilentServerTimesOut) {
  auto socket_path = test::temp_root() / "silent.sock";
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  std::string saved = std::getenv("PULSE_SERVER") ? std::getenv("PULSE_SERVER") : "";
  ::setenv("PULSE_SERVER", ("unix:" + socket_path.string()).c_str(), 1);

  auto t0 = std::chrono::steady_clock::now();
  auto listed = list_output_devices();
  auto opened = open_output_device("moravel_out");
  auto elapsed = std::chrono::steady_clock::now() - t0;

  ::setenv("PULSE_SERVER", saved.c_str(), 1);
  ::close(fd);
  EXPECT_FALSE(listed);
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().find("超时"), std::string::npos) << opened.error();
  EXPECT_LT(elapsed, std::chrono::seconds(10));
}

// Whether this process's one playback stream is corked, as the server reports it; none while the
// server lists no stream of this process.
std::optional<bool> our_stream_corked() {
  std::istringstream in(test::run("LC_ALL=C pactl list sink-inputs"));
  const std::string pid = fmt::format("application.process.id = \"{}\"", ::getpid());
  std::optional<bool> corked, ours;
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("Sink Input #")) corked.reset();
    else if (line == "\tCorked: yes" || line == "\tCorked: no") corked = line.ends_with("yes");
    else if (line.find(pid) != std::string::npos) ours = corked;
  }
  return ours;
}

// A stream none of whose sinks pulls (paused, or nothing queued) is corked at the server after a
// while, so that a paused song does not wake the render thread to render silence; it asks for
// audio again as soon as a sink plays or gets a source, and stays uncorked while one pulls.
TEST(AudioHost, QuietStreamIsCorkedUntilASinkPlaysOrGetsASource) {
  for (bool by_play : {true, false}) {
    SCOPED_TRACE(by_play ? "a paused sink plays" : "an empty sink gets a source");
    auto stream = open_output_device("moravel_unheard", Underrun::keep_time);
    ASSERT_TRUE(stream) << stream.error();
    auto sink = create_sink(*stream);
    ASSERT_TRUE(sink);
    test::VectorSource src{std::vector<std::int16_t>(48000 * 2 * 4, 1000), 2, 48000};
    auto pulls = src.pulls;
    if (by_play) {
      sink->pause();
      ASSERT_TRUE(sink->append(make_source(std::move(src))));
    }
    ASSERT_TRUE(test::eventually([] { return our_stream_corked() == true; })) << "never corked";
    EXPECT_EQ(pulls->load(), 0u);

    if (by_play) sink->play();
    else ASSERT_TRUE(sink->append(make_source(std::move(src))));
    // Playing on past the quiet time (2 s of the device's) without being corked again.
    ASSERT_TRUE(test::eventually([&] { return pulls->load() > 48000u * 2 * 5 / 2; })) << pulls->load();
    EXPECT_EQ(our_stream_corked(), std::optional<bool>(false));
  }
}

}  // namespace

// The render thread stalls once for a second (a busy machine, a page fault) and the device runs
// dry meanwhile. A stream that keeps the device's clock is then asked for the whole second at
// once, so its sources stay at the device's time; one that resumes stays a second behind it.
// The null sink's clock is the system's monotonic clock, against which the test judges.
TEST(AudioHost, StreamThatKeepsTimeCatchesUpWithTheDeviceAfterAStall) {
  struct StallingSource {
    std::shared_ptr<std::atomic<std::uint64_t>> samples = std::make_shared<std::atomic<std::uint64_t>>(0);
    // 1: stall at the next sample; 2: stalled once, and running again.
    std::shared_ptr<std::atomic<int>> stall = std::make_shared<std::atomic<int>>(0);
    std::optional<std::int16_t> next() {
      if (stall->load(std::memory_order_relaxed) == 1) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        stall->store(2);
      }
      samples->fetch_add(1, std::memory_order_relaxed);
      return std::int16_t{0};
    }
    std::uint16_t channels() const { return 2; }
    std::uint32_t sample_rate() const { return 48000; }
    std::optional<Duration> total_duration() const { return std::nullopt; }
  };
  using Clock = std::chrono::steady_clock;
  for (Underrun underrun : {Underrun::resume, Underrun::keep_time}) {
    SCOPED_TRACE(underrun == Underrun::keep_time ? "keep_time" : "resume");
    auto stream = open_output_device("moravel_unheard", underrun);
    ASSERT_TRUE(stream) << stream.error();
    auto sink = create_sink(*stream);
    ASSERT_TRUE(sink);
    StallingSource source;
    auto samples = source.samples;
    auto stall = source.stall;
    ASSERT_TRUE(sink->append(make_source(std::move(source))));
    ASSERT_TRUE(test::eventually([&] { return samples->load() > 48000; }));  // running
    // Seconds the stream's pulls are behind the device's clock since the reference.
    const std::uint64_t s0 = samples->load();
    const auto t0 = Clock::now();
    const auto behind = [&] {
      const double pulled = static_cast<double>(samples->load() - s0) / (2 * 48000);
      return std::chrono::duration<double>(Clock::now() - t0).count() - pulled;
    };
    stall->store(1);
    ASSERT_TRUE(test::eventually([&] { return stall->load() == 2; }));
    if (underrun == Underrun::keep_time) {
      // Within a few buffers of the device's time once the render thread runs again.
      EXPECT_TRUE(test::eventually([&] { return behind() < 0.3; })) << behind();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      EXPECT_GT(behind(), 0.7);
    }
  }
}
