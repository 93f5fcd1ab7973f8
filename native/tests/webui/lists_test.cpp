// The song lists in the real player: deleting a song of my playlist through its own window (the
// hand-off, the confirmation, main reloading), and a cloud track's preview heard on a sink of the
// test audio server.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "webui_support.hpp"

using namespace moravel::test;

namespace {

// Runs a shell command; true when it exits 0.
bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Root mean square of raw float32 samples.
double rms_of(const fs::path& raw) {
  std::ifstream in(raw, std::ios::binary);
  std::vector<float> samples;
  float value;
  while (in.read(reinterpret_cast<char*>(&value), sizeof value)) samples.push_back(value);
  if (samples.empty()) return 0;
  double sum = 0;
  for (float s : samples) sum += double(s) * s;
  return std::sqrt(sum / samples.size());
}

class ListsWebUi : public WebUiTest {
 protected:
  // A song folder "name - artist" with a short accompaniment and vocal, made with sox.
  fs::path make_song(const fs::path& library, const std::string& folder) {
    fs::path dir = library / folder;
    fs::create_directories(dir);
    EXPECT_TRUE(sh("sox -n -r 44100 -c 2 " + quoted(dir / "伴奏.wav") + " synth 2 sine 440 vol 0.3"));
    EXPECT_TRUE(sh("sox -n -r 44100 -c 2 " + quoted(dir / "人声.wav") + " synth 2 sine 660 vol 0.3"));
    return dir;
  }

  static void click(Driver& d, const std::string& css) {
    std::optional<std::string> element;
    ASSERT_TRUE(eventually([&] { return (element = d.find(css)).has_value(); })) << css;
    d.click(*element);
  }
};

TEST_F(ListsWebUi, DeletingASongGoesThroughItsWindowAndMainReloads) {
  const fs::path library = desktop.root() / "home" / "歌单";
  const fs::path kept = make_song(library, "留下的歌 - 林夏");
  const fs::path doomed = make_song(library, "要删的歌 - 周野");
  Driver d(desktop, MORAVEL_PLAYER);
  wait_main_ready(d);
  // the library as "配置本地歌单" would scan it (the folder dialog itself is GTK's)
  Json scanned = d.eval("return (await __MORAVEL__.invoke('library_scan', {path: " + Json(library.string()).dump() +
                        "})).map((song) => song.name).sort();");
  ASSERT_EQ(scanned, Json::array({"留下的歌", "要删的歌"}));
  sign_in(d);

  // my playlist is built ahead, parked behind the shown view, once its songs are in: out of sight
  const std::string parked_row = "document.querySelector('.kept-view.is-parked tr.song-row')";
  ASSERT_TRUE(eventually([&] { return d.eval("return !!" + parked_row + ";") == true; }));
  EXPECT_EQ(d.eval("return " + parked_row + ".checkVisibility();"), false);

  click(d, "[data-tour=\"nav-works\"]");
  const std::string names = "return [...document.querySelectorAll('.song-table tbody tr.song-row .song-title')].map((e) => e.textContent).sort().join('|');";
  ASSERT_TRUE(eventually([&] { return d.eval(names) == "留下的歌|要删的歌"; })) << d.eval(names).dump();
  d.eval("[...document.querySelectorAll('.song-table tbody tr.song-row')]"
         ".find((row) => row.textContent.includes('要删的歌')).querySelector('.delete-btn').click();");

  wait_loaded(d, "delete-confirm");
  EXPECT_TRUE(eventually([&] {
    return d.eval("return document.querySelector('.delete-confirm-question')?.textContent;") == "确定删除《要删的歌》吗？";
  }));
  click(d, ".confirm-delete-btn");

  ASSERT_TRUE(d.switch_to("main"));
  EXPECT_TRUE(eventually([&] { return d.eval("return await __MORAVEL__.window.exists('delete-confirm');") == false; }));
  EXPECT_TRUE(eventually([&] { return d.eval(names) == "留下的歌"; })) << d.eval(names).dump();
  EXPECT_FALSE(fs::exists(doomed));
  EXPECT_TRUE(fs::exists(kept));
  Json listed = d.eval("return (await __MORAVEL__.invoke('my_playlist_list')).map((s) => s.name);");
  EXPECT_EQ(listed, Json::array({"留下的歌"}));
}

TEST_F(ListsWebUi, ACloudTrackPreviewIsHeardOnTheDevice) {
  Driver d(desktop, MORAVEL_PLAYER);
  sign_in(d);
  // the preview plays on the audio devices: both of its tracks go to a spare sink recorded by this test alone
  Json device = d.eval(
      "const id = (await __MORAVEL__.invoke('devices_list')).find((x) => x.name === 'Moravel Spare D')?.device_id;"
      "for (const track of ['accompaniment', 'original']) await __MORAVEL__.invoke('track_set_device', {track, deviceId: id});"
      "return id ?? null;");
  ASSERT_FALSE(device.is_null()) << d.eval("return (await __MORAVEL__.invoke('devices_list')).map((x) => x.name);").dump()
                                 << (std::getenv("PULSE_SERVER") ? std::getenv("PULSE_SERVER") : "no PULSE_SERVER") << d.player_log();

  click(d, "[data-tour=\"nav-request\"]");
  click(d, ".song-table tbody tr.song-row .cloud-preview-btn");
  ASSERT_TRUE(eventually([&] {
    return d.eval("return document.querySelector('.cloud-preview-play')?.title ?? '';") == "暂停试听";
  }, 30s)) << d.eval("return document.querySelector('.cloud-preview-lyrics')?.textContent ?? '';").dump() << d.player_log();

  const fs::path recording = desktop.root() / "preview.raw";
  ASSERT_TRUE(sh("timeout 2 parecord --device=moravel_d.monitor --raw --format=float32le --channels=2 --rate=48000 " +
                 quoted(recording) + "; test -s " + quoted(recording)));
  EXPECT_GT(rms_of(recording), 0.01);
  // the bar follows the player: its clock moves
  EXPECT_TRUE(eventually([&] {
    return d.eval("return document.querySelector('.cloud-preview-time')?.textContent ?? '';") != "00:00 / 00:45";
  }));
  click(d, ".cloud-preview-close");
  EXPECT_TRUE(eventually([&] { return d.eval("return !document.querySelector('.cloud-preview-bar');") == true; }));
}

}  // namespace
