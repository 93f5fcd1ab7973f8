// The drift-corrected stream reader: ring frames at the ring's rate in, host blocks out.
#include "moravel_vocal_ipc/reader.hpp"

#include "detail.hpp"

#include <algorithm>
#include <cmath>

namespace moravel {

namespace {

constexpr std::uint64_t fade_steps = 96;
constexpr std::uint64_t hold_steps = 48;
constexpr std::uint32_t reprime_after_blocks = 8;
constexpr double dead_band = 0.08;
constexpr double loop_gain = 0.005;
constexpr double smoothing = 0.05;
constexpr double min_rate = 0.995;
constexpr double max_rate = 1.005;

double clamp_rate(double rate) { return std::min(std::max(rate, min_rate), max_rate); }

// Whole frames below x (x >= 0): truncation is the floor there, without a libm call per sample.
std::uint64_t floor_frames(double x) { return detail::saturating_u64(x); }

void bump(std::atomic<std::uint64_t>& counter) { counter.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

RingStreamReader::RingStreamReader() : pending(pending_capacity_frames * 2, 0.0f) {}

void RingStreamReader::soft_reset() {
  pending_head = 0;
  pending_tail = 0;
  position = 0.0;
  hold_counter = 0;
  fade_counter = 0;
  std::fill(std::begin(last_frame), std::end(last_frame), 0.0f);
  std::fill(std::begin(fade_from), std::end(fade_from), 0.0f);
  std::fill(std::begin(last_output), std::end(last_output), 0.0f);
  heavy_underrun_streak = 0;
  has_last_frame = false;
  hold_done = false;
  fade_pending = true;
  priming = true;
  rate = 1.0;
}

std::uint64_t RingStreamReader::backlog() const {
  double m = static_cast<double>(pending_frames());
  double p = std::max(position, 0.0);
  return p < m ? floor_frames(m - p) : 0;
}

std::uint64_t RingStreamReader::read_into_pending(RingReader& ring, std::uint64_t frames) {
  // Bounded by the storage reserved at construction, so that a read never allocates; frames
  // left out stay in the ring for the next read.
  std::uint64_t room = pending_capacity_frames - pending_frames();
  frames = std::min({frames, room, static_cast<std::uint64_t>(scratch_frames)});
  if (frames == 0) return 0;
  if (pending_tail + frames > pending_capacity_frames) {
    // The window reached the end of the storage: back to its front (rare: every few seconds).
    std::copy(pending.begin() + static_cast<std::ptrdiff_t>(2 * pending_head),
              pending.begin() + static_cast<std::ptrdiff_t>(2 * pending_tail), pending.begin());
    pending_tail -= pending_head;
    pending_head = 0;
  }
  ReadResult r = ring.read(std::span<float>(pending.data() + 2 * pending_tail, frames * 2));
  if (r.overrun) {
    skipped_old = detail::saturating_add(skipped_old, 1);
    skipped_frames = detail::saturating_add(skipped_frames, r.frames_skipped);
  }
  pending_tail += r.frames_read;
  return r.frames_read;
}

void RingStreamReader::compact() {
  std::uint64_t j = floor_frames(std::max(position, 0.0));
  if (j <= 1) return;
  std::uint64_t drop = j - 1;
  if (drop < pending_frames()) {
    pending_head += drop;
    position -= static_cast<double>(drop);
    if (position < 0.0) position = 0.0;
  } else if (pending_frames() >= 2) {
    pending_head = pending_tail - 1;
    position = 0.0;
  }
  if (pending_head == pending_tail) pending_head = pending_tail = 0;
}

bool RingStreamReader::pull_sample(RingReader& ring, double advance, std::size_t i, float& left_out,
                                   float& right_out) {
  // Refill when the interpolation would run past the queued frames.
  std::uint64_t j = floor_frames(std::max(position, 0.0));
  std::uint64_t m = pending_frames();
  while (j + 1 >= m) {
    std::uint64_t k = std::max<std::uint64_t>(32, j + 5 > m ? j + 5 - m : 0);
    k = std::min<std::uint64_t>(k, scratch_frames);
    if (read_into_pending(ring, k) == 0) break;
    m = pending_frames();
    if (j + 1 < m) break;
  }

  j = floor_frames(std::max(position, 0.0));
  m = pending_frames();
  float out[2];
  bool carried = false;
  if (j < m) {
    float frame[2];
    if (m == 1) {
      frame[0] = pending_frame(0)[0];
      frame[1] = pending_frame(0)[1];
    } else {
      std::uint64_t i0 = std::min(j, m - 1);
      std::uint64_t i1 = std::min(i0 + 1, m - 1);
      auto u = static_cast<float>(std::min(std::max(position - static_cast<double>(i0), 0.0), 1.0));
      for (int ch = 0; ch < 2; ++ch) {
        frame[ch] = (1.0f - u) * pending_frame(i0)[ch] + u * pending_frame(i1)[ch];
      }
    }
    std::uint64_t k;
    if (fade_pending) {
      fade_from[0] = last_output[0];
      fade_from[1] = last_output[1];
      fade_pending = false;
      k = fade_steps;
    } else {
      k = fade_counter;
    }
    if (k > 0) {
      float v = 1.0f - static_cast<float>(k) / static_cast<float>(fade_steps);
      fade_counter = k - 1;
      for (int ch = 0; ch < 2; ++ch) out[ch] = v * frame[ch] + (1.0f - v) * fade_from[ch];
    } else {
      out[0] = frame[0];
      out[1] = frame[1];
    }
    last_frame[0] = frame[0];
    last_frame[1] = frame[1];
    has_last_frame = true;
    hold_done = false;
    hold_counter = 0;
    position += advance;
    if (i % 256 == 255) compact();
    carried = true;
  } else {
    bump(stream_counters().underrun_host_frames);
    float gain = 0.0f;
    if (has_last_frame && !hold_done) {
      std::uint64_t k = hold_counter;
      if (k == 0) {
        gain = 1.0f;
        hold_counter = hold_steps - 1;
      } else {
        gain = static_cast<float>(k) / static_cast<float>(hold_steps);
        hold_counter = k - 1;
        if (k == 1) hold_done = true;
      }
    }
    out[0] = gain * last_frame[0];
    out[1] = gain * last_frame[1];
    fade_pending = true;
  }
  last_output[0] = out[0];
  last_output[1] = out[1];
  left_out = out[0];
  right_out = out[1];
  return carried;
}

std::uint64_t RingStreamReader::pull(RingReader& ring, std::uint32_t host_rate, std::span<float> left,
                                     std::span<float> right, bool follow, double shared_rate) {
  StreamCounters& counters = stream_counters();
  const std::size_t n = std::min(left.size(), right.size());
  if (n == 0) return 0;
  std::fill_n(left.begin(), n, 0.0f);
  std::fill_n(right.begin(), n, 0.0f);
  if (host_rate == 0) return 0;

  std::uint32_t ring_rate = ring.sample_rate();
  if (ring_rate == 0) ring_rate = host_rate;
  // Target latency: 60 ms of ring frames (single precision, as the player computes its pre-roll).
  float target_f = std::ceil(static_cast<float>(ring_rate) * 60.0f / 1000.0f);
  const std::uint64_t target = std::max<std::uint64_t>(detail::saturating_u64(target_f), 64);
  const double step = static_cast<double>(ring_rate) / static_cast<double>(host_rate);

  // Rate for this block.
  double new_rate;
  if (follow) {
    new_rate = std::isfinite(shared_rate) ? clamp_rate(shared_rate) : 1.0;
  } else {
    std::uint64_t fill = detail::saturating_add(backlog(), ring.available());
    double error = (static_cast<double>(fill) - static_cast<double>(target)) / static_cast<double>(target);
    double desired = std::abs(error) <= dead_band ? 1.0 : clamp_rate(1.0 + loop_gain * error);
    new_rate = clamp_rate(rate + smoothing * (desired - rate));
  }
  rate = new_rate;
  if (std::abs(rate - min_rate) <= 1e-9 || std::abs(rate - max_rate) <= 1e-9) bump(counters.rate_saturated);

  // Top up to the target plus this block.
  std::uint64_t need = detail::saturating_u64(std::ceil(static_cast<double>(n) * step));
  std::uint64_t want = detail::saturating_add(detail::saturating_add(target, need), 8);
  std::uint64_t queued = backlog();
  std::uint64_t to_read = want > queued ? want - queued : 0;
  if (to_read > 0) {
    std::uint64_t chunk = std::max<std::uint64_t>(std::min<std::uint64_t>(scratch_frames, to_read), 1);
    for (;;) {
      std::uint64_t got = read_into_pending(ring, std::min(chunk, to_read));
      if (got == 0 || got >= to_read) break;
      to_read -= got;
    }
  }

  if (priming) {
    if (backlog() < target) return 0;  // stays silent; what was read stays queued
    priming = false;
    heavy_underrun_streak = 0;
  }

  std::uint64_t produced = 0;
  const double advance = step * rate;
  float* out_left = left.data();
  float* out_right = right.data();
  for (std::size_t i = 0; i < n;) {
    if (fade_pending || fade_counter > 0) {
      produced += pull_sample(ring, advance, i, out_left[i], out_right[i]) ? 1 : 0;
      ++i;
      continue;
    }
    // The steady run: frames on both sides of the position are queued and no fade is under way,
    // up to the next compaction (after every 256th sample of the block).
    const std::size_t end = std::min(n, (i | 255) + 1);
    const float* frames = pending_frame(0);
    const std::uint64_t m = pending_frames();
    double pos = std::max(position, 0.0);
    std::size_t k = i;
    for (; k < end; ++k) {
      const auto j = static_cast<std::uint64_t>(pos);
      if (j + 1 >= m) break;
      const auto u = static_cast<float>(pos - static_cast<double>(j));
      const float* a = frames + 2 * j;
      out_left[k] = (1.0f - u) * a[0] + u * a[2];
      out_right[k] = (1.0f - u) * a[1] + u * a[3];
      pos += advance;
    }
    if (k > i) {
      position = pos;
      last_frame[0] = last_output[0] = out_left[k - 1];
      last_frame[1] = last_output[1] = out_right[k - 1];
      has_last_frame = true;
      hold_done = false;
      hold_counter = 0;
      produced += k - i;
      if (k % 256 == 0) compact();  // the run ended on a block's 256th sample
      i = k;
    }
    if (k < end) {  // the queue runs short here: refill, or hold over the gap
      produced += pull_sample(ring, advance, i, out_left[i], out_right[i]) ? 1 : 0;
      ++i;
    }
  }

  if (2 * produced < n) {
    if (heavy_underrun_streak < UINT32_MAX) ++heavy_underrun_streak;
    if (heavy_underrun_streak >= reprime_after_blocks) {
      priming = true;
      bump(counters.midstream_reprime);
      heavy_underrun_streak = 0;
    }
  } else {
    heavy_underrun_streak = 0;
  }
  compact();
  return produced;
}

}  // namespace moravel
