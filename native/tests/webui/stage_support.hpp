// The karaoke stage in the real player: a private audio server, a song folder with stems and
// word-timed lyrics made at run time, and the steps that scan it, load it for singing and open
// the "karaoke" window as the main window does. Shared by the stage's real-shell test and its
// frame benchmark.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../support/plugin_standin.hpp"
#include "harness.hpp"

namespace moravel::test {

// tools/test-audio-server for the life of the object; the player started afterwards plays on it.
class AudioServer {
 public:
  explicit AudioServer(const fs::path& dir) : dir_(dir) {
    const std::string script = std::string(MORAVEL_SOURCE_DIR) + "/tools/test-audio-server";
    if (std::system(fmt::format("\"{}\" start \"{}\" >/dev/null", script, dir_.string()).c_str()) != 0) {
      throw std::runtime_error("the test audio server did not start");
    }
    std::ifstream env(dir_ / "env");
    for (std::string line; std::getline(env, line);) {
      const auto eq = line.find('=');
      if (eq != std::string::npos) setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
    }
  }
  ~AudioServer() {
    const std::string script = std::string(MORAVEL_SOURCE_DIR) + "/tools/test-audio-server";
    [[maybe_unused]] int rc = std::system(fmt::format("\"{}\" stop \"{}\"", script, dir_.string()).c_str());
  }
  AudioServer(const AudioServer&) = delete;
  AudioServer& operator=(const AudioServer&) = delete;

 private:
  fs::path dir_;
};

// A 16-bit stereo WAV of a quiet tone.
inline void write_tone_wav(const fs::path& path, double hz, double seconds) {
  const std::uint32_t rate = 44100;
  const auto frames = static_cast<std::uint32_t>(seconds * rate);
  std::vector<std::int16_t> samples(frames * 2);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const auto s = static_cast<std::int16_t>(std::lround(3000 * std::sin(2 * M_PI * hz * i / rate)));
    samples[2 * i] = samples[2 * i + 1] = s;
  }
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const std::uint32_t bytes = frames * 4;
  out.write("RIFF", 4);
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(2);
  u32(rate);
  u32(rate * 4);
  u16(4);
  u16(16);
  out.write("data", 4);
  u32(bytes);
  out.write(reinterpret_cast<const char*>(samples.data()), bytes);
}

// A library folder holding one song: accompaniment, vocal and lyrics with a timed word every
// half second, a line every four seconds. Returns the library folder.
inline fs::path make_stage_library(const fs::path& root, double seconds) {
  const fs::path folder = root / "library" / "晚风 - 测试歌手";
  fs::create_directories(folder);
  write_tone_wav(folder / "伴奏.wav", 330, seconds);
  write_tone_wav(folder / "人声.wav", 550, seconds);
  std::ofstream lrc(folder / "歌词.lrc");
  auto stamp = [](double t) { return fmt::format("[{:02d}:{:05.2f}]", static_cast<int>(t) / 60, std::fmod(t, 60.0)); };
  const char* words[] = {"晚", "风", "吹", "过", "街", "口", "灯", "光"};
  for (double t = 1; t + 4 <= seconds; t += 4) {
    // the line's time opens its first word; each later stamp closes a word and opens the next
    lrc << stamp(t) << words[0];
    for (int w = 1; w < 8; ++w) lrc << stamp(t + w * 0.5) << words[w];
    lrc << stamp(t + 4) << "\n";
  }
  return root / "library";
}

// The options the interface opens the karaoke window with.
inline constexpr const char* kKaraokeWindowOptions =
    "{title: 'Moravel · 演唱', width: 960, height: 720, minWidth: 960, maxWidth: 960, minHeight: 720, maxHeight: 720,"
    " center: true, resizable: false, maximizable: false, decorations: false, alwaysOnTop: false, visible: false,"
    " focus: false, url: 'index.html'}";

// From the main window: scan the library, load its song for singing and open the stage on it.
// Leaves the driver in the karaoke window once its lines are drawn; returns the song's id.
inline std::string open_stage(Driver& d, const fs::path& library) {
  if (!d.switch_to("main")) throw std::runtime_error("no main window");
  if (!eventually([&] { return d.eval("return await __MORAVEL__.window.exists('splashscreen');") == false; })) {
    throw std::runtime_error("the boot did not hand over: " + d.player_log());
  }
  Json songs = d.eval(fmt::format("return await __MORAVEL__.invoke('library_scan', {{path: {}}});", Json(library.string()).dump()));
  if (!songs.is_array() || songs.empty()) throw std::runtime_error("the scan found no song: " + songs.dump());
  const std::string id = songs[0]["id"].get<std::string>();
  d.eval(fmt::format("await __MORAVEL__.invoke('song_load_for_singing', {{songId: {}}});"
                     "localStorage.setItem('moravel-window-focus:karaoke', '1');"
                     "await __MORAVEL__.window.create('karaoke', {});",
                     Json(id).dump(), kKaraokeWindowOptions));
  if (!eventually([&] { return d.switch_to("karaoke"); })) throw std::runtime_error("no karaoke window");
  if (!eventually([&] { return d.eval("return document.querySelectorAll('.lyric-line').length > 1 && !!window.__moravelStage;") == true; })) {
    throw std::runtime_error("the stage did not draw: " + d.player_log());
  }
  return id;
}

// Presses the stage's play button and waits until the player plays.
inline void play_on_stage(Driver& d) {
  d.eval("document.querySelector('.round-control').click();");
  if (!eventually([&] { return d.eval("return (await __MORAVEL__.invoke('player_status')).is_playing;") == true; })) {
    const Json notice = d.eval("return document.querySelector('.karaoke-stage-notice')?.textContent ?? null;");
    const Json again = d.run("return await __MORAVEL__.invoke('player_play');");
    throw std::runtime_error("the player did not start: notice " + notice.dump() + ", play again: " + again.dump() +
                             "\n" + d.player_log());
  }
}

}  // namespace moravel::test
