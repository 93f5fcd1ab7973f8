/*
 * Sums the queued sources of the attached sinks into one float buffer per render pass. Control
 * threads append at a queue's tail while the render thread advances its head, so the two meet only
 * through atomics; append, attach and detach exclude one another with the mixer's mutex. The
 * render thread reaches a sink through a raw pointer in the slot table, and the epoch counter
 * tells a departing sink when that pointer is out of use.
 */
#include "platform/audio/mixer.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

#include "platform/audio/adaptor.hpp"

namespace moravel::audio {

struct SinkState {
  static constexpr std::size_t kQueue = 32;
  static constexpr std::size_t kScratch = 2048;

  std::atomic<bool> paused{false};
  std::atomic<float> volume{1.0f};
  // queue[head % kQueue] is playing; [head, tail) are queued; [reclaimed, head) are finished and
  // wait for a control thread to destroy them.
  std::array<AudioSource, kQueue> queue;
  // Both counters only grow and are taken modulo kQueue on access, so equal values mean an empty
  // queue. Separate cache lines keep the two writing threads from slowing each other.
  alignas(64) std::atomic<std::uint64_t> head{0};
  alignas(64) std::atomic<std::uint64_t> tail{0};
  std::uint64_t reclaimed = 0;
  std::size_t slot = 0;
  std::array<std::int16_t, kScratch> scratch{};

  // Needs the control lock. The acquire load pairs with mix_sink's release store of head, so the
  // render thread is done with a source before it is destroyed here.
  void reclaim() {
    std::uint64_t h = head.load(std::memory_order_acquire);
    for (; reclaimed < h; ++reclaimed) queue[reclaimed % kQueue] = AudioSource{};
  }
};

namespace {

// Clamps before the cast because converting an out-of-range float is undefined. 30000 at volume 2
// becomes 60000, then 32767, and returns about 0.99997.
inline float apply_volume(std::int16_t s, float volume) {
  float x = static_cast<float>(s) * volume;
  x = std::clamp(x, -32768.0f, 32767.0f);
  return static_cast<float>(static_cast<std::int16_t>(x)) / 32768.0f;
}

// Returns whether the sink pulled a source.
bool mix_sink(SinkState& s, float* out, std::size_t samples) {
  if (s.paused.load(std::memory_order_acquire)) return false;
  float volume = s.volume.load(std::memory_order_relaxed);
  // Below one step of 16 bits every sample truncates to 0: the sources are pulled (they keep
  // time, and the rack's source writes its rings as it is pulled) but add nothing.
  const bool audible = std::abs(volume) * 32768.0f >= 1.0f;
  std::uint64_t head = s.head.load(std::memory_order_relaxed);
  const bool pulls = head != s.tail.load(std::memory_order_acquire);
  std::size_t pos = 0;
  while (pos < samples && head != s.tail.load(std::memory_order_acquire)) {
    AudioSource& src = s.queue[head % SinkState::kQueue];
    std::size_t want = std::min(samples - pos, SinkState::kScratch);
    std::size_t got = src.read(std::span(s.scratch.data(), want));
    if (audible) {
      for (std::size_t i = 0; i < got; ++i) out[pos + i] += apply_volume(s.scratch[i], volume);
    }
    pos += got;
    // A short read ends the source. If the first read wants 960 samples and gets 100, the next
    // source continues at sample 100, without a gap.
    if (got < want) s.head.store(++head, std::memory_order_release);
  }
  return pulls;
}

}  // namespace

bool render_mix(MixerState& mixer, float* out, std::size_t frames) {
  mixer.epoch.fetch_add(1, std::memory_order_seq_cst);
  std::size_t samples = frames * mixer.format.channels;
  std::fill(out, out + samples, 0.0f);
  bool pulled = false;
  for (auto& slot : mixer.slots) {
    SinkState* s = slot.load(std::memory_order_seq_cst);
    // The call stands left of || so that later sinks are still mixed once one has pulled.
    if (s != nullptr) pulled = mix_sink(*s, out, samples) || pulled;
  }
  mixer.epoch.fetch_add(1, std::memory_order_seq_cst);
  return pulled;
}

std::expected<Sink, std::string> attach_sink(const std::shared_ptr<MixerState>& mixer) {
  auto state = std::make_unique<SinkState>();
  std::lock_guard lock(mixer->control);
  for (std::size_t i = 0; i < MixerState::kMaxSinks; ++i) {
    if (mixer->slots[i].load(std::memory_order_relaxed) == nullptr) {
      state->slot = i;
      mixer->slots[i].store(state.get(), std::memory_order_seq_cst);
      return Sink(mixer, std::move(state));
    }
  }
  return std::unexpected(std::string("输出流上的播放队列已满"));
}

Sink::Sink(std::shared_ptr<MixerState> mixer, std::unique_ptr<SinkState> state)
    : mixer_(std::move(mixer)), state_(std::move(state)) {}
Sink::Sink(Sink&&) noexcept = default;
Sink& Sink::operator=(Sink&& other) noexcept {
  if (this != &other) {
    detach();
    mixer_ = std::move(other.mixer_);
    state_ = std::move(other.state_);
  }
  return *this;
}
Sink::~Sink() { detach(); }

// Takes the sink out of the render table and waits for a render pass that may still use it.
void Sink::detach() {
  if (!state_) return;
  {
    std::lock_guard lock(mixer_->control);
    mixer_->slots[state_->slot].store(nullptr, std::memory_order_seq_cst);
  }
  // The slot was cleared first, so a pass starting after this load finds null. An odd epoch, say
  // 7, may be a pass still holding the pointer; any change from 7 ends the wait.
  std::uint64_t e = mixer_->epoch.load(std::memory_order_seq_cst);
  if (e % 2 == 1) {
    while (mixer_->epoch.load(std::memory_order_seq_cst) == e) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  state_.reset();
  mixer_.reset();
}

std::expected<void, std::string> Sink::append(AudioSource source) {
  auto adapted = adapt_format(std::move(source), mixer_->format.channels, mixer_->format.sample_rate);
  if (!adapted) return std::unexpected(adapted.error());
  std::lock_guard lock(mixer_->control);
  SinkState& s = *state_;
  s.reclaim();
  std::uint64_t tail = s.tail.load(std::memory_order_relaxed);
  // Finished sources not yet destroyed still occupy slots: reclaimed 5 and tail 37 means full.
  if (tail - s.reclaimed >= SinkState::kQueue) return std::unexpected(std::string("播放队列已满"));
  s.queue[tail % SinkState::kQueue] = std::move(*adapted);
  s.tail.store(tail + 1, std::memory_order_release);
  if (mixer_->wake) mixer_->wake();
  return {};
}

void Sink::play() {
  // Cleared before the wake, so the pass it brings about finds the sink playing.
  state_->paused.store(false, std::memory_order_release);
  std::lock_guard lock(mixer_->control);
  if (mixer_->wake) mixer_->wake();
}
void Sink::pause() { state_->paused.store(true, std::memory_order_release); }
bool Sink::is_paused() const { return state_->paused.load(std::memory_order_acquire); }
void Sink::set_volume(float volume) {
  // NaN is stored as 0, so volume() does not return NaN.
  state_->volume.store(std::isnan(volume) ? 0.0f : volume, std::memory_order_relaxed);
}
float Sink::volume() const { return state_->volume.load(std::memory_order_relaxed); }
std::size_t Sink::queued() const {
  return static_cast<std::size_t>(state_->tail.load(std::memory_order_acquire) -
                                  state_->head.load(std::memory_order_acquire));
}

}  // namespace moravel::audio
