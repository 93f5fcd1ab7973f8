// moravel_rack_drift_reader: a rack plug-in's reader in a process of its own, on the player's rings
// and timeline, for the playback benchmarks (the rings' names come from MORAVEL_SHM_PREFIX).
//
//   ack                     acknowledges every playing timeline generation for both plug-ins, as a
//                           DAW with both plug-ins loaded does; runs until its input closes
//   drift PPM SECONDS [ROW] also reads the accompaniment ring through the drift-corrected stream
//                           reader in 512-frame blocks at 48 kHz on a host clock PPM parts per
//                           million fast (negative: slow), as a DAW's audio device would, for
//                           SECONDS after the first playing block, and prints one row every ROW
//                           seconds (default 20):
//     t_s                   seconds since the first playing block
//     rate_ppm              the stream's mean rate correction over the row, in ppm
//     fill_err_ms           mean, min and max over the row of the queue (queued plus available
//                           frames) minus the reader's 60 ms target, taken where the reader's
//                           control loop takes it, before each block: the loop holds it inside its
//                           dead band of ±8 % of the target (±4.8 ms)
//     offset_ms             mean, min and max over the row of (song time at the reader's play head
//                           minus the host clock's time since the first playing block, the blocks
//                           it has played at its rate), relative to the mean
//                           of the row that ends at 20 s: how far the reader moved against the
//                           player's clock since then
//     player_ms             the same for the player's write cursor (the song time it has written):
//                           how far the player's writes moved against the clock since then; the
//                           rack's device is a null sink timed by that clock, so a player that
//                           falls behind its device shows here
//     late_ms               the host clock thread's latest wake-up in the row, after the block's
//                           due time (a late block is worked out at once, as a DAW's audio thread
//                           catches up within its device's buffer)
//     skipped               ring frames the reader jumped over in the row (overruns)
//   The host clock thread runs at a real-time priority, as a DAW's audio thread does (where the
//   system refuses it, the first line says so).
//   and, at the end, the spread of the rows' mean offsets from 60 s on (once the start-up surplus
//   in the rings has been drained) against the dead band, and their change from the 60 s row to the
//   last
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "moravel_vocal_ipc/reader.hpp"

using namespace moravel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t kHostRate = 48000;
constexpr std::size_t kBlock = 512;

// Acknowledges each playing generation with both plug-ins' bits; true while the timeline plays.
bool acknowledge(TimelineReader& timeline, std::uint32_t& acked) {
  if (!timeline.is_open()) {
    auto opened = TimelineReader::open();
    if (!opened) return false;
    timeline = std::move(*opened);
  }
  const TimelineSnapshot s = timeline.read();
  if (s.playing && s.host_alive && s.generation != acked) {
    timeline.acknowledge(false);
    timeline.acknowledge(true);
    acked = s.generation;
  }
  return s.playing && s.host_alive;
}

int ack_only() {
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    done = true;
  });
  TimelineReader timeline;
  std::uint32_t acked = 0;
  while (!done) {
    acknowledge(timeline, acked);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  watcher.join();
  return 0;
}

struct Row {
  double rate_sum = 0, fill_sum = 0, offset_sum = 0, player_sum = 0, late_max = 0;
  double fill_min = std::numeric_limits<double>::max(), fill_max = std::numeric_limits<double>::lowest();
  double offset_min = std::numeric_limits<double>::max(), offset_max = std::numeric_limits<double>::lowest();
  std::size_t blocks = 0;
  void add(double rate, double fill, double offset, double player, double late) {
    player_sum += player;
    late_max = std::max(late_max, late);
    rate_sum += rate;
    fill_sum += fill;
    offset_sum += offset;
    fill_min = std::min(fill_min, fill);
    fill_max = std::max(fill_max, fill);
    offset_min = std::min(offset_min, offset);
    offset_max = std::max(offset_max, offset);
    ++blocks;
  }
};

