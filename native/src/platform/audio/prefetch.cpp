#include "platform/audio/prefetch.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace moravel::audio {

namespace {

constexpr std::size_t kWorkerChunk = 4096;
// The worker sleeps until this share of the ring has room again (but at least kMinSleep, so that
// a reader that empties the ring faster than the estimate cannot make it spin).
constexpr std::uint64_t kRefillDivisor = 4;
constexpr auto kMinSleep = std::chrono::milliseconds(5);

// Single producer (the worker), single consumer (whoever pulls the source). Positions count
// samples from the start of the source; the sample at position p lives in ring[p & mask].
struct Shared {
  AudioSource inner;
  std::vector<std::int16_t> ring;  // size is a power of two
  std::size_t mask = 0;
  std::uint64_t samples_per_second = 1;
  // Samples the worker has produced: stored in the ring, or dropped because the reader had passed
  // them already. Written by the worker only.
  alignas(64) std::atomic<std::uint64_t> write{0};
  // The reader's position: the next sample it hands out. It runs ahead of `write` while the worker
  // is late (the reader then hands out silence). Written by the reader only.
  alignas(64) std::atomic<std::uint64_t> read{0};
  std::atomic<bool> ended{false};
  std::atomic<std::uint64_t> underruns{0};
  std::atomic<std::uint64_t> wakeups{0};
  std::function<void(std::uint64_t, std::uint64_t)> on_dropped;

  // Producer side: decodes until `limit` samples are buffered ahead of the reader, first dropping
  // what the reader has passed. False once the inner source has ended.
  bool fill(std::uint64_t limit) {
    std::int16_t chunk[kWorkerChunk];
    std::uint64_t dropped = 0;
    bool more = true;
    for (;;) {
      const std::uint64_t w = write.load(std::memory_order_relaxed);
      const std::uint64_t r = read.load(std::memory_order_acquire);
      const bool behind = r > w;
      std::uint64_t want = behind ? r - w : limit - std::min(limit, w - r);
      if (want == 0) break;
      want = std::min<std::uint64_t>(want, kWorkerChunk);
      const std::size_t got = inner.read(std::span(chunk, static_cast<std::size_t>(want)));
      // Samples whose position the reader has passed meanwhile are stored all the same: it never
      // reads below its position, and the slots below it are free.
      if (behind) dropped += got;
      else {
        const auto first = static_cast<std::size_t>(w & mask);
        const std::size_t run = std::min(got, ring.size() - first);
        std::copy_n(chunk, run, ring.data() + first);
        std::copy_n(chunk + run, got - run, ring.data());
      }
      write.store(w + got, std::memory_order_release);
      if (got < want) {
        ended.store(true, std::memory_order_release);
        more = false;
        break;
      }
    }
    if (dropped > 0 && on_dropped) on_dropped(dropped, underruns.load(std::memory_order_relaxed));
    return more;
  }

