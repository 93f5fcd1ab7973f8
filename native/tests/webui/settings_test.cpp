// The settings, runtime download and audio windows in the real player, each opened from main's
// "更多" menu: a setting changed in its window reaches main, the page's yes/no question is a
// dialog that WebDriver answers, clearing the cache is refused while a song is loaded from it,
// the runtime window follows a download from a store on the stand-in to its end, and a rack test
// tone reaches the shared rings, where a second process reads it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <sstream>

#include "../rack/rack_support.hpp"
#include "../rvc2/rvc2_support.hpp"
#include "stage_support.hpp"
#include "webui_support.hpp"

using namespace moravel::test;
using moravel::RingKind;

namespace {

Json js(const std::string& text) { return Json(text); }

// Switches to the window of this label; false also when a window closes while it looks.
bool try_switch(Driver& d, const std::string& label) {
  try {
    return d.switch_to(label);
  } catch (const std::exception&) {
    return false;
  }
}

// Opens the window of a "更多" menu entry from main and waits until its page has drawn `ready`.
void open_from_menu(Driver& d, const std::string& entry, const std::string& label, const std::string& ready) {
  ASSERT_TRUE(d.switch_to("main"));
  d.eval("document.querySelector('button[title=\"更多\"]').click();");
  ASSERT_TRUE(eventually([&] { return d.eval("return !!document.querySelector('.settings-menu');") == true; }));
  d.eval(fmt::format("[...document.querySelectorAll('.settings-menu button')].find((b) => b.textContent === {}).click();",
                     js(entry).dump()));
  ASSERT_TRUE(eventually([&] { return try_switch(d, label); })) << label << "\n" << d.player_log();
  ASSERT_TRUE(eventually([&] { return d.eval(fmt::format("return !!document.querySelector({});", js(ready).dump())) == true; }))
      << label << "\n" << d.player_log();
}

// Presses the button of the current page with this text as a user would (a WebDriver click, which
// returns also when the press opens a yes/no question).
void press(Driver& d, const std::string& css, const std::string& text) {
  d.eval(fmt::format("document.querySelector('[data-test-press]')?.removeAttribute('data-test-press');"
                     "const b = [...document.querySelectorAll({})].find((e) => e.textContent.trim() === {});"
                     "if (!b) throw new Error('no button ' + {});"
                     "b.setAttribute('data-test-press', '');",
                     js(css).dump(), js(text).dump(), js(text).dump()));
  auto button = d.find("[data-test-press]");
  ASSERT_TRUE(button) << text;
  d.click(*button);
}

// The write cursor of a ring the reader has opened; none before the player made it.
std::optional<std::uint64_t> ring_cursor(RackReader& reader, RingKind kind) {
  std::istringstream words(reader.send("state " + std::to_string(static_cast<int>(kind))));
  std::string ok, live;
  std::uint64_t cursor = 0;
  if (!(words >> ok >> live >> cursor) || ok != "ok") return std::nullopt;
  return cursor;
}

std::string window_notice(Driver& d) {
  return d.eval("return document.querySelector('.window-notice')?.textContent ?? '';").get<std::string>();
}

TEST_F(WebUiTest, ALibraryChosenInTheSettingsWindowReachesMain) {
  const fs::path library = make_stage_library(desktop.root() / "songs", 4);
  ScopedEnv answer("MORAVEL_DIALOG_ANSWER", library.string());
  Driver d(desktop, MORAVEL_PLAYER);
  sign_in(d);
  d.eval("document.querySelector('[data-tour=\"nav-works\"]').click();");
  const char* shows_song = "return document.querySelector('.app-frame').textContent.includes('晚风');";
  ASSERT_EQ(d.eval(shows_song), false);

  open_from_menu(d, "设置", "settings", ".settings-dialog [data-setting=\"library\"]");
  press(d, "[data-setting=\"library\"] button", "选择目录");
  ASSERT_TRUE(eventually([&] { return window_notice(d) == "本地歌单目录已更新"; })) << window_notice(d) << d.player_log();
  EXPECT_TRUE(eventually([&] { return d.eval("return document.querySelector('[data-setting=\"library\"]').textContent;")
                                   .get<std::string>()
                                   .find(library.string()) != std::string::npos; }));

  // main heard "settings://changed" and loaded my playlist again: the song shows in its view
  ASSERT_TRUE(d.switch_to("main"));
  EXPECT_TRUE(eventually([&] { return d.eval(shows_song) == true; })) << d.player_log();
}

TEST_F(WebUiTest, ClearingTheCacheAsksAndIsRefusedWhileASongIsLoadedFromIt) {
  Driver d(desktop, MORAVEL_PLAYER);
  sign_in(d);
  // a song whose stems lie in the cache's cloud-music folder, loaded for singing
  const fs::path cache = d.eval("return (await __MORAVEL__.invoke('cache_get_info')).path;").get<std::string>();
  ASSERT_TRUE(cache.string().starts_with(desktop.root().string())) << cache;
  const fs::path library = make_stage_library(cache / "cloud-music", 4);
  Json songs = d.eval(fmt::format("return await __MORAVEL__.invoke('library_scan', {{path: {}}});", js(library.string()).dump()));
  ASSERT_TRUE(songs.is_array() && !songs.empty()) << songs.dump();
  d.eval(fmt::format("await __MORAVEL__.invoke('song_load_for_singing', {{songId: {}}});", songs[0]["id"].dump()));
  const fs::path stem = library / "晚风 - 测试歌手" / "伴奏.wav";
  ASSERT_TRUE(fs::is_regular_file(stem));

  open_from_menu(d, "设置", "settings", ".settings-dialog [data-setting=\"cache\"]");
  ASSERT_TRUE(eventually([&] { return d.eval("return document.querySelector('[data-setting=\"cache\"]').textContent.includes('cloud-music');") == true; }));
  const std::string question = "清理后云端临时音频需重新下载，确定清理下载缓存？";

  // declined: nothing happens
  press(d, "[data-setting=\"cache\"] button", "清理缓存");
  std::optional<std::string> asked;
  ASSERT_TRUE(eventually([&] { return (asked = d.alert_text()).has_value(); })) << "no question";
  EXPECT_EQ(*asked, question);
  d.dismiss_alert();
  d.eval("await new Promise((r) => setTimeout(r, 300));");
  EXPECT_EQ(window_notice(d), "");

  // accepted: the player refuses, and says why
  press(d, "[data-setting=\"cache\"] button", "清理缓存");
  ASSERT_TRUE(eventually([&] { return (asked = d.alert_text()).has_value(); })) << "no question";
  EXPECT_EQ(*asked, question);
  d.accept_alert();
  ASSERT_TRUE(eventually([&] { return !window_notice(d).empty(); }));
  EXPECT_EQ(window_notice(d), "歌曲「晚风」正在使用缓存中的文件，请先关闭演唱或试听后再清理缓存");
  EXPECT_TRUE(fs::is_regular_file(stem));
  EXPECT_EQ(d.eval("return document.querySelector('[data-setting=\"cache\"]').textContent.includes('cloud-music');"), true);
}

TEST_F(WebUiTest, TheRuntimeWindowFollowsADownloadToItsEnd) {
  // a complete runtime in a store of this test on the stand-in, reached by the player and the
  // download script it runs
  moravel::rvc2test::TestStore store;
  moravel::rvc2test::stock_runtime(store, desktop.root() / "store-scratch", moravel::rvc2test::kCpuPackage);
  store.write_manifest(moravel::rvc2test::stocked_items(store, moravel::rvc2test::kCpuPackage));
  auto standin = moravel::test_support::use_standin_cloud();
  const fs::path curl_home = desktop.root() / "curl-home";
  moravel::rvctest::write_file(
      curl_home / ".curlrc",
      fmt::format("connect-to = {}:443:127.0.0.1:{}\ncacert = {}\nheader = \"X-Standin-Store: {}\"\n",
                  moravel::rvc2test::kAssetHost, standin["STANDIN_PORT"], standin["MORAVEL_DEV_CA_FILE"], store.name()));
  moravel::rvctest::write_file(desktop.root() / "wgetrc", fmt::format("ca_certificate = {}\n", standin["MORAVEL_DEV_CA_FILE"]));
  ScopedEnv curl("CURL_HOME", curl_home.string());
  ScopedEnv wget("WGETRC", (desktop.root() / "wgetrc").string());
  ScopedEnv manifest("NABRIC_RVC_PRETRAINED_MANIFEST_URL", store.manifest_url());

  Driver d(desktop, MORAVEL_PLAYER);
  sign_in(d);
  open_from_menu(d, "设置", "settings", ".settings-dialog [data-setting=\"runtime\"]");
  press(d, "[data-setting=\"runtime\"] button", "配置本地环境");
  // the settings window gives way to the runtime window
  ASSERT_TRUE(eventually([&] { return try_switch(d, "runtime-download"); })) << d.player_log();
  ASSERT_TRUE(eventually([&] { return d.eval("return document.querySelector('.update-primary-btn')?.disabled === false;") == true; }))
      << d.eval("return document.querySelector('.runtime-download-dialog')?.textContent;").dump() << d.player_log();
  ASSERT_TRUE(d.switch_to("main"));
  EXPECT_TRUE(eventually([&] { return d.eval("return await __MORAVEL__.window.exists('settings');") == false; }));
  ASSERT_TRUE(d.switch_to("runtime-download"));

  // every progress the window shows, from the press on
  d.eval("window.__progress = []; const seen = () => { const v = document.querySelector('.update-progress-value')?.textContent;"
         " if (v && window.__progress.at(-1) !== v) window.__progress.push(v); };"
         "new MutationObserver(seen).observe(document.body, {subtree: true, childList: true, characterData: true});");
  d.eval("document.querySelector('.update-primary-btn').click();");
  ASSERT_TRUE(eventually([&] { return d.eval("return !!document.querySelector('.runtime-download-ok');") == true; }, 120s))
      << d.eval("return document.querySelector('.runtime-download-dialog')?.textContent;").dump() << d.player_log();
  Json progress = d.eval("return window.__progress;");
  ASSERT_GE(progress.size(), 2u) << progress.dump();
  std::vector<int> values;
  for (const auto& p : progress) values.push_back(std::stoi(p.get<std::string>()));
  EXPECT_LT(values.front(), 100) << progress.dump();
  EXPECT_EQ(values.back(), 100) << progress.dump();
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end())) << progress.dump();
  EXPECT_EQ(d.eval("return document.querySelector('.update-progress-message').textContent;"), "本地转换环境已就绪");
  EXPECT_EQ(d.eval("return document.querySelector('.update-primary-btn').textContent;"), "已配置");
  EXPECT_EQ(d.eval("return document.querySelector('.update-primary-btn').disabled;"), true);
  EXPECT_EQ(d.eval("return await __MORAVEL__.invoke('rvc_runtime_assets_present');"), true);
  // installed under the test's own data folder
  const std::string runtime_dir = d.eval("return document.querySelector('.runtime-download-value').textContent;").get<std::string>();
  EXPECT_TRUE(runtime_dir.starts_with(desktop.root().string())) << runtime_dir;
  EXPECT_TRUE(fs::is_directory(fs::path(runtime_dir) / "python-packages")) << runtime_dir;
}

