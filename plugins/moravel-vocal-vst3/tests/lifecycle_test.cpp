// The instance callbacks on the plug-in's own code, in this process and without a player: the
// keep-alive tone, mixing into the host's channels, empty blocks, the claim between instances.
#include "plugin_test_support.hpp"

#include "lib/clamped_sum.hpp"
#include "lib/rack_output.hpp"

#include <algorithm>
#include <bit>
#include <fstream>
#include <limits>
#include <sstream>

namespace moravel::testing {
namespace {

using plugin::AudioLayout;
using plugin::BufferConfig;
using plugin::PluginSharedState;
using plugin::ProcessStatus;
using plugin::RackOutputPlugin;

class InstanceLifecycle : public PluginTest {};

// One stereo block, in place: the buffers hold the input and receive the output.
struct StereoBlock {
  std::vector<float> left, right;
  StereoBlock(std::size_t n, float value) : left(n, value), right(n, value) {}
  std::array<float*, 2> channels() { return {left.data(), right.data()}; }
};

ProcessStatus run(RackOutputPlugin& p, StereoBlock& b) {
  auto ch = b.channels();
  const float* in[] = {ch[0], ch[1]};
  return plugin::process(p, in, ch, static_cast<std::uint32_t>(b.left.size()));
}

TEST_F(InstanceLifecycle, WithoutAPlayerTheOwnerOutputsItsInputAndTheKeepAliveToneOnly) {
  PluginSharedState state(plugin::accompaniment_build);
  RackOutputPlugin p(state);
  ASSERT_TRUE(plugin::initialize(p, AudioLayout{}, BufferConfig{48000.0, 512}));
  EXPECT_TRUE(p.owns_claim);

  // An empty block: normal status, nothing counted.
  float* none[] = {nullptr, nullptr};
  EXPECT_EQ(plugin::process(p, {}, none, 0), ProcessStatus::normal);
  EXPECT_EQ(state.process_calls.load(), 0u);

  // 1 s of silence in: a 997 Hz tone at 1e-6 out, its phase continuing across blocks.
  std::vector<float> out;
  for (int i = 0; i < 94; ++i) {
    StereoBlock b(512, 0.0f);
    EXPECT_EQ(run(p, b), ProcessStatus::keep_alive);
    EXPECT_EQ(b.left, b.right);
    out.insert(out.end(), b.left.begin(), b.left.end());
  }
  EXPECT_EQ(state.process_calls.load(), 94u);
  EXPECT_LE(peak(out), 1.0e-6f);
  EXPECT_NEAR(tone_amplitude(out, 997.0, 48000.0), 1.0e-6, 0.02e-6);

  // A signal in: passed through, the tone added on top.
  StereoBlock loud(512, 0.25f);
  run(p, loud);
  for (float v : loud.left) EXPECT_NEAR(v, 0.25f, 1.05e-6f);  // the tone, plus rounding at 0.25
  plugin::drop(p);
  EXPECT_FALSE(state.instance_active.load());
}

TEST(InstanceMixing, RingAudioReachesMonoStereoAndWiderHostsClamped) {
  const std::vector<float> left{0.5f, 0.9f, -0.9f}, right{0.1f, 0.9f, -0.9f};
  const std::vector<float> in0{0.0f, 0.5f, -0.5f}, in1{0.25f, 0.5f, -0.5f}, in2{0.7f, 0.7f, 0.7f};

  // stereo, separate buffers: each side added to its input, clamped to [-1, 1]
  std::vector<float> o0(3), o1(3), o2(3, 9.0f);
  const float* ins[] = {in0.data(), in1.data(), in2.data()};
  float* outs[] = {o0.data(), o1.data(), o2.data()};
  plugin::mix_into_host(left, right, ins, outs, 0);
  EXPECT_EQ(o0, (std::vector<float>{0.5f, 1.0f, -1.0f}));
  EXPECT_EQ(o1, (std::vector<float>{0.35f, 1.0f, -1.0f}));
  EXPECT_EQ(o2, in2) << "a third channel keeps its input";

  // mono: the mean of both sides added
  std::vector<float> mono(in0);
  float* mono_out[] = {mono.data()};
  const float* mono_in[] = {mono.data()};
  plugin::mix_into_host(left, right, mono_in, mono_out, 0);
  EXPECT_FLOAT_EQ(mono[0], 0.3f);
  EXPECT_FLOAT_EQ(mono[1], 1.0f);
  EXPECT_FLOAT_EQ(mono[2], -1.0f);

  // no input (the plug-in as a source): the ring audio alone; no channel: nothing at all
  std::vector<float> s0(3, 9.0f), s1(3, 9.0f);
  float* src[] = {s0.data(), s1.data()};
  plugin::mix_into_host(left, right, {}, src, 0);
  EXPECT_EQ(s0, left);
  EXPECT_EQ(s1, right);
  plugin::mix_into_host(left, right, {}, {}, 0);
}

// The clamped sums work four samples a step: every kind of value, over a length with a tail, in
// place on either operand and without a second one, gives std::clamp's result bit for bit.
TEST(InstanceMixing, ClampedSumsAreStdClampForEveryValue) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> a{-3.0f, -1.0000001f, -1.0f, -0.5f, -0.0f, 0.0f,  0.3f, 0.9999999f,
                             1.0f,  1.5f,        inf,   -inf,  nan,   1e-45f, 0.75f};
  const std::vector<float> b{0.5f, 0.0f, -0.25f, -0.6f, -0.0f, 0.0f, 0.8f, 1e-7f,
                             -2.0f, nan, -inf, 0.5f, 0.0f, -1e-45f, 0.5f};
  const auto bits = [](const std::vector<float>& v) {
    std::vector<std::uint32_t> out;
    for (float x : v) out.push_back(std::bit_cast<std::uint32_t>(x));
    return out;
  };
  std::vector<float> sum, alone;
  for (std::size_t i = 0; i < a.size(); ++i) {
    sum.push_back(std::clamp(a[i] + b[i], -1.0f, 1.0f));
    alone.push_back(std::clamp(a[i], -1.0f, 1.0f));
  }
  std::vector<float> out(a.size(), 9.0f);
  plugin::add_clamped(out.data(), a.data(), b.data(), a.size());
  EXPECT_EQ(bits(out), bits(sum));
  plugin::add_clamped(out.data(), a.data(), nullptr, a.size());
  EXPECT_EQ(bits(out), bits(alone));
  std::vector<float> on_a(a), on_b(b);
  plugin::add_clamped(on_a.data(), on_a.data(), b.data(), a.size());
  plugin::add_clamped(on_b.data(), a.data(), on_b.data(), a.size());
  EXPECT_EQ(bits(on_a), bits(sum));
  EXPECT_EQ(bits(on_b), bits(sum));
}

TEST_F(InstanceLifecycle, SecondInstanceRetriesTheClaimOnIts1st64thAnd128thCall) {
  PluginSharedState state(plugin::vocal_build);
  RackOutputPlugin first(state), second(state);
  plugin::initialize(first, AudioLayout{}, BufferConfig{48000.0, 256});
  plugin::initialize(second, AudioLayout{0, 2}, BufferConfig{48000.0, 256});
  ASSERT_TRUE(first.owns_claim);
  ASSERT_FALSE(second.owns_claim);

  StereoBlock b(256, 0.0f);
  run(second, b);  // 1st call: retried, refused
  EXPECT_FALSE(second.owns_claim);
  plugin::drop(first);  // the owner goes: the claim is free
  ASSERT_FALSE(state.instance_active.load());
  for (int call = 2; call < 64; ++call) {
    run(second, b);
    ASSERT_FALSE(second.owns_claim) << "call " << call;
  }
  run(second, b);  // 64th
  EXPECT_TRUE(second.owns_claim);
  EXPECT_TRUE(state.instance_active.load());
  EXPECT_EQ(second.unclaimed_calls, 64u);
  EXPECT_EQ(second.process_calls_local, 64u);
  plugin::drop(second);
  EXPECT_FALSE(state.instance_active.load());
  EXPECT_FALSE(state.reconnect_thread.has_value());
}

TEST_F(InstanceLifecycle, LifecycleLinesReachTheBuildsLog) {
  {
    PluginSharedState state(plugin::accompaniment_build);
    RackOutputPlugin p(state);
    plugin::initialize(p, AudioLayout{0, 2}, BufferConfig{44100.4, 32});
    plugin::reset(p);
    // The owner's own blocks count in its closing lines (an empty block does not).
    for (int i = 0; i < 5; ++i) {
      StereoBlock b(32, 0.0f);
      run(p, b);
    }
    float* none[] = {nullptr, nullptr};
    plugin::process(p, {}, none, 0);
    plugin::deactivate(p);
    plugin::drop(p);
  }
  std::ifstream in(data_home / "Moravel" / "logs" / "MoravelAccomp-vst3.log");
  std::stringstream text;
  text << in.rdbuf();
  const std::string log = text.str();
  const std::string path = (data_home / "Moravel" / "logs" / "MoravelAccomp-vst3.log").string();
  const std::string ring = "[Local\\MoravelAccompRing] ";
  const std::vector<std::string> lines{
      "reconnect thread started",
      "initialize version=0.1.19 log=" + path +
          " sample_rate=44100 max_block=64 input_channels=0 output_channels=2 owns_claim=true",
      "reset",
      "deactivate process_calls_local=5 owns_claim=true claimed=false",
      "drop process_calls_local=5 owns_claim=true claimed=false",
      "plugin_close begin",
      "reconnect thread stopped",
      "plugin_close end",
  };
  for (const std::string& line : lines) {
    const std::string expected = ring + line + "\n";
    EXPECT_NE(log.find(expected), std::string::npos) << expected << "in\n" << log;
  }
}

}  // namespace
}  // namespace moravel::testing
