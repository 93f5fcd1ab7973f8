#include "platform/audio/prefetch.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <memory>
#include <thread>
#include <vector>

namespace moravel::audio {

namespace {

constexpr std::size_t kWorkerChunk = 4096;
constexpr auto kWorkerPoll = std::chrono::milliseconds(5);

// Single producer (the worker), single consumer (whoever pulls the source).
struct Shared {
  AudioSource inner;
  std::vector<std::int16_t> ring;  // size is a power of two
  std::size_t mask = 0;
  alignas(64) std::atomic<std::uint64_t> write{0};
  alignas(64) std::atomic<std::uint64_t> read{0};
  std::atomic<bool> ended{false};
  std::atomic<std::uint64_t> underruns{0};

  // Producer side: decodes as much as fits; false once the inner source has ended.
  bool fill(std::uint64_t limit) {
    std::int16_t chunk[kWorkerChunk];
    while (true) {
      std::uint64_t w = write.load(std::memory_order_relaxed);
      std::uint64_t space = limit - (w - read.load(std::memory_order_acquire));
      if (space == 0) return true;
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(space, kWorkerChunk));
      std::size_t got = inner.read(std::span(chunk, want));
      for (std::size_t i = 0; i < got; ++i) ring[(w + i) & mask] = chunk[i];
      write.store(w + got, std::memory_order_release);
      if (got < want) {
        ended.store(true, std::memory_order_release);
        return false;
      }
    }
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
    std::uint64_t r = s.read.load(std::memory_order_relaxed);
    bool ended = s.ended.load(std::memory_order_acquire);
    std::uint64_t available = s.write.load(std::memory_order_acquire) - r;
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(available, out.size()));
    for (std::size_t i = 0; i < n; ++i) out[i] = s.ring[(r + i) & s.mask];
    s.read.store(r + n, std::memory_order_release);
    if (n == out.size() || ended) return n;
    // The worker is behind: silence now, the samples follow later.
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(), std::int16_t{0});
    s.underruns.fetch_add(out.size() - n, std::memory_order_relaxed);
    return out.size();
  }

  std::optional<std::int16_t> next() {
    std::int16_t v;
    return read(std::span(&v, 1)) == 1 ? std::optional(v) : std::nullopt;
  }

  // The samples decoded and not yet handed out; exact once the inner source has ended.
  SizeHint size_hint() const {
    const Shared& s = *shared;
    bool ended = s.ended.load(std::memory_order_acquire);
    auto available = static_cast<std::size_t>(s.write.load(std::memory_order_acquire) - s.read.load(std::memory_order_relaxed));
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
  bool more = shared->fill(std::min<std::uint64_t>(capacity, samples_for(options.prime)));
  if (more) {
    p.worker = std::jthread([shared](std::stop_token stop) {
      while (!stop.stop_requested()) {
        if (!shared->fill(shared->ring.size())) return;
        std::this_thread::sleep_for(kWorkerPoll);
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

}  // namespace moravel::audio
