// The conversion road in the real player under Xvfb, with the stand-in cloud and the stand-in
// conversion service: "点歌" in main opens the conversion window, which forwards every action to
// main, where the conversion runs. One case per road and per cross-window concern.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "../support/plugin_standin.hpp"
#include "webui_support.hpp"

using namespace moravel::test;

namespace {

// Demo songs of the stand-in cloud, one per case: the suite shares one stand-in, and a second
// conversion of a song with the same voice model is a free regeneration.
constexpr int kCloudTrack = 101;
constexpr int kDoubleClickTrack = 102;
constexpr int kWindowTrack = 103;
constexpr int kLocalTrack = 104;

class ConvertRoad : public WebUiTest {
 protected:
  // Signs in, gives my playlist a folder and opens the conversion window on a demo track.
  void open_convert(Driver& d, int track) {
    sign_in(d);
    const std::string library = (desktop.root() / "home" / "我的歌单").string();
    d.eval(fmt::format("const c = await __MORAVEL__.invoke('config_get');"
                       "await __MORAVEL__.invoke('config_save', {{config: {{...c, library_path: {}}}}});"
                       "location.reload();",
                       Json(library).dump()));
    ASSERT_TRUE(eventually([&] { return d.switch_to("main"); }));
    ASSERT_TRUE(eventually([&] { return d.eval("return !!document.querySelector('.app-frame');") == true; }));
    songs_before_ = song_count(d);
    d.eval("document.querySelector('[data-tour=\"nav-request\"]').click();");
    const std::string button = fmt::format("tr[data-track-id=\"{}\"] .cloud-import-btn", track);
    ASSERT_TRUE(eventually([&] { return d.eval(fmt::format("return !!document.querySelector('{}');", button)) == true; }, 30s))
        << d.player_log();
    d.eval(fmt::format("document.querySelector('{}').click();", button));
    wait_loaded(d, "convert");
    ASSERT_TRUE(eventually([&] { return text(d).find("预计消耗 25 积分") != std::string::npos; }, 30s)) << text(d);
    ASSERT_TRUE(eventually([&] { return d.eval("return !document.querySelector('.convert-dialog .is-primary').disabled;") == true; }))
        << text(d);
  }

  static std::string text(Driver& d) {
    auto t = d.eval("return document.body.innerText;");
    return t.is_string() ? t.get<std::string>() : "";
  }

  static int song_count(Driver& d) {
    return d.eval("return (await __MORAVEL__.invoke('my_playlist_list')).length;").get<int>();
  }

  // Clicks a button of the convert dialog by its text, `times` times in one task.
  static void press(Driver& d, const std::string& label, int times = 1) {
    d.eval(fmt::format("const b = [...document.querySelectorAll('.convert-dialog button')].find((e) => e.textContent === {});"
                       "for (let i = 0; i < {}; i++) b.click();",
                       Json(label).dump(), times));
  }

  // Waits in main for the new song, highlighted in my playlist, and answers its id.
  std::string wait_new_song(Driver& d) {
    // The conversion window closes as the road starts; the switch passes over it.
    EXPECT_TRUE(eventually([&] { return d.switch_to("main"); }));
    EXPECT_TRUE(eventually([&] { return song_count(d) > songs_before_; }, 90s)) << d.player_log();
    EXPECT_TRUE(eventually([&] { return d.eval("return !!document.querySelector('.song-row-highlight');") == true; }))
        << text(d);
    auto songs = d.eval("return await __MORAVEL__.invoke('my_playlist_list');");
    for (const auto& song : songs) {
      if (song.value("source", "") == "rvc") return song.value("id", "");
    }
    return "";
  }

  // The stand-in's charges of conversions so far.
  static int conversion_charges(Driver& d) {
    return d.eval("const token = JSON.parse(localStorage.getItem('nabric-karaoke-auth')).accessToken;"
                  "const r = await __MORAVEL__.invoke('cloud_api_request', {request: {method: 'GET',"
                  " path: '/open/v1/credits/logs?page=1&pageSize=100', accessToken: token}});"
                  "return r.body.data.items.filter((e) => e.reason === 'karaoke_generation_success').length;")
        .get<int>();
  }

