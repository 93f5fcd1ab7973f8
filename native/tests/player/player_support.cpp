/*
 * Builds the surroundings and the measures that the player tests share. PlayerEnv gives a test
 * process its own shared-memory names and client log, so it has to exist before the audio thread
 * starts and outlive it. Songs are synthesized as WAV stems, a Player runs them through the
 * command router, and record_takes captures what the sinks' monitors hear. The recordings are then
 * compared with the decoded stems: first_sound finds the onset, from which match and best_match
 * measure level and position. Recordings and stems are interleaved stereo, and positions count
 * frames, so frame f starts at index 2 * f.
 */
#include "player_support.hpp"

#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <numbers>
#include <regex>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "../audio/support.hpp"
#include <gtest/gtest.h>

#include "core/client_log.hpp"
#include "main/commands.hpp"
#include "moravel_vocal_ipc/reader.hpp"
#include "platform/audio/decoder.hpp"

namespace moravel::test {

// The process id keeps test processes running side by side out of each other's rings. The closing
// dash matters to the cleanup by prefix: without it, process 12 would also remove the mappings of
// process 123.
PlayerEnv::PlayerEnv() : shm_prefix_(fmt::format("moravel-test-{}-", ::getpid())) {
  ::setenv("MORAVEL_SHM_PREFIX", shm_prefix_.c_str(), 1);
  set_client_log_override(ClientLogOverride{env_.root() / "logs", {}});
}

PlayerEnv::~PlayerEnv() {
  set_client_log_override(std::nullopt);
  // The player never unlinks its mappings; the test removes the ones made under its names.
  std::error_code ec;
  // Given ec, a directory that cannot be opened yields an empty loop instead of an exception
  // leaving the destructor.
  for (const auto& entry : fs::directory_iterator("/dev/shm", ec)) {
    if (entry.path().filename().string().starts_with(shm_prefix_)) fs::remove(entry.path(), ec);
  }
  ::unsetenv("MORAVEL_SHM_PREFIX");
}

// Strips the leading stamp, such as "[d12 08:30:05+08] ", so tests can compare the text whatever
// the time; a line without one is returned whole.
std::vector<std::string> PlayerEnv::log_lines() const {
  std::istringstream in(testenv::read_all(env_.root() / "logs" / "client.log"));
  std::vector<std::string> lines;
  static const std::regex stamp(R"(^\[d\d+ \d\d:\d\d:\d\d\+08\] )");
  for (std::string line; std::getline(in, line);) lines.push_back(std::regex_replace(line, stamp, ""));
  return lines;
}

// The right channel runs at 1.5 times the left one's frequency, so swapped channels do not match.
// The noise has a fixed seed: equal arguments give equal samples.
std::vector<std::int16_t> stem_signal(double hz, double amplitude, double seconds) {
  const auto frames = static_cast<std::size_t>(seconds * 48000);
  std::vector<std::int16_t> out(frames * 2);
  std::uint32_t noise = 777;
  for (std::size_t f = 0; f < frames; ++f) {
    for (int c = 0; c < 2; ++c) {
      noise = noise * 1664525u + 1013904223u;
      // The upper 24 bits become a value within ±0.01. It breaks the sine's exact repetition, so
      // that a position one period off correlates slightly worse than the true one. With an
      // amplitude of 0.4 the peak stays near 0.41, well inside 16 bits.
      const double n = (static_cast<double>(noise >> 8) / (1 << 24) - 0.5) * 0.02;
      // The phase offset of 0.3 makes the very first frame non-zero, so the onset found in a
      // recording is frame 0 of the stem.
      const double phase = 2 * std::numbers::pi * hz * (1.0 + 0.5 * c) * static_cast<double>(f) / 48000;
      out[f * 2 + c] = static_cast<std::int16_t>(std::lround(32767 * (amplitude * std::sin(phase + 0.3) + n)));
    }
  }
  return out;
}

void write_wav(const fs::path& path, const std::vector<std::int16_t>& interleaved_stereo) {
  write_audio_file(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, interleaved_stereo);
}

Song make_song(const fs::path& folder, const std::string& id, double seconds, bool with_original) {
  fs::create_directories(folder);
  Song song;
  song.id = id;
  song.name = "测试歌曲";
  song.artist = "测试歌手";
  song.folder_path = folder.string();
  song.accompaniment_path = (folder / "伴奏.wav").string();
  song.vocal_path = (folder / "人声.wav").string();
  write_wav(song.accompaniment_path, stem_signal(330, 0.4, seconds));
  write_wav(song.vocal_path, stem_signal(550, 0.4, seconds));
  if (with_original) {
    song.original_path = (folder / "原唱人声.wav").string();
    write_wav(*song.original_path, stem_signal(770, 0.4, seconds));
  }
  song.has_original = with_original;
  song.duration = seconds;
  return song;
}

std::vector<std::int16_t> decode_file(const fs::path& path) {
  auto decoder = audio::open_audio_decoder(path);
  if (!decoder) throw std::runtime_error(decoder.error());
  auto source = audio::make_source(std::move(*decoder));
  return drain(source);
}

// A hole is at least 32 silent frames with sound on both sides. The run is judged only when sound
// returns, so silence at the end never counts.
bool has_hole(const std::vector<float>& recording) {
  const long first = first_sound(recording);
  if (first < 0) return false;
  long silent = 0;
  for (long f = first; f * 2 + 1 < static_cast<long>(recording.size()); ++f) {
    if (recording[f * 2] == 0.0f && recording[f * 2 + 1] == 0.0f) {
      ++silent;
    } else {
      if (silent >= 32) return true;
      silent = 0;
    }
  }
  return false;
}

// Runs the take up to three times, until no recording has a hole. The take must therefore set its
// own starting state (seek, pause, device), and whatever it stores outside holds the values of the
// last run. Recordings come back in the order of the monitors.
std::vector<std::vector<float>> record_takes(const std::vector<Monitor>& monitors, const std::function<void()>& take) {
  std::vector<std::vector<float>> recordings;
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::vector<std::unique_ptr<MonitorRecorder>> recorders;
    for (const auto& m : monitors) recorders.push_back(std::make_unique<MonitorRecorder>(m.sink, m.rate));
    take();
    recordings.clear();
    for (std::size_t i = 0; i < recorders.size(); ++i) {
      // What the device still had queued, or started late, reaches the monitor after the take:
      // the recording goes on until the take's sound has ended in it.
      const long quiet = monitors[i].rate / 10;
      recorders[i]->wait_for([&](const std::vector<float>& samples) {
        const auto frames = static_cast<long>(samples.size() / 2);
        // The length check comes first: it keeps the start of the last 100 ms from being negative.
        return frames > quiet && first_sound(samples) >= 0 && first_sound(samples, frames - quiet) < 0;
      });
      recordings.push_back(recorders[i]->stop());
    }
    if (std::none_of(recordings.begin(), recordings.end(), has_hole)) return recordings;
  }
  ADD_FAILURE() << "every take had a hole";
  return recordings;
}

