// moravel_playback_figures: figures of the player's playback, printed as "key=value" lines.
//
//   prepare OUT_DIR SECONDS FILE...   the first SECONDS of each FILE (any format the player reads)
//                                     as a 16-bit stereo FLAC at the file's own rate, named
//                                     accompaniment.flac, vocal.flac, original.flac in that order
//   play SONG_DIR SECONDS [WARMUP]    plays the three stems of SONG_DIR as a sung song (every track
//                                     on the rack, as the engine forces them), through the command
//                                     router and the audio thread, on the default output device;
//                                     after WARMUP seconds (default 3) measures this process's CPU
//                                     for SECONDS: cpu_percent, and per thread name
//   latency SECONDS                   opens a stream on the default output device the way the
//                                     player opens its outputs and prints the output latency the
//                                     server reports, sampled every 100 ms (min, median, max, ms)
//
// A start on the rack waits for the plug-ins: run moravel_rack_drift_reader (ack or drift) first.
#include <dirent.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/app_state.hpp"
#include "main/commands.hpp"
#include "platform/audio/decoder.hpp"
#include "platform/audio/host.hpp"
#include "player/audio_thread.hpp"
#include "player/bridge.hpp"

namespace {

using namespace moravel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int fail(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return 1;
}

int prepare(const fs::path& out, double seconds, const std::vector<std::string>& files) {
  static const char* names[] = {"accompaniment.flac", "vocal.flac", "original.flac"};
  fs::create_directories(out);
  for (std::size_t k = 0; k < files.size() && k < 3; ++k) {
    auto decoder = audio::open_audio_decoder(files[k]);
    if (!decoder) return fail(files[k] + ": " + decoder.error());
    const int channels = decoder->channels();
    const int rate = static_cast<int>(decoder->sample_rate());
    SF_INFO info{};
    info.channels = 2;
    info.samplerate = rate;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    const fs::path path = out / names[k];
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (f == nullptr) return fail(path.string() + ": " + sf_strerror(nullptr));
    auto frames_left = static_cast<std::size_t>(seconds * rate);
    std::vector<std::int16_t> in(4096 * static_cast<std::size_t>(channels));
    std::vector<short> stereo;
    while (frames_left > 0) {
      const std::size_t want = std::min<std::size_t>(4096, frames_left);
      const std::size_t got = decoder->read(std::span(in.data(), want * channels)) / channels;
      if (got == 0) break;
      stereo.clear();
      for (std::size_t i = 0; i < got; ++i) {
        stereo.push_back(in[i * channels]);
        stereo.push_back(in[i * channels + (channels > 1 ? 1 : 0)]);
      }
      sf_writef_short(f, stereo.data(), static_cast<sf_count_t>(got));
      frames_left -= got;
    }
    sf_close(f);
    std::printf("stem=%s rate=%d seconds=%.1f\n", path.c_str(), rate, seconds - static_cast<double>(frames_left) / rate);
  }
  return 0;
}

// CPU seconds per thread name (threads of one name summed), from /proc/self/task.
std::map<std::string, double> thread_cpu() {
  std::map<std::string, double> out;
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm"), stat(task.path() / "stat");
    std::string name, line;
    std::getline(comm, name);
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;  // state … cmajflt
    double utime = 0, stime = 0;
    fields >> utime >> stime;
    out[name] += (utime + stime) / tick;
  }
  return out;
}

