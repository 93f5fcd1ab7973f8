/*
 * Opens a decoder on the file just to ask for its total length, which is then converted to
 * seconds.
 */
#include "playlist/probe.hpp"

#include "platform/audio/decoder.hpp"

namespace moravel {

std::optional<double> probe_audio_duration(const std::filesystem::path& path) {
  auto decoder = audio::open_audio_decoder(path);
  if (!decoder) return std::nullopt;
  const auto total = decoder->total_duration();
  if (!total) return std::nullopt;
  return audio::duration_to_seconds(*total);
}

}  // namespace moravel
