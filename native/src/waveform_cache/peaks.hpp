// Peak reduction of a whole audio file: n values from 0 to 1, value i the loudest sample of the
// i-th of n equal stretches of the play time. The file is decoded as a stream; only the n values
// are kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace moravel {

struct Waveform {
  std::vector<float> samples;  // empty: no waveform
  double duration = 0;         // seconds
  bool operator==(const Waveform&) const = default;
};

// The play length is the decoder's when it reports one, else `duration_hint`; with neither the
// waveform is empty. Errors: the system's text (file cannot be opened), the decoder's text
// (not audio it knows).
std::expected<Waveform, std::string> decode_waveform_peaks(const std::filesystem::path& source,
                                                           double duration_hint, std::size_t sample_count);

// The expected number of frames of `seconds` at `rate`: the smallest whole number not below
// rate × seconds, at least 1, saturating at the largest 64-bit value (never an out-of-range cast).
std::uint64_t expected_frame_count(std::uint32_t rate, double seconds);

}  // namespace moravel