double process_cpu() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int play(const fs::path& dir, double seconds, double warmup) {
  Song song;
  song.id = "bench-song";
  song.name = "bench";
  song.folder_path = dir.string();
  song.accompaniment_path = (dir / "accompaniment.flac").string();
  song.vocal_path = (dir / "vocal.flac").string();
  song.original_path = (dir / "original.flac").string();
  song.has_original = true;
  song.duration = 3600.0;  // the rings go on (with silence past a stem's end) as long as asked

  AppConfig config = default_app_config();  // every track on the rack, as the engine forces them
  config.muted = TrackMap<bool>::all(false, false, false);
  auto started = start_audio_thread(config);
  if (!started) return fail("the audio thread did not start");
  AppStateInit init;
  init.config = config;
  init.my_playlist = {song};
  init.audio_sender = std::move(started->sender);
  init.audio_thread = std::move(started->thread);
  AppState app(std::move(init));
  if (auto loaded = song_load_for_singing(app, song.id); !loaded) return fail("load: " + loaded.error());
  (void)track_set_muted(app, TrackName::Original, false);
  if (auto played = player_play(app); !played) return fail("play: " + played.error());
  std::this_thread::sleep_for(std::chrono::duration<double>(warmup));

  const auto threads_before = thread_cpu();
  const double cpu_before = process_cpu();
  const auto wall_before = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double cpu = process_cpu() - cpu_before;
  const double wall = std::chrono::duration<double>(Clock::now() - wall_before).count();
  const auto threads_after = thread_cpu();
  const auto status = player_status(app);
  (void)player_stop(app);

  std::printf("cpu_percent=%.3f\n", 100.0 * cpu / wall);
  std::printf("wall_seconds=%.2f\n", wall);
  for (const auto& [name, after] : threads_after) {
    const auto before = threads_before.find(name);
    const double used = after - (before == threads_before.end() ? 0.0 : before->second);
    if (used > 0) std::printf("thread_cpu_percent[%s]=%.3f\n", name.c_str(), 100.0 * used / wall);
  }
  std::printf("still_playing=%s\n", status && status->is_playing ? "true" : "false");
  return 0;
}

// Silence, forever: what the rack's shared output plays.
struct Silence {
  std::optional<std::int16_t> next() { return std::int16_t{0}; }
  std::size_t read(std::span<std::int16_t> out) {
    std::fill(out.begin(), out.end(), std::int16_t{0});
    return out.size();
  }
  std::uint16_t channels() const { return 2; }
  std::uint32_t sample_rate() const { return rate; }
  std::optional<audio::Duration> total_duration() const { return std::nullopt; }
  std::uint32_t rate = 48000;
};

int latency(double seconds) {
  auto device = audio::default_output_device();
  if (!device || !*device) return fail("no default output device");
  auto stream = audio::open_output_device((*device)->id);
  if (!stream) return fail(stream.error());
  auto sink = audio::create_sink(*stream);
  if (!sink) return fail(sink.error());
  if (auto appended = sink->append(audio::make_source(Silence{stream->format().sample_rate})); !appended) {
    return fail(appended.error());
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::uint64_t underruns_before = stream->underruns();
  std::vector<double> ms;
  for (auto end = Clock::now() + std::chrono::duration<double>(seconds); Clock::now() < end;) {
    if (auto l = stream->latency()) ms.push_back(std::chrono::duration<double, std::milli>(*l).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (ms.empty()) return fail("the server reported no latency");
  std::sort(ms.begin(), ms.end());
  std::printf("device=%s rate=%u\n", stream->device_id().c_str(), stream->format().sample_rate);
  std::printf("latency_ms_min=%.1f\nlatency_ms_median=%.1f\nlatency_ms_max=%.1f\n", ms.front(), ms[ms.size() / 2],
              ms.back());
  std::printf("underruns=%llu\n", static_cast<unsigned long long>(stream->underruns() - underruns_before));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 3 && args[0] == "prepare") {
    return prepare(args[1], std::stod(args[2]), std::vector<std::string>(args.begin() + 3, args.end()));
  }
  if (args.size() >= 3 && args[0] == "play") {
    return play(args[1], std::stod(args[2]), args.size() > 3 ? std::stod(args[3]) : 3.0);
  }
  if (args.size() == 2 && args[0] == "latency") return latency(std::stod(args[1]));
  return fail("usage: moravel_playback_figures prepare OUT SECONDS FILE... | play DIR SECONDS [WARMUP] | latency SECONDS");
}