// Scales, clamps, then cuts toward zero: 1001 at 0.72 is 720.72 and plays as 720 / 32768, and
// -1001 as -720 / 32768. Rounding instead would break the bit-exact comparison.
float played_sample(std::int16_t s, float volume) {
  return std::trunc(std::clamp(static_cast<float>(s) * volume, -32768.0f, 32767.0f)) / 32768.0f;
}

long first_sound(const std::vector<float>& recording, long from) {
  for (long f = from; f * 2 + 1 < static_cast<long>(recording.size()); ++f) {
    if (recording[f * 2] != 0.0f || recording[f * 2 + 1] != 0.0f) return f;
  }
  return -1;
}

double rms(const std::vector<float>& recording, long frame, long frames, int channel) {
  double sum = 0;
  long n = 0;
  // Frames outside the recording are left out of the mean too, rather than counted as silence.
  for (long f = std::max(frame, 0L); f < frame + frames && f * 2 + 1 < static_cast<long>(recording.size()); ++f) {
    const double v = recording[f * 2 + channel];
    sum += v * v;
    ++n;
  }
  return n == 0 ? 0.0 : std::sqrt(sum / n);
}

// The correlation ignores level, while the gain is the least-squares factor from stem to
// recording: a stem played at 0.72 gives about 1 and 0.72. If either side runs out, only the
// frames before that count.
Match match(const std::vector<float>& recording, long onset, const std::vector<std::int16_t>& stem,
            long expected_frame, long frames) {
  double rr = 0, ee = 0, re = 0;
  for (long f = 0; f < frames; ++f) {
    const auto r = static_cast<std::size_t>((onset + f) * 2);
    const auto e = static_cast<std::size_t>((expected_frame + f) * 2);
    if (r + 1 >= recording.size() || e + 1 >= stem.size()) break;
    for (int c = 0; c < 2; ++c) {
      const double x = recording[r + c];
      const double y = stem[e + c] / 32768.0;
      rr += x * x;
      ee += y * y;
      re += x * y;
    }
  }
  Match m;
  if (rr > 0 && ee > 0) {
    m.correlation = re / std::sqrt(rr * ee);
    m.gain = re / ee;
  }
  return m;
}

