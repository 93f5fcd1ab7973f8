// The audio source: what a playback sink pulls, one signed 16-bit sample at a time.
//
// A source yields samples interleaved by channel at its own rate. Anything with the members below
// becomes an `AudioSource` through `make_source`; there is no base class, only a table of
// operations filled in at compile time.
//
// Required members of a source type T:
//   std::optional<std::int16_t> next();               the next sample; none once it has ended
//   std::uint16_t channels() const;
//   std::uint32_t sample_rate() const;
//   std::optional<Duration> total_duration() const;   none when unknown or endless
// Optional members (a generic form is used when T has none):
//   std::size_t read(std::span<std::int16_t> out);    up to out.size() samples; fewer only at the end
//   SizeHint size_hint() const;                        default {0, none}
//   std::optional<std::size_t> current_frame_len() const;  default none (the format never changes)
//   std::expected<void, std::string> seek(Duration);   default: the seek-not-supported error
//   static constexpr std::string_view kSourceName;     names the type in that error
//
// Sinks pull through `read`; sources that can fill a block at once should provide it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace moravel::audio {

using Duration = std::chrono::nanoseconds;

// A lower bound and an optional upper bound of the samples still to come.
struct SizeHint {
  std::size_t lower = 0;
  std::optional<std::size_t> upper;
};

// The error of a source that cannot seek.
std::string seek_unsupported(std::string_view source_name);

// Seconds (finite, may be negative) to a duration; negative values give 0.
Duration seconds_to_duration(double seconds);
double duration_to_seconds(Duration d);

template <typename T>
concept SampleSource = requires(T& t, const T& c) {
  { t.next() } -> std::same_as<std::optional<std::int16_t>>;
  { c.channels() } -> std::same_as<std::uint16_t>;
  { c.sample_rate() } -> std::same_as<std::uint32_t>;
  { c.total_duration() } -> std::same_as<std::optional<Duration>>;
};

class AudioSource {
 public:
  AudioSource() = default;
  AudioSource(AudioSource&& other) noexcept
      : self_(std::exchange(other.self_, nullptr)), ops_(std::exchange(other.ops_, nullptr)) {}
  AudioSource& operator=(AudioSource&& other) noexcept {
    if (this != &other) {
      reset();
      self_ = std::exchange(other.self_, nullptr);
      ops_ = std::exchange(other.ops_, nullptr);
    }
    return *this;
  }
  AudioSource(const AudioSource&) = delete;
  AudioSource& operator=(const AudioSource&) = delete;
  ~AudioSource() { reset(); }

  explicit operator bool() const { return self_ != nullptr; }

  std::optional<std::int16_t> next() { return ops_->next(self_); }
  std::size_t read(std::span<std::int16_t> out) { return ops_->read(self_, out); }
  SizeHint size_hint() const { return ops_->size_hint(self_); }
  // Skips up to n samples (fewer only at the end); returns how many were skipped.
  std::size_t skip(std::size_t n);
  // The n-th next sample (0: the next one), the samples before it skipped.
  std::optional<std::int16_t> nth(std::size_t n);
  std::optional<std::size_t> current_frame_len() const { return ops_->current_frame_len(self_); }
  std::uint16_t channels() const { return ops_->channels(self_); }
  std::uint32_t sample_rate() const { return ops_->sample_rate(self_); }
  std::optional<Duration> total_duration() const { return ops_->total_duration(self_); }
  std::expected<void, std::string> seek(Duration position) { return ops_->seek(self_, position); }

  // The wrapped value, when it is a T.
  template <typename T>
  T* get() {
    return ops_ == &ops_for<T> ? static_cast<T*>(self_) : nullptr;
  }

  template <SampleSource T>
  friend AudioSource make_source(T value);

 private:
  struct Ops {
    std::optional<std::int16_t> (*next)(void*);
    std::size_t (*read)(void*, std::span<std::int16_t>);
    SizeHint (*size_hint)(const void*);
    std::optional<std::size_t> (*current_frame_len)(const void*);
    std::uint16_t (*channels)(const void*);
    std::uint32_t (*sample_rate)(const void*);
    std::optional<Duration> (*total_duration)(const void*);
    std::expected<void, std::string> (*seek)(void*, Duration);
    void (*destroy)(void*);
  };

  template <typename T>
  static std::size_t read_impl(void* p, std::span<std::int16_t> out) {
    T& t = *static_cast<T*>(p);
    if constexpr (requires { { t.read(out) } -> std::same_as<std::size_t>; }) {
      return t.read(out);
    } else {
      std::size_t n = 0;
      for (; n < out.size(); ++n) {
        auto s = t.next();
        if (!s) break;
        out[n] = *s;
      }
      return n;
    }
  }

  template <typename T>
  static std::expected<void, std::string> seek_impl(void* p, Duration d) {
    T& t = *static_cast<T*>(p);
    if constexpr (requires { { t.seek(d) } -> std::same_as<std::expected<void, std::string>>; }) {
      return t.seek(d);
    } else if constexpr (requires { T::kSourceName; }) {
      return std::unexpected(seek_unsupported(T::kSourceName));
    } else {
      return std::unexpected(seek_unsupported("AudioSource"));
    }
  }

  template <typename T>
  static constexpr Ops ops_for = {
      [](void* p) { return static_cast<T*>(p)->next(); },
      &read_impl<T>,
      [](const void* p) -> SizeHint {
        const T& t = *static_cast<const T*>(p);
        if constexpr (requires { { t.size_hint() } -> std::same_as<SizeHint>; }) return t.size_hint();
        else return SizeHint{};
      },
      [](const void* p) -> std::optional<std::size_t> {
        const T& t = *static_cast<const T*>(p);
        if constexpr (requires { { t.current_frame_len() } -> std::same_as<std::optional<std::size_t>>; })
          return t.current_frame_len();
        else return std::nullopt;
      },
      [](const void* p) { return static_cast<const T*>(p)->channels(); },
      [](const void* p) { return static_cast<const T*>(p)->sample_rate(); },
      [](const void* p) { return static_cast<const T*>(p)->total_duration(); },
      &seek_impl<T>,
      [](void* p) { delete static_cast<T*>(p); },
  };

  void reset() {
    if (self_ != nullptr) ops_->destroy(self_);
    self_ = nullptr;
    ops_ = nullptr;
  }

  void* self_ = nullptr;
  const Ops* ops_ = nullptr;
};

template <SampleSource T>
AudioSource make_source(T value) {
  AudioSource s;
  s.self_ = new T(std::move(value));
  s.ops_ = &AudioSource::ops_for<T>;
  return s;
}

// A mono sine wave: round(amplitude × 32767 × sin(2π f n / rate)) for the given length.
struct SineSource {
  static constexpr std::string_view kSourceName = "SineSource";
  double frequency_hz = 440.0;
  std::uint32_t rate = 48000;
  float amplitude = 1.0f;
  std::uint64_t frames = 0;  // length in samples (mono)
  std::uint64_t position = 0;

  std::optional<std::int16_t> next();
  std::size_t read(std::span<std::int16_t> out);
  SizeHint size_hint() const;
  std::uint16_t channels() const { return 1; }
  std::uint32_t sample_rate() const { return rate; }
  std::optional<Duration> total_duration() const;
};

// A sine source lasting `length` (whole samples, rounded down).
SineSource sine_wave(double frequency_hz, std::uint32_t rate, float amplitude, Duration length);

}  // namespace moravel::audio