  // How long the worker may sleep before a quarter of the ring has room.
  std::chrono::nanoseconds rest() const {
    const std::uint64_t w = write.load(std::memory_order_relaxed);
    const std::uint64_t r = read.load(std::memory_order_acquire);
    const std::uint64_t buffered = w > r ? w - r : 0;
    const std::uint64_t low = ring.size() - ring.size() / kRefillDivisor;
    const std::uint64_t spare = buffered > low ? buffered - low : 0;
    return std::max<std::chrono::nanoseconds>(
        kMinSleep, std::chrono::nanoseconds(static_cast<std::int64_t>(spare * 1'000'000'000u / samples_per_second)));
  }
};

struct PrefetchSource {
  static constexpr std::string_view kSourceName = "PrefetchSource";

  std::shared_ptr<Shared> shared;
  std::uint16_t ch = 1;
  std::uint32_t rate = 1;
  std::optional<Duration> duration;
  std::jthread worker;

  std::size_t read(std::span<std::int16_t> out) {
    Shared& s = *shared;
    const std::uint64_t r = s.read.load(std::memory_order_relaxed);
    const bool ended = s.ended.load(std::memory_order_acquire);
    const std::uint64_t w = s.write.load(std::memory_order_acquire);
    const std::uint64_t available = w > r ? w - r : 0;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(available, out.size()));
    // At most two runs: up to the end of the ring, then from its start.
    const auto first = static_cast<std::size_t>(r & s.mask);
    const std::size_t run = std::min(n, s.ring.size() - first);
    std::copy_n(s.ring.data() + first, run, out.data());
    std::copy_n(s.ring.data(), n - run, out.data() + run);
    if (n == out.size() || ended) {
      s.read.store(r + n, std::memory_order_release);
      return n;
    }
    // The worker is behind: silence now, and the position moves on as if the samples had been
    // played; the worker drops them when they arrive.
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(), std::int16_t{0});
    s.underruns.fetch_add(out.size() - n, std::memory_order_relaxed);
    s.read.store(r + out.size(), std::memory_order_release);
    return out.size();
  }

  std::optional<std::int16_t> next() {
    std::int16_t v;
    return read(std::span(&v, 1)) == 1 ? std::optional(v) : std::nullopt;
  }

  // The samples decoded and not yet handed out; exact once the inner source has ended.
  SizeHint size_hint() const {
    const Shared& s = *shared;
    const bool ended = s.ended.load(std::memory_order_acquire);
    const std::uint64_t w = s.write.load(std::memory_order_acquire);
    const std::uint64_t r = s.read.load(std::memory_order_relaxed);
    const auto available = static_cast<std::size_t>(w > r ? w - r : 0);
    return {available, ended ? std::optional(available) : std::nullopt};
  }
  std::uint16_t channels() const { return ch; }
  std::uint32_t sample_rate() const { return rate; }
  std::optional<Duration> total_duration() const { return duration; }
};

}  // namespace

AudioSource prefetch_source(AudioSource inner, PrefetchOptions options) {
  PrefetchSource p;
  p.ch = std::max<std::uint16_t>(inner.channels(), 1);
  p.rate = std::max(inner.sample_rate(), 1u);
  p.duration = inner.total_duration();
  auto samples_for = [&](Duration d) {
    return static_cast<std::uint64_t>(d.count()) * p.rate / 1'000'000'000u * p.ch;
  };
  std::size_t capacity = std::bit_ceil(std::max<std::uint64_t>(samples_for(options.capacity), 2 * kWorkerChunk));
  auto shared = std::make_shared<Shared>();
  shared->inner = std::move(inner);
  shared->ring.assign(capacity, 0);
  shared->mask = capacity - 1;
  shared->samples_per_second = static_cast<std::uint64_t>(p.rate) * p.ch;
  shared->on_dropped = std::move(options.on_dropped);
  bool more = shared->fill(std::min<std::uint64_t>(capacity, samples_for(options.prime)));
  if (more) {
    p.worker = std::jthread([shared](std::stop_token stop) {
      std::mutex m;
      std::condition_variable_any wake;
      while (!stop.stop_requested()) {
        shared->wakeups.fetch_add(1, std::memory_order_relaxed);
        if (!shared->fill(shared->ring.size())) return;
        std::unique_lock lock(m);
        wake.wait_for(lock, stop, shared->rest(), [] { return false; });
      }
    });
  }
  p.shared = std::move(shared);
  return make_source(std::move(p));
}

std::uint64_t prefetch_underruns(AudioSource& source) {
  auto* p = source.get<PrefetchSource>();
  return p == nullptr ? 0 : p->shared->underruns.load(std::memory_order_relaxed);
}

std::uint64_t prefetch_wakeups(AudioSource& source) {
  auto* p = source.get<PrefetchSource>();
  return p == nullptr ? 0 : p->shared->wakeups.load(std::memory_order_relaxed);
}

}  // namespace moravel::audio
