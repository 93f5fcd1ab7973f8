// The play length of an audio file, as the decoder reports it.
#pragma once

#include <filesystem>
#include <optional>

namespace moravel {

// Seconds, or none when the file cannot be opened, is not audio the decoder knows, or does not
// tell its length.
std::optional<double> probe_audio_duration(const std::filesystem::path& path);

}  // namespace moravel
