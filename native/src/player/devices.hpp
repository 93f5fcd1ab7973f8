// Audio devices as the player sees them: the output and input device lists, the device test
// tone, and the two openers the player's outputs use: a stream on a device chosen by its position
// in the output list, and a track's decoder positioned at a start time.
//
// A device is named everywhere by its 0-based position in the list that `devices_list` returns;
// no position, or one past the end of the list, means the default output device.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio/host.hpp"
#include "platform/audio/source.hpp"
#include "records/replies.hpp"

namespace moravel {

// The list reply built from the host's listing: a name that cannot be read becomes
// "{fallback_name} {position from 1}", a format that cannot be read 2 channels at 44100 Hz, and
// every entry whose name equals the default device's name is marked default.
std::vector<AudioDeviceInfo> device_infos(const audio::DeviceList& list, std::string_view fallback_name);

// Never fail: when the devices cannot be listed the lists are empty.
std::vector<AudioDeviceInfo> devices_list();
std::vector<AudioDeviceInfo> input_devices_list();

// The two test tone frequencies: `frequency_hz` within 200..2000 Hz, then 1.25 times that, at
// most 2000 Hz.
struct TestToneFrequencies {
  float first_hz;
  float second_hz;
};
TestToneFrequencies test_tone_frequencies(float frequency_hz);

// Two beeps on a device (140 ms, then 220 ms at the second frequency), then returns after 520 ms.
// Fails with the audio system's text when the stream or its sink cannot be opened.
std::expected<void, std::string> device_play_test_tone(std::optional<std::uint32_t> device_id, float frequency_hz);

// A stream on the device at this position of the output list, in its default format; without a
// position, or past the end of the list, on the default device (else the first other that opens).
std::expected<audio::OutputStream, std::string> open_output_stream(std::optional<std::uint32_t> device_id);

// The file decoded to 16-bit samples from `start_seconds` on (negative counts as 0), read ahead
// on a worker thread so that a render thread can pull it; samples that the worker could not
// decode in time are silence and stay out, so the track keeps its time (each such drop is
// logged from the worker). The decoder's own seek is used; when it
// fails the file is reopened and decoded up to the start, and the source's total duration is then
// the file's minus the skipped time. With a `format`, the worker also converts the samples to its
// channels and rate. Client-log lines begin with "[{label}]".
std::expected<audio::AudioSource, std::string> open_track_decoder(
    const std::filesystem::path& path, double start_seconds, std::string_view label,
    const std::optional<audio::DeviceFormat>& format = std::nullopt);

// The same with another way of opening the file (`open_audio_decoder` above).
using SourceOpener = std::function<std::expected<audio::AudioSource, std::string>(const std::filesystem::path&)>;
std::expected<audio::AudioSource, std::string> open_track_decoder(
    const std::filesystem::path& path, double start_seconds, std::string_view label, const SourceOpener& open,
    const std::optional<audio::DeviceFormat>& format = std::nullopt);

// Tests: the way every later open_track_decoder(path, start, label) opens its files, in place of
// `open_audio_decoder` (none: back to it). Set it while no output is being opened.
void set_track_source_opener(std::optional<SourceOpener> opener);

}  // namespace moravel
