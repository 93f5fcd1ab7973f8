// Decoding of WAV, FLAC, MP3 (libsndfile) and Ogg Vorbis (libvorbisfile) to signed 16-bit samples.
//
// This is the one decoder of the program: playback, the library's duration probe and the waveform
// cache all open files here. Samples are read as float and converted here (×32768, rounded,
// clamped), so loud MP3 frames saturate instead of wrapping and float WAV keeps its scale; files
// of 16-bit integer samples are read as they are, which gives the same values without the detour.
// A decoder is also an audio source (make_source).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/audio/source.hpp"

namespace moravel::audio {

struct DecoderState;

class Decoder {
 public:
  static constexpr std::string_view kSourceName = "Decoder";

  Decoder(Decoder&&) noexcept;
  Decoder& operator=(Decoder&&) noexcept;
  ~Decoder();

  std::optional<std::int16_t> next();
  std::size_t read(std::span<std::int16_t> out);
  SizeHint size_hint() const;
  std::uint16_t channels() const;
  std::uint32_t sample_rate() const;
  // The whole stream's length; none when the file does not tell.
  std::optional<Duration> total_duration() const;
  // Frames in the whole stream, when known.
  std::optional<std::uint64_t> total_frames() const;
  // Places the next sample at the first frame at or after `position`. A position at or past the
  // end leaves the decoder ended. Fails on streams that cannot seek; the decoder is then unchanged.
  std::expected<void, std::string> seek(Duration position);

 private:
  friend std::expected<Decoder, std::string> open_audio_decoder(const std::filesystem::path& path);
  explicit Decoder(std::unique_ptr<DecoderState> state);
  std::unique_ptr<DecoderState> state_;
};

// Opens a file: the file system's error text when it cannot be opened, the decoder's when the
// content is not audio it knows.
std::expected<Decoder, std::string> open_audio_decoder(const std::filesystem::path& path);

// Converts one float sample (full scale ±1.0) to 16 bits: ×32768, rounded to nearest, clamped.
inline std::int16_t float_to_i16(float v) {
  float x = v * 32768.0f;
  if (x != x) return 0;
  if (x <= -32768.0f) return -32768;
  if (x >= 32767.0f) return 32767;
  return static_cast<std::int16_t>(__builtin_lrintf(x));
}

}  // namespace moravel::audio
