// Shared pieces of the player tests: a temporary home with its own shared-memory names and client
// log, songs whose stems are written at test time, and the analysis of monitor recordings.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <memory>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "../support/plugin_standin.hpp"
#include "../support/temp_env.hpp"
#include "core/app_state.hpp"
#include "player/audio_thread.hpp"
#include "records/song.hpp"

namespace moravel::test {

namespace fs = std::filesystem;

// A temporary HOME/XDG set, shared-memory names of this test alone (removed afterwards) and the
// client log in the temporary folder.
class PlayerEnv {
 public:
  PlayerEnv();
  ~PlayerEnv();
  PlayerEnv(const PlayerEnv&) = delete;
  PlayerEnv& operator=(const PlayerEnv&) = delete;

  const fs::path& root() const { return env_.root(); }
  fs::path config_file() const { return env_.config_home() / "NabricMusicPlayer" / "config.json"; }
  // The lines of client.log, without their stamps.
  std::vector<std::string> log_lines() const;

 private:
  testenv::TempEnv env_;
  std::string shm_prefix_;
};

// A stereo 48 kHz tone: left `hz`, right 1.5 × `hz`, at `amplitude` of full scale, with a little
// noise so that no two moments look alike.
std::vector<std::int16_t> stem_signal(double hz, double amplitude, double seconds);
// Writes a 16-bit stereo 48 kHz WAV file.
void write_wav(const fs::path& path, const std::vector<std::int16_t>& interleaved_stereo);

// A song folder with an accompaniment (330 Hz), a vocal (550 Hz) and, when asked, an original
// vocal (770 Hz) of `seconds` each; `duration` is set from it.
Song make_song(const fs::path& folder, const std::string& id, double seconds, bool with_original = true);
// The stem written by make_song for a frequency, decoded as the player decodes it.
std::vector<std::int16_t> decode_file(const fs::path& path);

// What a track's sink plays for decoded samples at a volume: trunc(s × volume) / 32768.
float played_sample(std::int16_t s, float volume);

// Records each sink (at its rate) while `take` runs and after it until the sink's sound has ended
// (it sounded, then 100 ms of silence); runs the take again, at most three times in all, while a
// recording has a hole: on a loaded machine a late render thread can leave a device without
// samples for a moment, and a monitor then records silence inside the sound.
struct Monitor {
  std::string sink;
  std::uint32_t rate = 48000;
};
std::vector<std::vector<float>> record_takes(const std::vector<Monitor>& monitors, const std::function<void()>& take);
// Whether a recording holds 32 or more silent frames between two sounding ones.
bool has_hole(const std::vector<float>& recording);

// The first frame (stereo float recording) whose samples are not both 0; -1 when all silent.
long first_sound(const std::vector<float>& recording, long from = 0);
// RMS of a mono channel of a stereo recording, over [frame, frame + frames).
double rms(const std::vector<float>& recording, long frame, long frames, int channel = 0);

// How a recording from `onset` on matches the expected samples from `expected_frame` on, over
// `frames`: the correlation coefficient and the least-squares gain.
struct Match {
  double correlation = 0;
  double gain = 0;
};
Match match(const std::vector<float>& recording, long onset, const std::vector<std::int16_t>& stem,
            long expected_frame, long frames);

// The best match of a recording from `onset` on with the stem, over expected frames within
// `radius` of `around_frame`; `frame` is where it was found.
struct Placed {
  Match match;
  long frame = 0;
};
Placed best_match(const std::vector<float>& recording, long onset, const std::vector<std::int16_t>& stem,
                  long around_frame, long radius, long frames);

// AppState with a running audio thread, as start-up makes it, driven through the command router.
class Player {
 public:
  explicit Player(AppConfig config, std::vector<Song> playlist = {}, CommandObserver observer = {});
  AppState& state() { return *state_; }
  // The command's JSON result; a failed command fails the test.
  nlohmann::json ok(std::string_view command, std::string_view args = "{}");
  // The command's error message; a command that succeeds fails the test.
  std::string error(std::string_view command, std::string_view args = "{}");

 private:
  std::unique_ptr<AppState> state_;
};

// A configuration with every track on this target.
AppConfig config_with_targets(TrackOutputTarget target);
// The same with every track on the suspended sink of the test server: it plays, unheard, for
// tests that do not listen (the other sinks are recorded by tests running meanwhile).
AppConfig quiet_config(TrackOutputTarget target);
// The index of a sink of the test server in the output device list, as JSON argument text.
std::string device_arg(const std::string& sink);

// Polls `done` every 10 ms for at most `limit`.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

}  // namespace moravel::test
