// The karaoke stage in the real player on the test audio server: the position it shows stays
// within a frame of the player's and never runs back, its commands are not held up while a
// conversion-service start keeps the serial command thread waiting, and closing its window pauses
// the player and tells the main window.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "stage_support.hpp"

using namespace moravel::test;

namespace {

// A Python stand-in whose module probe takes seconds: a conversion-service start holds the
// conversion state that long, and every synchronous conversion command waits behind it.
void slow_python(const fs::path& path, int seconds) {
  std::ofstream(path) << "#!/bin/sh\nsleep " << seconds << "\nexit 1\n";
  fs::permissions(path, fs::perms::owner_all);
}

TEST(StageInShell, FollowsThePlayerKeepsItsLaneAndPausesOnClose) {
  Desktop desktop;
  AudioServer audio(desktop.root() / "audio");
  const fs::path library = make_stage_library(desktop.root(), 60);
  slow_python(desktop.root() / "slow-python", 6);
  setenv("NABRIC_RVC_PYTHON", (desktop.root() / "slow-python").c_str(), 1);
  PluginStandIn rack;  // the DAW's two plug-ins answer the player's synchronised starts
  Driver d(desktop, MORAVEL_PLAYER);
  open_stage(d, library);
  play_on_stage(d);

  // Over five seconds of frames the shown position never goes back; meanwhile status reads
  // bracketed by the page clock find it within a frame of the player's (plus half the trip).
  Json seen = d.eval(R"(
    await new Promise((r) => setTimeout(r, 2000));  // a few polls after the start settle the clock
    const stage = window.__moravelStage;
    let last = -Infinity, back = 0, frames = 0;
    const until = performance.now() + 5000;
    const watching = new Promise((done) => {
      const frame = () => {
        const p = stage.lastFrame.position;
        back = Math.max(back, last - p);
        last = p;
        frames += 1;
        if (performance.now() < until) requestAnimationFrame(frame); else done();
      };
      requestAnimationFrame(frame);
    });
    const reads = [];
    while (performance.now() < until - 200) {
      const t0 = performance.now();
      const status = await __MORAVEL__.invoke('player_status');
      const t1 = performance.now();
      reads.push({ trip: t1 - t0, off: stage.positionAt((t0 + t1) / 2) - status.current_time });
      await new Promise((r) => setTimeout(r, 97));
    }
    await watching;
    return { back, frames, reads };)");
  EXPECT_EQ(seen["back"].get<double>(), 0.0) << seen.dump();
  EXPECT_GT(seen["frames"].get<int>(), 10) << "the stage drew too few frames to judge";
  // Every read bounds the offset by a frame plus half its trip; the quickest half of them (a read
  // that waited says little about either clock) must keep that bound. On a loaded machine no read
  // may be quick, so the half is chosen by rank, not by a fixed trip.
  std::vector<Json> reads(seen["reads"].begin(), seen["reads"].end());
  ASSERT_GE(reads.size(), 10u) << seen.dump();
  std::ranges::sort(reads, {}, [](const Json& r) { return r["trip"].get<double>(); });
  reads.resize(reads.size() / 2);
  for (const auto& read : reads) {
    const double trip = read["trip"].get<double>();
    EXPECT_LE(std::abs(read["off"].get<double>()), 1.0 / 60 + trip / 2000) << read.dump();
  }

  // A conversion-service start keeps a synchronous conversion command waiting for seconds; the
  // stage's status reads and its pause answer at once all the same.
  ASSERT_TRUE(d.switch_to("main"));
  d.eval("window.__startDone = __MORAVEL__.invoke('rvc_start_sidecar').catch(() => null);"
         "await new Promise((r) => setTimeout(r, 300));"
         "window.__jobAt = performance.now();"
         "window.__jobDone = __MORAVEL__.invoke('rvc_get_job', {jobId: 'none'}).catch(() => null)"
         "  .then(() => performance.now() - window.__jobAt);");
  ASSERT_TRUE(d.switch_to("karaoke"));
  Json lane = d.eval(R"(
    await new Promise((r) => setTimeout(r, 300));
    const trips = [];
    for (let i = 0; i < 10; i += 1) {
      const t0 = performance.now();
      await __MORAVEL__.invoke('player_status');
      trips.push(performance.now() - t0);
    }
    const t0 = performance.now();
    document.querySelector('.round-control').click();
    while ((await __MORAVEL__.invoke('player_status')).is_playing) await new Promise((r) => setTimeout(r, 5));
    return { worst: Math.max(...trips), pause: performance.now() - t0,
             label: document.querySelector('.round-control').getAttribute('data-tip') };)");
  EXPECT_LT(lane["worst"].get<double>(), 1000) << lane.dump();
  EXPECT_LT(lane["pause"].get<double>(), 1000) << lane.dump();
  EXPECT_EQ(lane["label"], "播放");
  ASSERT_TRUE(d.switch_to("main"));
  // the synchronous command really was held up behind the start
  EXPECT_GT(d.eval("return await window.__jobDone;").get<double>(), 3000);
  d.eval("await window.__startDone;");

  // Closing the window from outside its page (as a window manager would): the player pauses and
  // main hears of it.
  ASSERT_TRUE(d.switch_to("karaoke"));
  play_on_stage(d);
  ASSERT_TRUE(d.switch_to("main"));
  d.eval("window.__closedHeard = 0;"
         "await __MORAVEL__.listen('karaoke://closed', () => { window.__closedHeard += 1; });"
         "await __MORAVEL__.window.close('karaoke');");
  EXPECT_TRUE(eventually([&] { return d.eval("return await __MORAVEL__.window.exists('karaoke');") == false; }));
  EXPECT_TRUE(eventually([&] { return d.eval("return window.__closedHeard;").get<int>() >= 1; })) << d.player_log();
  EXPECT_TRUE(eventually([&] { return d.eval("return (await __MORAVEL__.invoke('player_status')).is_playing;") == false; }))
      << d.player_log();
}

}  // namespace