Placed best_match(const std::vector<float>& recording, long onset, const std::vector<std::int16_t>& stem,
                  long around_frame, long radius, long frames) {
  Placed best;
  // Below any possible correlation, so the first candidate is always taken; among equals the
  // earliest frame stays.
  best.match.correlation = -2;
  for (long f = std::max(0L, around_frame - radius); f <= around_frame + radius; ++f) {
    Match m = match(recording, onset, stem, f, frames);
    if (m.correlation > best.match.correlation) best = {m, f};
  }
  return best;
}

Player::Player(AppConfig config, std::vector<Song> playlist, CommandObserver observer) {
  // The configuration is used here before it is moved into the state below.
  auto started = start_audio_thread(config, std::move(observer));
  if (!started) throw std::runtime_error(started.error());
  AppStateInit init;
  init.config = std::move(config);
  init.my_playlist = std::move(playlist);
  init.audio_sender = std::move(started->sender);
  init.audio_thread = std::move(started->thread);
  state_ = std::make_unique<AppState>(std::move(init));
}

// The reply has two layers: empty means the command is unknown, and a reply holding an error means
// it failed. Both are recorded as test failures and give null JSON.
nlohmann::json Player::ok(std::string_view command, std::string_view args) {
  auto reply = call_command(*state_, command, args);
  if (!reply) {
    ADD_FAILURE() << command << " is not a command";
    return nullptr;
  }
  if (!*reply) {
    ADD_FAILURE() << command << " " << args << " failed: " << reply->error();
    return nullptr;
  }
  return nlohmann::json::parse(**reply);
}

std::string Player::error(std::string_view command, std::string_view args) {
  auto reply = call_command(*state_, command, args);
  if (!reply || *reply) {
    ADD_FAILURE() << command << " " << args << " did not fail";
    return {};
  }
  return reply->error();
}

AppConfig config_with_targets(TrackOutputTarget target) {
  AppConfig c = default_app_config();
  c.accompaniment_output_target = target;
  c.vocal_output_target = target;
  c.original_output_target = target;
  return c;
}

AppConfig quiet_config(TrackOutputTarget target) {
  AppConfig c = config_with_targets(target);
  const std::uint32_t stalled = output_index("moravel_stalled");
  for (TrackName t : kAllTracks) c.devices.set(t, stalled);
  return c;
}

std::string device_arg(const std::string& sink) { return std::to_string(output_index(sink)); }

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look, for a condition that came true during the final sleep; a limit of zero still
  // checks once.
  return done();
}

}  // namespace moravel::test