// A DAW's audio thread: real-time (SCHED_FIFO), above the desktop's threads. False where the
// system refuses it.
bool paced_like_a_daw() {
  sched_param param{};
  param.sched_priority = std::min(10, sched_get_priority_max(SCHED_FIFO));
  return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

int drift(double ppm, double seconds, double row_seconds) {
  const bool real_time = paced_like_a_daw();
  TimelineReader timeline;
  std::uint32_t acked = 0;
  std::optional<RingReader> ring;
  const auto wait_until = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < wait_until) {
    if (!ring) {
      if (auto opened = RingReader::open(RingKind::accompaniment)) ring.emplace(std::move(*opened));
    }
    if (acknowledge(timeline, acked) && ring && ring->is_live()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!ring || !ring->is_live()) {
    std::fprintf(stderr, "the player did not start playing\n");
    return 1;
  }
  RingStreamReader stream;
  std::vector<float> left(kBlock), right(kBlock);
  const double block_seconds = static_cast<double>(kBlock) / (kHostRate * (1.0 + ppm * 1e-6));
  const auto start = Clock::now();
  auto next = start;
  std::optional<double> settled;  // mean offset of the row ending at 20 s
  std::optional<double> player_settled;
  std::uint64_t skipped_before = 0;
  std::vector<double> settled_rows;  // rows' mean offsets from 60 s on, against that reference
  Row row;
  double row_end = row_seconds;
  std::printf("ppm=%+.0f dead_band_ms=%.1f host_clock=%s\n", ppm, 0.08 * 60.0,
              real_time ? "real-time" : "normal priority (real-time refused)");
  std::printf("%6s %9s %28s %28s %9s %8s %8s\n", "t_s", "rate_ppm", "fill_err_ms(mean/min/max)", "offset_ms(mean/min/max)",
              "player_ms", "late_ms", "skipped");
  for (std::uint64_t block = 0;; ++block) {
    next += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(block_seconds));
    std::this_thread::sleep_until(next);
    const double late = std::chrono::duration<double, std::milli>(Clock::now() - next).count();
    acknowledge(timeline, acked);
    // The fill as the control loop reads it, before the block.
    const double fill = static_cast<double>(stream.pending_frames()) - std::max(stream.position, 0.0) +
                        static_cast<double>(ring->available());
    stream.pull(*ring, kHostRate, left, right, false, 1.0);
    const double t = std::chrono::duration<double>(Clock::now() - start).count();
    // The host's time at the end of the block: what its device plays it against, however late the
    // thread worked it out.
    const double host_t = static_cast<double>(block + 1) * block_seconds;
    const double ring_rate = std::max<std::uint32_t>(ring->sample_rate(), 1);
    const double target = std::max(std::ceil(ring_rate * 0.06), 64.0);
    const double queued = static_cast<double>(stream.pending_frames()) - stream.position;
    // The song time at the play head: the ring position read so far, less what is still queued.
    const double playhead = (static_cast<double>(ring->read_position()) - queued) / ring_rate;
    const auto& header = *static_cast<const RingHeader*>(ring->mapping().view);
    const double written = static_cast<double>(std::atomic_ref<const std::uint64_t>(header.write_cursor).load()) / ring_rate;
    row.add((stream.rate - 1.0) * 1e6, (fill - target) / ring_rate * 1000.0, (playhead - host_t) * 1000.0,
            (written - t) * 1000.0, late);
    if (t >= row_end) {
      const double mean_offset = row.offset_sum / row.blocks;
      if (!settled && row_end >= 20.0) settled = mean_offset;
      const double base = settled.value_or(mean_offset);
      const double mean_player = row.player_sum / row.blocks;
      if (!player_settled && row_end >= 20.0) player_settled = mean_player;
      std::printf("%6.0f %9.1f %9.2f %8.2f %8.2f %9.2f %8.2f %8.2f %9.2f %8.1f %8llu\n", row_end, row.rate_sum / row.blocks,
                  row.fill_sum / row.blocks, row.fill_min, row.fill_max, mean_offset - base, row.offset_min - base,
                  row.offset_max - base, mean_player - player_settled.value_or(mean_player), row.late_max,
                  static_cast<unsigned long long>(stream.skipped_frames - skipped_before));
      skipped_before = stream.skipped_frames;
      std::fflush(stdout);
      if (row_end >= 60.0) settled_rows.push_back(mean_offset - base);
      row = Row{};
      row_end += row_seconds;
      if (t >= seconds) break;
    }
  }
  if (settled_rows.size() >= 2) {
    const auto [low, high] = std::minmax_element(settled_rows.begin(), settled_rows.end());
    std::printf("from 60 s on: row means span %.2f .. %.2f ms (spread %.2f ms, dead band %.1f ms), change 60 s -> end %+.2f ms\n",
                *low, *high, *high - *low, 0.08 * 60.0, settled_rows.back() - settled_rows.front());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "ack") return ack_only();
  if (args.size() >= 3 && args[0] == "drift") {
    return drift(std::stod(args[1]), std::stod(args[2]), args.size() > 3 ? std::stod(args[3]) : 20.0);
  }
  std::fprintf(stderr, "usage: moravel_rack_drift_reader ack | drift PPM SECONDS [ROW_SECONDS]\n");
  return 2;
}