  int songs_before_ = 0;
};

TEST_F(ConvertRoad, CloudRoadEndsWithTheNewSongInMain) {
  Driver d(desktop, MORAVEL_PLAYER);
  open_convert(d, kCloudTrack);
  // the cloud's track list gives the stems' sizes, its model list the model's file name
  EXPECT_EQ(d.eval("return document.querySelector('.cloud-rvc-song-meta').textContent;"), "待转换 · 4.0 MB");
  EXPECT_EQ(d.eval("return document.querySelector('.convert-dialog .app-select-value-hint').textContent;"),
            "nabric-default-v2.pth");
  press(d, "一键转换");
  const std::string song = wait_new_song(d);
  EXPECT_TRUE(song.starts_with("rvc-cloud-")) << song;
  EXPECT_TRUE(eventually([&] { return text(d).find("转换完成，已扣 25 积分") != std::string::npos; }, 5s)) << text(d);
  // the conversion window closed when the road started; nothing is left to retry
  EXPECT_EQ(d.eval("return await __MORAVEL__.window.exists('convert');"), false);
  EXPECT_EQ(d.eval("return document.querySelector('.pending-import-banner');"), nullptr);
}

TEST_F(ConvertRoad, DoubleClickOnConvertChargesOnce) {
  Driver d(desktop, MORAVEL_PLAYER);
  open_convert(d, kDoubleClickTrack);
  ASSERT_TRUE(d.switch_to("main"));
  const int charges = conversion_charges(d);
  ASSERT_TRUE(d.switch_to("convert"));
  press(d, "一键转换", 2);
  wait_new_song(d);
  // let a second road, had one started, finish too
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(song_count(d), songs_before_ + 1);
  EXPECT_EQ(conversion_charges(d), charges + 1);
}

TEST_F(ConvertRoad, WindowFollowsTheAdvancedPanel) {
  Driver d(desktop, MORAVEL_PLAYER);
  open_convert(d, kWindowTrack);
  auto size = [&] { return d.eval("return [window.innerWidth, window.innerHeight];"); };
  ASSERT_TRUE(eventually([&] { return size() == Json::array({540, 360}); })) << size().dump();
  press(d, "高级转换设置");
  ASSERT_TRUE(eventually([&] {
    auto s = size();
    return s[0] == 540 && s[1].get<int>() >= 600 && s[1].get<int>() <= 720;
  })) << size().dump();
  // the grown window is centred again on its new size: it stays on the screen
  EXPECT_TRUE(eventually([&] {
    return d.eval("return window.screenY >= 0 && window.screenY + window.outerHeight <= screen.availHeight;") == true;
  })) << d.eval("return [window.screenY, window.outerHeight, screen.availHeight];").dump();
  // the whole panel fits: the footer's convert button is inside the window
  EXPECT_EQ(d.eval("const b = [...document.querySelectorAll('.convert-dialog button')].find((e) => e.textContent === '一键转换');"
                   "return b.getBoundingClientRect().bottom <= window.innerHeight;"),
            true);
  press(d, "高级转换设置");
  EXPECT_TRUE(eventually([&] { return size() == Json::array({540, 360}); })) << size().dump();
}

TEST_F(ConvertRoad, LocalRoadConvertsAStandInSongThatPlays) {
  // A player of its own beside a ready local runtime (the machine's Python, the required modules as
  // empty packages, the pretrained files) and the stand-in conversion service.
  const fs::path app = desktop.root() / "app";
  const fs::path runtime = desktop.root() / "data" / "NabricMusicPlayer" / "rvc-runtime";  // the user's data folder
  fs::create_directories(app / "rvc-sidecar");
  fs::copy_file(MORAVEL_PLAYER, app / "nabric_music_player");
  fs::copy_file(MORAVEL_SIDECAR_SCRIPT, app / "rvc-sidecar" / "rvc_http_service.py");
  fs::create_directories(runtime / "python" / "bin");
  fs::create_symlink(fs::canonical("/usr/bin/python3"), runtime / "python" / "bin" / "python3");
  for (const char* module : {"torch", "numpy", "librosa", "soundfile", "pyworld", "fairseq", "scipy"}) {
    fs::create_directories(runtime / "python-packages" / module);
    std::ofstream(runtime / "python-packages" / module / "__init__.py");
  }
  for (const char* asset : {"pretrained_models/hubert_base.pt", "pretrained_models/rmvpe.pt", "weights/AAA-nabric-effect.pth"}) {
    fs::create_directories((runtime / asset).parent_path());
    std::ofstream(runtime / asset) << "asset";
  }

  PluginStandIn rack;  // the DAW's two plug-ins answer the player's synchronised start
  Driver d(desktop, app / "nabric_music_player");
  open_convert(d, kLocalTrack);
  press(d, "高级转换设置");
  d.eval("document.querySelector('.convert-dialog .app-select-trigger[aria-label=\"运行设备\"]').click();");
  ASSERT_TRUE(eventually([&] {
    return d.eval("const o = [...document.querySelectorAll('[role=option]')].find((e) => e.textContent.startsWith('本地 CPU'));"
                  "if (o) o.click(); return !!o;") == true;
  })) << text(d);
  press(d, "一键转换");
  const std::string song = wait_new_song(d);
  ASSERT_FALSE(song.empty()) << d.player_log();
  // the voice model was fetched into the runtime, the job ran on the stand-in service
  EXPECT_TRUE(fs::exists(runtime / "logs" / "sidecar.log"));

  // the converted song plays
  d.eval(fmt::format("await __MORAVEL__.invoke('song_load_for_singing', {{songId: {}}});"
                     "await __MORAVEL__.invoke('player_play');",
                     Json(song).dump()));
  EXPECT_TRUE(eventually([&] {
    auto status = d.eval("return await __MORAVEL__.invoke('player_status');");
    return status["is_playing"] == true && status["current_song"]["id"] == song && status["current_time"].get<double>() > 0.3;
  })) << d.eval("return await __MORAVEL__.invoke('player_status');").dump();
}

}  // namespace
