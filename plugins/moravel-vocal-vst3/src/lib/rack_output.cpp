/*
 * Runs one plug-in instance through its host callbacks and mixes the rack audio into the host's
 * buffers. initialize sizes the scratch lists and tries for the claim. process fills them from
 * read_rack_audio when the instance owns the claim and with zeros otherwise, adds the tone to
 * silent parts and passes them to mix_into_host. Instances meet in PluginSharedState, whose
 * live_instances tells drop whether others remain. initialize has to come before process, since
 * the scratch size sets how much is rendered at a time.
 */
#include "rack_output.hpp"

#include "clamped_sum.hpp"
#include "plugin_log.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace moravel::plugin {

namespace {

constexpr std::size_t initial_scratch = 4096;
constexpr std::uint32_t min_block = 64;
constexpr std::uint32_t claim_retry_period = 64;

// Rounds to the nearest whole rate, 44099.6 to 44100. The bounds are tested first because
// converting an out-of-range value is not defined, and the result is at least 1, so it can serve
// as a divisor.
std::uint32_t rate_to_u32(double rate) {
  if (!(rate > 1.0)) return 1;  // NaN and anything below one
  if (rate >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(std::llround(rate));
}

}  // namespace

RackOutputPlugin::RackOutputPlugin(PluginSharedState& shared_state) : shared(&shared_state) {
  // Reserved only: the size stays 0 until initialize, and process takes that as never initialised.
  left.reserve(initial_scratch);
  right.reserve(initial_scratch);
}

bool initialize(RackOutputPlugin& plugin, AudioLayout layout, BufferConfig config) {
  PluginSharedState& state = *plugin.shared;
  plugin.sample_rate = rate_to_u32(config.sample_rate);
  // A host that announces 0 or a very small block still gets 64 samples of scratch.
  const std::uint32_t max_block = std::max(config.max_block_size, min_block);
  plugin.left.assign(max_block, 0.0f);
  plugin.right.assign(max_block, 0.0f);
  // A repeated call must not count the instance again, because drop takes it off only once.
  if (!plugin.initialised) {
    plugin.initialised = true;
    state.live_instances.fetch_add(1);
  }
  // A refused claim leaves the flag false, and process goes on trying.
  if (!plugin.owns_claim && claim_shared_memory(state)) plugin.owns_claim = true;
  plugin_log(state.variant,
             fmt::format("initialize version={} log={} sample_rate={} max_block={} input_channels={} "
                         "output_channels={} owns_claim={}",
                         plugin_version, plugin_log_path(state.variant).string(), plugin.sample_rate,
                         max_block, layout.main_input_channels, layout.main_output_channels,
                         plugin.owns_claim));
  return true;
}

void reset(RackOutputPlugin& plugin) {
  PluginSharedState& state = *plugin.shared;
  state.resets_requested.fetch_add(1);  // logged by the reconnect thread
  // Only the owner's reset touches the streams it feeds from.
  if (plugin.owns_claim) request_stream_reset(state);
}

void add_keep_alive_tone(std::span<float> left, std::span<float> right, float& phase,
                         std::uint32_t sample_rate) {
  // At 48000 Hz the step is about 0.1305 radians, some 48 samples to a cycle. A rate of 0 is taken
  // as 1 to avoid dividing by zero.
  const float step = keep_alive_phase_step / static_cast<float>(std::max<std::uint32_t>(sample_rate, 1));
  const std::size_t n = std::min(left.size(), right.size());
  for (std::size_t i = 0; i < n; ++i) {
    const float v = std::sin(phase) * keep_alive_amplitude;
    left[i] += v;
    right[i] += v;
    phase += step;
    // Above 997 Hz the step is less than 2π, so one subtraction brings the phase back. Left to
    // grow, a float would lose the precision of the small steps.
    if (phase > two_pi) phase -= two_pi;
  }
}

void mix_into_host(std::span<const float> left, std::span<const float> right,
                   std::span<const float* const> inputs, std::span<float* const> outputs,
                   std::size_t offset) {
  const std::size_t n = std::min(left.size(), right.size());
  if (outputs.empty()) return;
  // Whole blocks per channel: the input pointers are looked up once, and a missing input adds 0.
  const auto input = [&](std::size_t channel) -> const float* {
    return channel < inputs.size() && inputs[channel] != nullptr ? inputs[channel] + offset : nullptr;
  };
  if (outputs.size() == 1) {
    float* out = outputs[0] + offset;
    const float* in = input(0);
    for (std::size_t i = 0; i < n; ++i) {
      // The mean of both sides plus the input: 0.8 and 0.4 give 0.6, and with an input of 0.5 the
      // 1.1 is clamped to 1.
      out[i] = std::clamp((left[i] + right[i]) * 0.5f + (in != nullptr ? in[i] : 0.0f), -1.0f, 1.0f);
    }
    return;
  }
  add_clamped(outputs[0] + offset, left.data(), input(0), n);
  add_clamped(outputs[1] + offset, right.data(), input(1), n);
  // Further channels keep their input (copied when the host gave separate buffers).
  for (std::size_t c = 2; c < outputs.size(); ++c) {
    const float* in = input(c);
    float* out = outputs[c] + offset;
    if (in == nullptr) std::fill_n(out, n, 0.0f);
    else if (in != out) std::copy_n(in, n, out);
  }
}

ProcessStatus process(RackOutputPlugin& plugin, std::span<const float* const> inputs,
                      std::span<float* const> outputs, std::uint32_t frames) {
  if (frames == 0) return ProcessStatus::normal;
  PluginSharedState& state = *plugin.shared;
  state.process_calls.fetch_add(1, std::memory_order_relaxed);

  ++plugin.process_calls_local;
  if (!plugin.owns_claim) {
    const std::uint32_t c = plugin.unclaimed_calls++;
    // Retried on the 1st, 64th, 128th … call without the claim; the reconnect thread opens.
    if ((c == 0 || (c + 1) % claim_retry_period == 0) && claim_on_audio_thread(state)) {
      plugin.owns_claim = true;
    }
  }

  // The scratch lists are sized in initialize: a longer host block is done in parts, so the
  // audio thread never allocates.
  const std::size_t part = std::min({plugin.left.size(), plugin.right.size(), max_read_frames});
  if (part == 0) return ProcessStatus::keep_alive;  // never initialised: nothing to write with
  const std::uint32_t rate = std::max<std::uint32_t>(plugin.sample_rate, 1);
  // If part is 512, a block of 1200 frames is done as 512, 512 and 176. The tone's phase carries
  // over between parts, so it has no jump at the seams.
  for (std::size_t offset = 0; offset < frames; offset += part) {
    const std::size_t n = std::min<std::size_t>(part, frames - offset);
    std::span<float> left(plugin.left.data(), n), right(plugin.right.data(), n);
    std::uint64_t produced = 0;
    if (plugin.owns_claim) {
      produced = read_rack_audio(state, rate, left, right);  // zeroes what it does not fill
    } else {
      std::fill(left.begin(), left.end(), 0.0f);
      std::fill(right.begin(), right.end(), 0.0f);
    }
    const auto audible = [](float v) { return std::fabs(v) > keep_alive_silence; };
    // Frames that were read but hold nothing above the threshold count as silent too. One audible
    // sample on either side is enough to leave the tone out.
    const bool silent = produced == 0 || (std::none_of(left.begin(), left.end(), audible) &&
                                          std::none_of(right.begin(), right.end(), audible));
    if (silent) add_keep_alive_tone(left, right, plugin.tone_phase, rate);
    mix_into_host(left, right, inputs, outputs, offset);
  }
  return ProcessStatus::keep_alive;
}

// Only logs: the claim, the rings and the instance count stay as they are until drop.
void deactivate(RackOutputPlugin& plugin) {
  plugin_log(plugin.shared->variant,
             fmt::format("deactivate process_calls_local={} owns_claim={} claimed={}",
                         plugin.process_calls_local, plugin.owns_claim, plugin.shared->claimed.load()));
}

void drop(RackOutputPlugin& plugin) {
  PluginSharedState& state = *plugin.shared;
  plugin_log(state.variant, fmt::format("drop process_calls_local={} owns_claim={} claimed={}",
                                        plugin.process_calls_local, plugin.owns_claim,
                                        state.claimed.load()));
  // Noted before the flag is cleared, so a second drop would not lower the count again.
  const bool counted = plugin.initialised;
  plugin.initialised = false;
  // fetch_sub returns the count before the subtraction: with two instances it gives 2, and 1
  // remains. An instance that was never counted only reads the number.
  const std::uint32_t remaining =
      counted ? state.live_instances.fetch_sub(1) - 1 : state.live_instances.load();
  if (plugin.owns_claim) {
    // This also stops the reconnect thread, so it has to come before the restart below, which
    // would otherwise be undone.
    plugin_close(state);
    plugin.owns_claim = false;
    // Instances still alive may take the claim from their audio thread: keep a thread to serve it.
    if (remaining > 0) start_reconnect_thread(state);
  } else if (counted && remaining == 0) {
    stop_reconnect_thread(state);  // the last instance: nobody is left to claim
  }
  plugin.left = {};
  plugin.right = {};
}

}  // namespace moravel::plugin