TEST_F(WebUiTest, ARackTestToneFromTheAudioWindowReachesTheSharedRings) {
  // a second process on the player's rings, holding them as a plug-in in a DAW would
  RackReader reader;
  reader.ok("claim");
  Driver d(desktop, MORAVEL_PLAYER);
  sign_in(d);
  open_from_menu(d, "音频调试", "audio", ".rack-dialog");
  ASSERT_TRUE(eventually([&] { return d.eval("return [...document.querySelectorAll('.rack-dialog button')].some((b) => b.textContent.trim() === '人声测试音' && !b.disabled);") == true; }));
  press(d, ".rack-dialog button", "人声测试音");

  // 0.6 s of 880 Hz at 48 kHz on the vocal ring
  ASSERT_TRUE(eventually([&] { return ring_cursor(reader, RingKind::vocal) == 28800u; }, 20s))
      << ring_cursor(reader, RingKind::vocal).value_or(0) << "\n" << window_notice(d) << d.player_log();
  const Recorded tone = recorded(reader, RingKind::vocal, desktop.root() / "tone.f32");
  ASSERT_EQ(tone.frames.size(), 28800u * 2);
  EXPECT_EQ(tone.overruns, 0u);
  float peak = 0;
  int rises = 0;
  for (size_t i = 0; i + 2 < tone.frames.size(); i += 2) {
    peak = std::max(peak, std::abs(tone.frames[i]));
    if (tone.frames[i] < 0 && tone.frames[i + 2] >= 0) ++rises;
  }
  EXPECT_GT(peak, 0.05f);
  EXPECT_NEAR(rises, 880 * 0.6, 3);
  // the window says that the plug-in heard it
  EXPECT_TRUE(eventually([&] { return window_notice(d) == "测试音已发到「Moravel人声」，DAW 中应能听到。"; }))
      << window_notice(d);
}

}  // namespace
