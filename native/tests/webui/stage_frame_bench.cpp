// Benchmark (not a test): the karaoke stage's cost per animation frame in the real player while
// a song plays. Prints the frame loop's work per frame, the waveform's draw time and the longest
// gap between two frames, measured by the stage itself over ten seconds of singing.
//
//   build/ci/native/tests/webui/stage_frame_bench [seconds]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "stage_support.hpp"

using namespace moravel::test;

int main(int argc, char** argv) try {
  const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 10;
  Desktop desktop;
  AudioServer audio(desktop.root() / "audio");
  const fs::path library = make_stage_library(desktop.root(), seconds + 20.0);
  PluginStandIn rack;
  Driver d(desktop, MORAVEL_PLAYER);
  open_stage(d, library);
  play_on_stage(d);
  Json stats = d.eval(fmt::format(R"(
    await new Promise((r) => setTimeout(r, 1000));
    const s = window.__moravelStage.stats;
    s.reset();
    await new Promise((r) => setTimeout(r, {}));
    return {{ frames: s.frames, workMs: s.workMs, maxWorkMs: s.maxWorkMs, draws: s.draws, drawMs: s.drawMs,
             maxDrawMs: s.maxDrawMs, maxGapMs: s.maxGapMs, dpr: window.devicePixelRatio,
             canvas: document.querySelector('.vocal-waveform-display canvas')?.width ?? 0 }};)",
                                  seconds * 1000));
  const double frames = std::max(1.0, stats["frames"].get<double>());
  const double draws = std::max(1.0, stats["draws"].get<double>());
  std::printf("karaoke stage, real shell (WebKitGTK under Xvfb, software rendering), %d s of singing\n", seconds);
  std::printf("  frames drawn                 %8.0f  (%.1f per second)\n", frames, frames / seconds);
  std::printf("  frame loop work per frame    %8.3f ms mean  %8.3f ms longest\n", stats["workMs"].get<double>() / frames,
              stats["maxWorkMs"].get<double>());
  std::printf("  waveform draw                %8.3f ms mean  %8.3f ms longest  (%0.f draws, canvas %d px wide)\n",
              stats["drawMs"].get<double>() / draws, stats["maxDrawMs"].get<double>(), stats["draws"].get<double>(),
              stats["canvas"].get<int>());
  std::printf("  longest frame (gap between frames) %8.1f ms\n", stats["maxGapMs"].get<double>());
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "stage_frame_bench: %s\n", e.what());
  return 1;
}
