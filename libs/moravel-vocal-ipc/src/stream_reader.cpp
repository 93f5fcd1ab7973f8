// The drift-corrected stream reader: ring frames at the ring's rate in, host blocks out.
#include "moravel_vocal_ipc/reader.hpp"

#include "detail.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace moravel {

namespace {

constexpr std::uint64_t fade_steps = 96;
constexpr std::uint64_t hold_steps = 48;
constexpr std::uint32_t reprime_after_blocks = 8;
// Blocks with audio after a gap during which frames queued beyond the target count as the
// writer catching up (its burst lands within a block or two).
constexpr std::uint32_t resync_blocks = 4;
constexpr double dead_band = 0.08;
constexpr double loop_gain = 0.005;
constexpr double smoothing = 0.05;
constexpr double min_rate = 0.995;
constexpr double max_rate = 1.005;

double clamp_rate(double rate) { return std::min(std::max(rate, min_rate), max_rate); }

// Whole frames below x (x >= 0): truncation is the floor there, without a libm call per sample.
std::uint64_t floor_frames(double x) { return detail::saturating_u64(x); }

void bump(std::atomic<std::uint64_t>& counter) { counter.fetch_add(1, std::memory_order_relaxed); }

// The steady run's positions: sample s of a run that starts at position start is read at
// start + s * advance, each one computed on its own (no sum carried from sample to sample, so
// that four samples can be worked out side by side).
double run_position(double start, double advance, std::size_t s) {
  return start + static_cast<double>(s) * advance;
}

// Samples, at most limit, that a run from start (>= 0, advance > 0) can interpolate over m
// queued frames: those whose position lies below m - 1, so that frames j and j + 1 are queued.
std::size_t steady_run_length(double start, double advance, std::uint64_t m, std::size_t limit) {
  if (m < 2 || limit == 0) return 0;
  const auto last = static_cast<double>(m - 1);
  if (!(start < last)) return 0;
  // An estimate from the division, then moved onto the first position at or past last as the
  // run computes it.
  const double estimate = std::ceil((last - start) / advance);
  std::size_t s = estimate < static_cast<double>(limit) ? static_cast<std::size_t>(estimate) : limit;
  while (s > 0 && !(run_position(start, advance, s - 1) < last)) --s;
  while (s < limit && run_position(start, advance, s) < last) ++s;
  return s;
}

using f32x2 = float __attribute__((vector_size(8)));
using f32x4 = float __attribute__((vector_size(16)));
using f64x2 = double __attribute__((vector_size(16)));
using i32x2 = std::int32_t __attribute__((vector_size(8)));
using i32x4 = std::int32_t __attribute__((vector_size(16)));

// Linear interpolation of the samples s in [first, count) of a run, from interleaved frames at
// run_position(start, advance, s); every position lies in [0, m - 1) (steady_run_length). Each
// sample is worked out as the general path does it, (1 - u) * a + u * b in single precision with
// u = position - frame rounded once: the ways below differ only in how many go side by side.

// One sample at a time: the tails of the runs.
void interpolate_samples(const float* frames, double start, double advance, std::size_t first,
                         std::size_t count, float* left, float* right) {
  for (std::size_t s = first; s < count; ++s) {
    const double position = run_position(start, advance, s);
    const auto j = static_cast<std::int32_t>(position);
    const auto u = static_cast<float>(position - static_cast<double>(j));
    const float* a = frames + 2 * static_cast<std::size_t>(j);
    left[s] = (1.0f - u) * a[0] + u * a[2];
    right[s] = (1.0f - u) * a[1] + u * a[3];
  }
}

// Four samples a step: their positions, whole frames and fractions side by side, their frame
// pairs (left, right, left, right of frames j and j + 1) transposed into channels.
void interpolate_by_four(const float* frames, double start, double advance, std::size_t first,
                         std::size_t count, float* __restrict left, float* __restrict right) {
  std::size_t s = first;
  const f64x2 origin = {start, start};
  const f64x2 step = {advance, advance};
  f64x2 index_low = {static_cast<double>(s), static_cast<double>(s + 1)};
  f64x2 index_high = index_low + 2.0;
  for (; s + 4 <= count; s += 4) {
    const f64x2 low = origin + index_low * step;
    const f64x2 high = origin + index_high * step;
    index_low += 4.0;
    index_high += 4.0;
    // Truncation is the floor here (positions are not negative).
    const i32x2 whole_low = __builtin_convertvector(low, i32x2);
    const i32x2 whole_high = __builtin_convertvector(high, i32x2);
    const f32x2 u_low = __builtin_convertvector(low - __builtin_convertvector(whole_low, f64x2), f32x2);
    const f32x2 u_high = __builtin_convertvector(high - __builtin_convertvector(whole_high, f64x2), f32x2);
    const i32x4 whole = __builtin_shufflevector(whole_low, whole_high, 0, 1, 2, 3);
    const f32x4 u = __builtin_shufflevector(u_low, u_high, 0, 1, 2, 3);
    f32x4 pair[4];
    for (int k = 0; k < 4; ++k) std::memcpy(&pair[k], frames + 2 * static_cast<std::size_t>(whole[k]), sizeof pair[k]);
    const f32x4 t0 = __builtin_shufflevector(pair[0], pair[1], 0, 4, 1, 5);  // frames j: L L R R
    const f32x4 t1 = __builtin_shufflevector(pair[0], pair[1], 2, 6, 3, 7);  // frames j + 1
    const f32x4 t2 = __builtin_shufflevector(pair[2], pair[3], 0, 4, 1, 5);
    const f32x4 t3 = __builtin_shufflevector(pair[2], pair[3], 2, 6, 3, 7);
    const f32x4 left_a = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    const f32x4 right_a = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    const f32x4 left_b = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    const f32x4 right_b = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
    const f32x4 v = 1.0f - u;
    const f32x4 out_left = v * left_a + u * left_b;
    const f32x4 out_right = v * right_a + u * right_b;
    std::memcpy(left + s, &out_left, sizeof out_left);
    std::memcpy(right + s, &out_right, sizeof out_right);
  }
  interpolate_samples(frames, start, advance, s, count, left, right);
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define MORAVEL_RUN_BY_EIGHT 1
using f32x8 = float __attribute__((vector_size(32)));
using f64x4 = double __attribute__((vector_size(32)));

// Processors with AVX2 (asked once, when the library loads).
const bool cpu_has_avx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();

// Eight samples a step on AVX2: the four-sample step twice over, side by side in the two halves
// of each register (samples 0-3 in the low half, 4-7 in the high half). No fused multiply-add:
// products and sums are rounded as the other ways round them.
__attribute__((target("avx2"))) void interpolate_by_eight(const float* frames, double start, double advance,
                                                          std::size_t first, std::size_t count,
                                                          float* __restrict left, float* __restrict right) {
  std::size_t s = first;
  const f64x4 origin = {start, start, start, start};
  const f64x4 step = {advance, advance, advance, advance};
  const auto base = static_cast<double>(s);
  f64x4 index_low = {base, base + 1.0, base + 2.0, base + 3.0};
  f64x4 index_high = index_low + 4.0;
  for (; s + 8 <= count; s += 8) {
    const f64x4 low = origin + index_low * step;
    const f64x4 high = origin + index_high * step;
    index_low += 8.0;
    index_high += 8.0;
    const i32x4 whole_low = __builtin_convertvector(low, i32x4);
    const i32x4 whole_high = __builtin_convertvector(high, i32x4);
    const f32x4 u_low = __builtin_convertvector(low - __builtin_convertvector(whole_low, f64x4), f32x4);
    const f32x4 u_high = __builtin_convertvector(high - __builtin_convertvector(whole_high, f64x4), f32x4);
    const f32x8 u = __builtin_shufflevector(u_low, u_high, 0, 1, 2, 3, 4, 5, 6, 7);
    f32x4 pair[8];
    for (int k = 0; k < 4; ++k) {
      std::memcpy(&pair[k], frames + 2 * static_cast<std::size_t>(whole_low[k]), sizeof pair[k]);
      std::memcpy(&pair[k + 4], frames + 2 * static_cast<std::size_t>(whole_high[k]), sizeof pair[k]);
    }
    const f32x8 q0 = __builtin_shufflevector(pair[0], pair[4], 0, 1, 2, 3, 4, 5, 6, 7);
    const f32x8 q1 = __builtin_shufflevector(pair[1], pair[5], 0, 1, 2, 3, 4, 5, 6, 7);
    const f32x8 q2 = __builtin_shufflevector(pair[2], pair[6], 0, 1, 2, 3, 4, 5, 6, 7);
    const f32x8 q3 = __builtin_shufflevector(pair[3], pair[7], 0, 1, 2, 3, 4, 5, 6, 7);
    const f32x8 t0 = __builtin_shufflevector(q0, q1, 0, 8, 1, 9, 4, 12, 5, 13);
    const f32x8 t1 = __builtin_shufflevector(q0, q1, 2, 10, 3, 11, 6, 14, 7, 15);
    const f32x8 t2 = __builtin_shufflevector(q2, q3, 0, 8, 1, 9, 4, 12, 5, 13);
    const f32x8 t3 = __builtin_shufflevector(q2, q3, 2, 10, 3, 11, 6, 14, 7, 15);
    const f32x8 left_a = __builtin_shufflevector(t0, t2, 0, 1, 8, 9, 4, 5, 12, 13);
    const f32x8 right_a = __builtin_shufflevector(t0, t2, 2, 3, 10, 11, 6, 7, 14, 15);
    const f32x8 left_b = __builtin_shufflevector(t1, t3, 0, 1, 8, 9, 4, 5, 12, 13);
    const f32x8 right_b = __builtin_shufflevector(t1, t3, 2, 3, 10, 11, 6, 7, 14, 15);
    const f32x8 v = 1.0f - u;
    const f32x8 out_left = v * left_a + u * left_b;
    const f32x8 out_right = v * right_a + u * right_b;
    std::memcpy(left + s, &out_left, sizeof out_left);
    std::memcpy(right + s, &out_right, sizeof out_right);
  }
  // Clean upper halves before the code that follows, compiled without AVX, runs on.
  __builtin_ia32_vzeroupper();
  interpolate_samples(frames, start, advance, s, count, left, right);
}
#endif

void interpolate_run(const float* frames, double start, double advance, std::size_t count, float* left,
                     float* right, std::uint8_t width) {
#ifdef MORAVEL_RUN_BY_EIGHT
  if (width >= 8 && cpu_has_avx2) return interpolate_by_eight(frames, start, advance, 0, count, left, right);
#endif
  if (width >= 4) return interpolate_by_four(frames, start, advance, 0, count, left, right);
  interpolate_samples(frames, start, advance, 0, count, left, right);
}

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
  missed = 0.0;
  resync_blocks_left = 0;
  has_last_frame = false;
  hold_done = false;
  fade_pending = true;
  priming = true;
  rate = 1.0;
}

void RingStreamReader::miss(double frames) {
  if (!has_last_frame) return;  // nothing played yet: a start, not a gap
  missed += frames;
  resync_blocks_left = resync_blocks;
}

void RingStreamReader::resync(RingReader& ring, std::uint64_t target) {
  // The fill with the position's fraction, so that at least the target stays queued whole.
  const double fill = static_cast<double>(pending_frames()) - std::max(position, 0.0) +
                      static_cast<double>(ring.available());
  const double surplus = fill - static_cast<double>(target);
  std::uint64_t skip = surplus >= 1.0 ? std::min(floor_frames(missed), floor_frames(surplus)) : 0;
  if (skip == 0) return;
  missed -= static_cast<double>(skip);
  fade_pending = true;  // the jump fades from the last output
  while (skip > 0) {
    const std::uint64_t queued = backlog();
    if (queued == 0) {
      if (read_into_pending(ring, std::min<std::uint64_t>(skip, scratch_frames)) == 0) break;
      continue;
    }
    const std::uint64_t d = std::min(skip, queued);
    position = std::max(position, 0.0) + static_cast<double>(d);
    skip -= d;
    compact();
  }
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
    miss(advance);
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
  // Every sample of the block is written below; a block that returns early is silent.
  const auto silent = [&] {
    std::fill_n(left.begin(), n, 0.0f);
    std::fill_n(right.begin(), n, 0.0f);
    return std::uint64_t{0};
  };
  if (host_rate == 0) return silent();

  std::uint32_t ring_rate = ring.sample_rate();
  if (ring_rate == 0) ring_rate = host_rate;
  // Target latency: 60 ms of ring frames (single precision, as the player computes its pre-roll).
  float target_f = std::ceil(static_cast<float>(ring_rate) * 60.0f / 1000.0f);
  const std::uint64_t target = std::max<std::uint64_t>(detail::saturating_u64(target_f), 64);
  const double step = static_cast<double>(ring_rate) / static_cast<double>(host_rate);

  if (missed > 0.0) resync(ring, target);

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
  const std::uint64_t to_read = want > queued ? want - queued : 0;
  const auto top_up = [&] {
    std::uint64_t left_to_read = to_read;
    if (left_to_read == 0) return;
    std::uint64_t chunk = std::max<std::uint64_t>(std::min<std::uint64_t>(scratch_frames, left_to_read), 1);
    for (;;) {
      std::uint64_t got = read_into_pending(ring, std::min(chunk, left_to_read));
      if (got == 0 || got >= left_to_read) break;
      left_to_read -= got;
    }
  };
  const double advance = step * rate;
  // When the queue already holds every frame this block interpolates over, the ring is read
  // after the block is worked out: the frames read now are played blocks later, and their cache
  // lines, written just now on another core (RingReader::prefetch), arrive in the meantime.
  const bool read_after =
      !priming && std::max(position, 0.0) + static_cast<double>(n) * advance + 2.0 < static_cast<double>(pending_frames());
  if (!read_after) top_up();

  if (priming) {
    if (backlog() < target) {  // what was read stays queued
      miss(static_cast<double>(n) * advance);
      return silent();
    }
    priming = false;
    heavy_underrun_streak = 0;
  }

  std::uint64_t produced = 0;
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
    const double start = std::max(position, 0.0);
    const std::size_t run = run_width > 1 ? steady_run_length(start, advance, pending_frames(), end - i) : 0;
    const std::size_t k = i + run;
    if (run > 0) {
      interpolate_run(pending_frame(0), start, advance, run, out_left + i, out_right + i, run_width);
      position = run_position(start, advance, run);
      last_frame[0] = last_output[0] = out_left[k - 1];
      last_frame[1] = last_output[1] = out_right[k - 1];
      has_last_frame = true;
      hold_done = false;
      hold_counter = 0;
      produced += run;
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
  if (produced > 0 && resync_blocks_left > 0 && --resync_blocks_left == 0) missed = 0.0;
  compact();
  if (read_after) top_up();
  return produced;
}

}  // namespace moravel
