// The format adaptor: an audio source converted to another channel count and sample rate.
//
// Channels: to 2, mono is duplicated and of more channels the first two are kept; to 1, the first
// two are averaged; to more than 2, the input channels are placed first (mono on the first two)
// and the others stay silent. Rates: libsoxr at high quality, flushed at the end of the input so
// that the resampler's delay (about 11 ms) is not cut off; it reads and writes the 16-bit samples
// itself (rounded to nearest and clipped, without dither). Without a rate change the conversion
// is exact integer work.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "platform/audio/source.hpp"

namespace moravel::audio {

// `source` itself when it already has the format; a partial frame at its end is dropped.
// Buffers and the resampler are made here, so pulling the result does not allocate. Fails only
// when the resampler cannot be created.
std::expected<AudioSource, std::string> adapt_format(AudioSource source, std::uint16_t channels,
                                                      std::uint32_t sample_rate);

}  // namespace moravel::audio
