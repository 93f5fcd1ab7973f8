// One instance of the rack plug-in as the host sees it: the wrapper creates one per inserted
// plug-in and calls these callbacks. All instances of a build share one PluginSharedState; the
// instance that owns the process-wide claim adds the rack audio to the host's buffer, the others
// pass their input through with the keep-alive tone.
#pragma once

#include "rack_state.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace moravel::plugin {

struct AudioLayout {
  std::uint32_t main_input_channels = 2;  // 0 when the plug-in runs as a source
  std::uint32_t main_output_channels = 2;
};

struct BufferConfig {
  double sample_rate = 48000.0;
  std::uint32_t max_block_size = 512;
};

enum class ProcessStatus {
  normal,      // an empty block
  keep_alive,  // processing goes on while the input is silent
};

// Keep-alive tone: 997 Hz at 1e-6, added to blocks that would be silent so that hosts keep the
// track alive. Samples within this magnitude count as silent.
inline constexpr float keep_alive_amplitude = 0.000001f;
inline constexpr float keep_alive_phase_step = 6264.336f;  // 2π × 997, per sample at 1 Hz
inline constexpr float keep_alive_silence = 0.000002f;
inline constexpr float two_pi = 6.2831855f;

struct RackOutputPlugin {
  explicit RackOutputPlugin(PluginSharedState& shared_state);

  PluginSharedState* shared;
  std::vector<float> left;   // scratch: this block's ring audio
  std::vector<float> right;
  std::uint32_t process_calls_local = 0;  // this instance's non-empty process calls (wrapping)
  std::uint32_t unclaimed_calls = 0;      // those made without the claim: the claim's retry count
  std::uint32_t sample_rate = 48000;
  float tone_phase = 0.0f;
  bool owns_claim = false;
  bool initialised = false;  // counted in the shared live_instances
};

// Host thread: takes the sample rate and block size, claims the shared memory unless the
// instance owns it already, logs. Always true.
bool initialize(RackOutputPlugin& plugin, AudioLayout layout, BufferConfig config);
// Any thread, the audio thread included: the owner's streams start afresh at the next block.
void reset(RackOutputPlugin& plugin);
// Audio thread. inputs[c] may be null (no input) or the same buffer as outputs[c] (in place).
ProcessStatus process(RackOutputPlugin& plugin, std::span<const float* const> inputs,
                      std::span<float* const> outputs, std::uint32_t frames);
void deactivate(RackOutputPlugin& plugin);
// Host thread, when the host destroys the instance. Only the owner closes the shared connection.
void drop(RackOutputPlugin& plugin);

// Adds the keep-alive tone to both lists, advancing phase (radians, kept within 2π).
void add_keep_alive_tone(std::span<float> left, std::span<float> right, float& phase,
                         std::uint32_t sample_rate);

// Adds left/right into the host's channels: none → nothing; one → (left + right) / 2; two or
// more → channel 0 and 1, further channels keep their input. Every sample clamped to [-1, 1].
void mix_into_host(std::span<const float> left, std::span<const float> right,
                   std::span<const float* const> inputs, std::span<float* const> outputs,
                   std::size_t offset);

}  // namespace moravel::plugin
