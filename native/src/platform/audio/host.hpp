// The audio host: the system's output and input devices and output streams on them.
//
// On Linux this is PulseAudio (libpulse). Each open output stream has a main loop and a render
// thread of its own and plays float32 at its device's own rate and channel count; its sinks
// (mixer.hpp) are pulled on that thread. Devices are listed in the server's order; the input list
// leaves out the monitors of outputs.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio/mixer.hpp"

namespace moravel::audio {

struct DeviceInfo {
  std::string id;                      // the host's stable key (PulseAudio: the sink or source name)
  std::optional<std::string> name;     // what a user reads; none when it cannot be read
  std::optional<DeviceFormat> format;  // the default format; none when it cannot be read
};

struct DeviceList {
  std::vector<DeviceInfo> devices;
  std::optional<std::string> default_id;  // the default device's key, when the host names one
};

// The listing fails as a whole only when the host cannot be reached or does not answer in time.
std::expected<DeviceList, std::string> list_output_devices();
std::expected<DeviceList, std::string> list_input_devices();

// What a stream does after its render thread was late and the device ran dry.
enum class Underrun {
  // The server waits until the stream's buffer is full again and the stream goes on where it
  // stopped: from then on it plays late against the device's clock, by the time it ran dry.
  resume,
  // The stream keeps the device's clock: the device plays silence while it is dry, the render
  // thread is asked at once for the whole time it missed and the samples that come too late are
  // dropped, so the sources pulled stay at the device's time. For a stream that is a clock, such
  // as the rack's shared output, whose pulls pace the rings.
  keep_time,
};

struct StreamState;

// An open stream on a device, rendering its sinks. Once none of its sinks has pulled for 2 s of
// the device's time (every one paused or with nothing queued) the stream is corked at the server
// and its render thread sleeps, until a sink plays or gets a source.
class OutputStream {
 public:
  OutputStream(OutputStream&&) noexcept;
  OutputStream& operator=(OutputStream&&) noexcept;
  // Stops the stream; returns after its render thread has ended.
  ~OutputStream();

  const DeviceFormat& format() const;
  const std::string& device_id() const;
  // The sinks of this stream; a sink may outlive the stream (it then stays silent).
  const std::shared_ptr<MixerState>& mixer() const;
  // How often the device ran dry because the render thread was late (it then played silence).
  std::uint64_t underruns() const;
  // What a sample written now waits before it is heard: the stream's buffer and the device's own
  // latency, as the server last reported them; none before the first report. Not on the render
  // thread.
  std::optional<Duration> latency() const;

 private:
  friend std::expected<OutputStream, std::string> open_output_device(std::string_view id, Underrun underrun);
  explicit OutputStream(std::unique_ptr<StreamState> state);
  std::unique_ptr<StreamState> state_;
};

// The default output device with its default format; none when the host names no default or
// the named device is not listed.
std::expected<std::optional<DeviceInfo>, std::string> default_output_device();

// Opens a stream on the device with this key in its default format. Gives up after a few seconds
// when the server does not answer, so that a hanging device cannot hold the caller.
std::expected<OutputStream, std::string> open_output_device(std::string_view id, Underrun underrun = Underrun::resume);

// Opens the default output device, else the first other output device that opens.
std::expected<OutputStream, std::string> open_default_output();

// A new, playing sink at volume 1 on the stream.
std::expected<Sink, std::string> create_sink(OutputStream& stream);

}  // namespace moravel::audio
