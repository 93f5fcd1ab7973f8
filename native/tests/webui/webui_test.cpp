// The real interface (web/dist embedded in the player) in the real shell: served pages, the boot
// hand-over with its progress reports, sign-in against the stand-in cloud, sub-windows by label,
// a theme change across windows and one session for all windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "../support/plugin_standin.hpp"
#include "stage_support.hpp"
#include "webui_support.hpp"

using namespace moravel::test;

namespace {

TEST_F(WebUiTest, RealInterfaceBootsAndHandsOverToMain) {
  Driver d(desktop, MORAVEL_PLAYER);
  ASSERT_TRUE(d.switch_to("main"));
  // The boot calls startup_complete itself: main is shown, the splash goes.
  ASSERT_TRUE(eventually([&] { return d.eval("return await __MORAVEL__.window.exists('splashscreen');") == false; }))
      << d.player_log();
  EXPECT_EQ(d.eval("return await __MORAVEL__.window.isVisible('main');"), true);
  // The embedded dist is served: module, stylesheet, the hashed inline scripts and the font.
  EXPECT_TRUE(eventually([&] { return d.eval("return !!document.querySelector('.main-window');") == true; }));
  EXPECT_EQ(d.eval("return document.getElementById('boot-screen');"), nullptr);
  EXPECT_EQ(d.eval("return window.__moravelBrowserShortcutGuard__ === true;"), true);
  EXPECT_EQ(d.eval("return getComputedStyle(document.documentElement).getPropertyValue('--accent').trim();"),
            "oklch(.72 .18 160)");
  EXPECT_EQ(d.eval("return document.documentElement.getAttribute('data-skin');"), "player");
  EXPECT_EQ(d.eval("return (await document.fonts.load('16px \"Noto Sans SC Variable\"', '歌')).length > 0;"), true);
}

TEST_F(WebUiTest, SplashSeesTheStartupProgressAndHandOverWaitsTheMinimumBoot) {
  Driver d(desktop, MORAVEL_PLAYER);
  ASSERT_TRUE(d.switch_to("main"));
  ASSERT_TRUE(eventually([&] { return d.eval("return await __MORAVEL__.window.exists('splashscreen');") == false; }));

  // A fresh splash window records what it hears while main boots again.
  d.eval("await __MORAVEL__.window.create('splashscreen', {url: 'splashscreen.html', width: 520, height: 320,"
         " center: true, decorations: false, visible: true});");
  wait_loaded(d, "splashscreen");
  // It keeps what it hears in the storage all windows share, since it is closed at the hand-over.
  d.eval("localStorage.removeItem('test:splash-heard');"
         "await __MORAVEL__.listen('startup-progress', (p) => {"
         "  const heard = JSON.parse(localStorage.getItem('test:splash-heard') || '[]');"
         "  heard.push([p.progress, performance.timeOrigin + performance.now()]);"
         "  localStorage.setItem('test:splash-heard', JSON.stringify(heard)); });");
  ASSERT_TRUE(d.switch_to("main"));
  d.eval("location.reload();");
  ASSERT_TRUE(eventually([&] { return d.switch_to("main"); }));
  ASSERT_TRUE(eventually([&] { return d.eval("return await __MORAVEL__.window.exists('splashscreen');") == false; }, 15s))
      << d.player_log();
  Json heard = Json::parse(d.eval("return localStorage.getItem('test:splash-heard') || '[]';").get<std::string>());
  std::vector<int> values;
  for (const auto& entry : heard) values.push_back(entry[0].get<int>());
  // The appearance step (22, 42) runs beside the main window's steps (68, 82, 96): 42 waits for
  // config_get and may come after 68 on a loaded machine; the splash keeps the highest value. 82
  // is the wait for the rest of the minimum boot, so a page that first painted after the minimum
  // (a loaded machine) goes from 68 straight to 96.
  auto at = [&](int v) { return std::find(values.begin(), values.end(), v) - values.begin(); };
  const bool waited = at(82) < static_cast<std::ptrdiff_t>(values.size());
  std::vector<int> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  std::vector<int> expected = waited ? std::vector<int>{8, 22, 42, 68, 82, 96} : std::vector<int>{8, 22, 42, 68, 96};
  EXPECT_EQ(sorted, expected) << heard.dump();
  ASSERT_EQ(values.size(), expected.size()) << heard.dump();
  EXPECT_EQ(values.front(), 8);
  EXPECT_EQ(values.back(), 96);
  EXPECT_LT(at(22), at(42));
  if (waited) {
    EXPECT_LT(at(68), at(82));
  }

  // The boot reports 96 right before it calls startup_complete: not before 1200 ms after main's
  // page started (its module starts later still).
  ASSERT_FALSE(heard.empty());
  double started = d.eval("return performance.timeOrigin;").get<double>();
  EXPECT_GE(heard.back()[1].get<double>() - started, 1200.0);
  EXPECT_EQ(d.eval("return await __MORAVEL__.window.isVisible('main');"), true);
}

TEST_F(WebUiTest, OpeningASubWindowTwiceGivesOneShownWindow) {
  Driver d(desktop, MORAVEL_PLAYER);
  sign_in(d);
  ASSERT_TRUE(eventually([&] { return d.eval("return !!document.querySelector('button[title=\"外观\"]');") == true; }));
  size_t before = d.handles().size();
  d.eval("document.querySelector('button[title=\"外观\"]').click();");
  ASSERT_TRUE(eventually([&] { return d.eval("return await __MORAVEL__.window.exists('theme');") == true; }));
  // Created hidden, it shows itself after its first render even though hidden windows get no
  // animation frames.
  EXPECT_TRUE(eventually([&] { return d.eval("return await __MORAVEL__.window.isVisible('theme');") == true; }))
      << d.player_log();
  d.eval("document.querySelector('button[title=\"外观\"]').click();"
         "await new Promise((r) => setTimeout(r, 500));");
  EXPECT_EQ(d.handles().size(), before + 1);
  wait_loaded(d, "theme");
  EXPECT_TRUE(eventually([&] { return d.eval("return document.querySelectorAll('.theme-card').length;") == 6; }));
  EXPECT_EQ(d.eval("return document.documentElement.classList.contains('theme-window-root');"), true);
}

TEST_F(WebUiTest, ThemePickedInItsWindowRecoloursMain) {
  Driver d(desktop, MORAVEL_PLAYER);
  sign_in(d);
  ASSERT_TRUE(eventually([&] { return d.eval("return !!document.querySelector('button[title=\"外观\"]');") == true; }));
  d.eval("document.querySelector('button[title=\"外观\"]').click();");
  wait_loaded(d, "theme");
  ASSERT_TRUE(eventually([&] { return d.eval("return !!document.querySelector('.theme-card[data-theme-id=\"midnight\"]:not(:disabled)');") == true; }));
  d.eval("document.querySelector('.theme-card[data-theme-id=\"midnight\"]').click();");
  ASSERT_TRUE(d.switch_to("main"));
  EXPECT_TRUE(eventually([&] { return d.eval("return document.documentElement.getAttribute('data-theme');") == "midnight"; }));
  EXPECT_EQ(d.eval("return getComputedStyle(document.documentElement).getPropertyValue('--accent').trim();"),
            "oklch(.68 .14 235)");
  // The colours resolve in the web view: the page background is midnight's --app-bg.
  EXPECT_EQ(d.eval("const probe = document.createElement('div'); probe.style.background = 'oklch(.94 .01 240)';"
                   "document.body.appendChild(probe); const want = getComputedStyle(probe).backgroundColor; probe.remove();"
                   "return getComputedStyle(document.querySelector('.main-window')).backgroundColor === want && want !== '';"),
            true);
  EXPECT_EQ(d.eval("return (await __MORAVEL__.invoke('config_get')).theme_id;"), "midnight");
}

TEST_F(WebUiTest, SignsInWithTheStandinDemoAccount) {
  Driver d(desktop, MORAVEL_PLAYER);
  wait_main_ready(d);
  // signed out: only the login view
  ASSERT_TRUE(eventually([&] { return d.eval("return !!document.querySelector('.login-shell');") == true; }));
  EXPECT_EQ(d.eval("return document.querySelector('.app-frame');"), nullptr);
  sign_in(d);
  // the frame shows the stand-in's user and its credits, loaded through the native proxy
  EXPECT_TRUE(eventually([&] { return d.eval("return document.querySelector('.profile-name')?.textContent;") != ""; }));
  EXPECT_TRUE(eventually([&] {
    return d.eval("return /^\\d+(\\.\\d)? 积分$/.test(document.querySelector('.profile-badge-credit')?.textContent ?? '');") == true;
  })) << d.eval("return document.querySelector('.profile-badge-credit')?.textContent;").dump();
  Json stored = Json::parse(d.eval("return localStorage.getItem('nabric-karaoke-auth');").get<std::string>());
  EXPECT_FALSE(stored["accessToken"].get<std::string>().empty());
  EXPECT_EQ(d.eval("return [...document.querySelectorAll('.nav-list button')].map((b) => b.dataset.tour).join(',');"),
            "nav-recommend,nav-request,nav-playlistMaker,nav-works");
}

// A sign-out in main closes the windows that hold a token and leaves the others. The session
// travels in the shell's event, whatever the storage does: the probe below records whether a
// write in main raises a `storage` event in another window (WebKitGTK 2.4x with one web context
// for all windows: it does).
TEST_F(WebUiTest, SignOutInMainClosesTheWindowsThatHoldAToken) {
  Driver d(desktop, MORAVEL_PLAYER);
  sign_in(d);
  d.eval("await __MORAVEL__.window.create('about', {url: 'index.html', width: 360, height: 200, visible: true});"
         "await __MORAVEL__.window.create('account', {url: 'index.html', width: 500, height: 640, visible: true});");
  wait_loaded(d, "account");
  wait_loaded(d, "about");
  d.eval("window.__heard = []; window.addEventListener('storage', (e) => window.__heard.push(e.key));");
  ASSERT_TRUE(d.switch_to("main"));
  d.eval("localStorage.setItem('test:probe', String(Date.now()));");
  ASSERT_TRUE(d.switch_to("about"));
  EXPECT_TRUE(eventually([&] { return d.eval("return localStorage.getItem('test:probe') !== null;") == true; }));
  d.eval("await new Promise((r) => setTimeout(r, 500));");
  bool heard = d.eval("return window.__heard.includes('test:probe');") == true;
  RecordProperty("storage_event_reaches_other_windows", heard ? "yes" : "no");
  std::printf("[probe] a storage write in main %s a storage event in another window\n", heard ? "raises" : "raises no");

  ASSERT_TRUE(d.switch_to("main"));
  d.eval("document.querySelector('button[title=\"更多\"]').click();");
  ASSERT_TRUE(eventually([&] { return d.eval("return !!document.querySelector('.settings-menu');") == true; }));
  d.eval("[...document.querySelectorAll('.settings-menu button')].find((b) => b.textContent === '退出登录').click();");
  EXPECT_TRUE(eventually([&] { return d.eval("return !!document.querySelector('.login-shell');") == true; }));
  EXPECT_TRUE(eventually([&] { return d.eval("return await __MORAVEL__.window.exists('account');") == false; }))
      << d.player_log();
  EXPECT_EQ(d.eval("return await __MORAVEL__.window.exists('about');"), true);
  EXPECT_EQ(d.eval("return localStorage.getItem('nabric-karaoke-auth');"), nullptr);
}

// The account window and main share one session: an avatar put in the stand-in's storage shows in
// main's sidebar (fetched natively, as a data URL), a rename in "account" reaches main's sidebar, an
// avatar picked in the file dialog is uploaded from "account", and a sign-out in main closes
// "account" with no call leaving the program with the old token after it.
TEST_F(WebUiTest, AccountChangesReachMainAndSignOutEndsTheOldToken) {
  // The avatar the file dialog answers: JPEG bytes under a .png name, so that only the dialog's
  // word, not the bytes, lets the upload send it.
  const fs::path picked = desktop.root() / "home" / "Pictures" / "me.png";
  fs::create_directories(picked.parent_path());
  std::ofstream(picked, std::ios::binary) << std::string("\xFF\xD8\xFF\xE0", 4) << std::string(64, 'j');
  ScopedEnv answer("MORAVEL_DIALOG_ANSWER", picked.string());
  Driver d(desktop, MORAVEL_PLAYER);
  sign_in(d);
  const std::string token =
      Json::parse(d.eval("return localStorage.getItem('nabric-karaoke-auth');").get<std::string>())["accessToken"];
  const std::string old_fp = token_fingerprint(token);
  const std::vector<std::string> bearer = {"Authorization: Bearer " + token, "Content-Type: application/json"};

  // An avatar in the stand-in's storage, put there as another client of the account would.
  static const char kPng[] = "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x04\x00\x00\x00\x04\x08\x02\x00\x00\x00\x26\x93\x09\x29\x00\x00\x00\x10\x49\x44\x41\x54\x78\x9c\x63\xb8\xe0\x60\x00\x47\x0c\xc4\x71\x00\x12\x52\x14\x01\x25\x48\x78\x27\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";
  const std::string png(kPng, sizeof kPng - 1);
  Json ticket = standin_call("POST", "https://api.nabric.test/api/open/v1/users/me/avatar/upload-url",
                             fmt::format(R"({{"contentType":"image/png","contentLength":{}}})", png.size()), bearer);
  ASSERT_EQ(ticket["status"], 200) << ticket.dump();
  Json put = standin_call("PUT", ticket["body"]["data"]["uploadUrl"], png, {"Content-Type: image/png"});
  ASSERT_EQ(put["status"], 200) << put.dump();
  Json confirmed = standin_call("POST", "https://api.nabric.test/api/open/v1/users/me/avatar/confirm",
                                Json{{"objectKey", ticket["body"]["data"]["objectKey"]}}.dump(), bearer);
  ASSERT_EQ(confirmed["status"], 200) << confirmed.dump();

  // The account window, from the sidebar's profile panel; opening it refreshes the profile everywhere.
  d.eval("document.querySelector('.profile-trigger').click();");
  ASSERT_TRUE(eventually([&] { return d.eval("return !!document.querySelector('.profile-panel-footer');") == true; }));
  d.eval("[...document.querySelectorAll('.profile-panel-footer button')].find((b) => b.textContent === '账号设置').click();");
  wait_loaded(d, "account");
  std::optional<std::string> name;
  ASSERT_TRUE(eventually([&] { return (name = d.find("#account-display-name")).has_value(); }));
  ASSERT_TRUE(eventually([&] { return d.eval("return document.querySelector('#account-display-name').value;") != ""; }));
  d.replace_text(*name, "新的名字");
  ASSERT_TRUE(eventually([&] { return d.eval("return document.querySelector('#account-display-name').value;") == "新的名字"; }))
      << d.eval("return document.querySelector('#account-display-name').value;").dump();
  d.eval("[...document.querySelectorAll('.account-submit-btn')].find((b) => b.textContent === '保存').click();");
  EXPECT_TRUE(eventually([&] { return d.eval("return document.querySelector('.account-feedback')?.textContent;") == "显示名已更新"; }))
      << d.eval("return document.querySelector('.account-feedback')?.textContent ?? '';").dump();

  ASSERT_TRUE(d.switch_to("main"));
  EXPECT_TRUE(eventually([&] { return d.eval("return document.querySelector('.profile-name')?.textContent;") == "新的名字"; }))
      << d.eval("return document.querySelector('.profile-name')?.textContent;").dump() << "\n"
      << d.eval("return localStorage.getItem('nabric-karaoke-auth');").dump() << "\n"
      << standin_requests().dump();
  EXPECT_TRUE(eventually([&] {
    return d.eval("const img = document.querySelector('.sidebar .avatar-img');"
                  "return !!img && img.src.startsWith('data:image/png;base64,') && img.complete && img.naturalWidth === 4;") == true;
  })) << d.eval("return document.querySelector('.sidebar .avatar-img')?.src?.slice(0, 40) ?? 'no image';").dump()
      << d.player_log();
  // The page's policy names the endpoint settings' hosts, not any other storage.
  EXPECT_EQ(d.eval("const blocked = [];"
                   "document.addEventListener('securitypolicyviolation', (e) => blocked.push(e.blockedURI));"
                   "for (const src of ['https://x.oss.test/a.png', 'https://cdn.example.com/a.png']) {"
                   "  const img = new Image(); img.src = src; document.body.appendChild(img); }"
                   "await new Promise((r) => setTimeout(r, 1500));"
                   "return blocked;"),
            Json::array({"https://cdn.example.com/a.png"}));

  ASSERT_TRUE(d.switch_to("account"));
  d.eval("document.querySelector('.account-avatar-btn').click();");
  EXPECT_TRUE(eventually([&] { return d.eval("return document.querySelector('.account-feedback')?.textContent;") == "头像已更新"; }))
      << d.eval("return document.querySelector('.account-feedback')?.textContent ?? '';").dump() << d.player_log();
  ASSERT_TRUE(d.switch_to("main"));

  // The program did call the cloud with this token so far.
  Json before = standin_requests();
  const long mark = before["last"].get<long>();
  ASSERT_TRUE(std::any_of(before["items"].begin(), before["items"].end(), [&](const Json& e) { return e["token"] == old_fp; }));

  d.eval("document.querySelector('button[title=\"更多\"]').click();");
  ASSERT_TRUE(eventually([&] { return d.eval("return !!document.querySelector('.settings-menu');") == true; }));
  d.eval("[...document.querySelectorAll('.settings-menu button')].find((b) => b.textContent === '退出登录').click();");
  EXPECT_TRUE(eventually([&] { return d.eval("return await __MORAVEL__.window.exists('account');") == false; }));
  EXPECT_TRUE(eventually([&] { return d.eval("return !!document.querySelector('.login-shell');") == true; }));
  d.eval("await new Promise((r) => setTimeout(r, 3000));");
  for (const Json& e : standin_requests(mark)["items"]) EXPECT_NE(e["token"], old_fp) << e.dump();
}

// Not a check: screenshots of every window and view a user meets, in the light theme and the dark
// one ('jiye'), for a person to look at (/tmp/screens, one PNG of the whole screen each; ImageMagick's import). Run it by
// hand with --gtest_also_run_disabled_tests --gtest_filter='*Screenshots' under the suite's
// fixtures; MORAVEL_SCREENS_THEMES=jiye (or moravel) shoots one theme only.
TEST_F(WebUiTest, DISABLED_Screenshots) {
  std::system("mkdir -p /tmp/screens");
  const fs::path library = make_stage_library(desktop.root() / "songs", 40);
  // a message and a newer version on offer, for the notification centre and the update window
  const fs::path archive = desktop.root() / "moravel-1.1.27-linux-x86_64.tar.gz";
  std::ofstream(archive) << "not downloaded";
  standin_call("POST", "https://api.nabric.test/api/open/v1/__standin/update",
               Json{{"version", "1.1.27"}, {"archive", archive.string()}, {"notes", "修复演唱窗口的歌词换行\n新增歌单海报横图"}}.dump(),
               {"Content-Type: application/json"});
  standin_call("POST", "https://api.nabric.test/api/open/v1/__standin/message",
               Json{{"title", "周末维护公告"}, {"content", "本周六 22:00 至 23:00 云端服务停机维护，期间无法转换歌曲。"}}.dump(),
               {"Content-Type: application/json"});

  PluginStandIn rack;  // the DAW's two plug-ins, which the stage plays through
  Driver d(desktop, MORAVEL_PLAYER);
  std::string theme;
  auto pause = [&](int ms) { d.eval(fmt::format("await new Promise((r) => setTimeout(r, {}));", ms)); };
  auto shot = [&](const std::string& name) {
    pause(700);
    std::string cmd = fmt::format("import -window root -display {} /tmp/screens/{}-{}.png", std::getenv("DISPLAY"), theme, name);
    std::system(cmd.c_str());
  };

  auto has = [&](const std::string& css) {
    return d.eval(fmt::format("return !!document.querySelector({});", Json(css).dump())) == true;
  };
  auto wait_for = [&](const std::string& css, std::chrono::milliseconds limit = 20s) {
    EXPECT_TRUE(eventually([&] { return has(css); }, limit)) << css;
  };
  auto click_text = [&](const std::string& css, const std::string& text) {
    d.eval(fmt::format("[...document.querySelectorAll({})].find((b) => b.textContent.trim() === {})?.click();",
                       Json(css).dump(), Json(text).dump()));
  };
  auto reach = [&](const std::string& label) {
    return eventually([&] {
      try {
        return d.switch_to(label);
      } catch (const std::exception&) {
        return false;
      }
    });
  };
  auto close = [&](const std::string& label) {
    ASSERT_TRUE(reach("main"));
    d.eval(fmt::format("await __MORAVEL__.window.close({});", Json(label).dump()));
    EXPECT_TRUE(eventually([&] { return d.eval(fmt::format("return await __MORAVEL__.window.exists({});", Json(label).dump())) == false; }));
  };
  auto menu = [&](const std::string& entry) {
    ASSERT_TRUE(reach("main"));
    d.eval("document.querySelector('button[title=\"更多\"]').click();");
    wait_for(".settings-menu");
    click_text(".settings-menu button", entry);
  };
  auto nav = [&](const std::string& view) {
    d.eval(fmt::format("document.querySelector('[data-tour=\"nav-{}\"]').click();", view));
    pause(500);
  };
  // A window that has no entry a test can reach without a plug-in installed, opened as the
  // interface opens it.
  auto open_raw = [&](const std::string& label, int width, int height) {
    ASSERT_TRUE(reach("main"));
    d.eval(fmt::format("localStorage.setItem('moravel-window-focus:{0}', '1');"
                       "await __MORAVEL__.window.create('{0}', {{title: '{0}', width: {1}, height: {2}, minWidth: {1},"
                       " maxWidth: {1}, minHeight: {2}, maxHeight: {2}, center: true, resizable: false, maximizable: false,"
                       " decorations: false, alwaysOnTop: false, visible: false, focus: false, url: 'index.html'}});",
                       label, width, height));
    wait_loaded(d, label);
  };

  const char* only = std::getenv("MORAVEL_SCREENS_THEMES");
  for (const std::string id : {"moravel", "jiye"}) {
    if (only && id != only) continue;
    theme = id == "moravel" ? "light" : "dark";
    wait_main_ready(d);
    // signed out, the theme and my playlist's folder set as the settings window would
    d.eval(fmt::format("localStorage.removeItem('nabric-karaoke-auth');"
                       "const c = await __MORAVEL__.invoke('config_get');"
                       "await __MORAVEL__.invoke('config_save', {{config: {{...c, theme_id: {}, library_path: {}}}}});"
                       "location.reload();",
                       Json(id).dump(), Json(library.string()).dump()));
    ASSERT_TRUE(reach("main"));
    ASSERT_TRUE(eventually([&] { return has(".login-shell"); })) << d.player_log();
    d.eval(fmt::format("await __MORAVEL__.invoke('library_scan', {{path: {}}});", Json(library.string()).dump()));
    shot("01-login");
    d.eval("document.querySelector('.login-submit').click();");
    shot("02-login-error");
    d.eval("location.reload();");
    ASSERT_TRUE(reach("main"));
    sign_in(d);

    nav("recommend");
    shot("03-recommend");
    nav("works");
    wait_for(".song-table tbody tr.song-row");
    shot("04-works");
    nav("request");
    wait_for(".cloud-import-btn", 30s);
    shot("05-request");
    if (auto search = d.find(".topbar-search input")) {
      d.replace_text(*search, "练习\uE007");
      shot("06-search");
    }
    d.eval("document.querySelector('button[title=\"更多\"]').click();");
    shot("07-settings-menu");
    d.eval("document.body.dispatchEvent(new MouseEvent('mousedown', {bubbles: true}));"
           "document.querySelector('.profile-trigger').click();");
    shot("08-profile");
    d.eval("document.querySelector('.profile-trigger').click();");

    menu("新手引导");
    wait_for(".onboarding-card");
    shot("09-tour-1");
    d.eval("document.querySelector('.onboarding-next').click();");
    d.eval("document.querySelector('.onboarding-next').click();");
    shot("10-tour-3");
    d.eval("document.querySelector('.onboarding-skip').click();");

    ASSERT_NO_THROW(open_stage(d, library));
    ASSERT_NO_THROW(play_on_stage(d));
    pause(4000);
    shot("23-stage-playing");
    d.eval("document.querySelector('.round-control').click();");
    close("karaoke");

    d.eval("document.querySelector('.profile-trigger').click();");
    pause(300);
    click_text(".profile-panel-footer button", "账号设置");
    wait_loaded(d, "account");
    shot("11-account");
    close("account");

    menu("积分规则");
    wait_loaded(d, "credit");
    for (int tab = 0; tab < 3; ++tab) {
      d.eval(fmt::format("[...document.querySelectorAll('.credit-tabs button')][{}]?.click();", tab));
      pause(800);
      shot(fmt::format("12-credit-{}", tab + 1));
    }
    close("credit");

    menu("关于");
    wait_loaded(d, "about");
    shot("13-about");
    close("about");

    menu("设置");
    wait_loaded(d, "settings");
    wait_for(".settings-dialog [data-setting=\"runtime\"]");
    shot("14-settings");
    // a switch turned, with the window's notice (turned back after the shot)
    d.eval("document.querySelector('[role=switch][aria-label=\"系统提示音\"]')?.click();");
    shot("14-settings-notice");
    d.eval("document.querySelector('[role=switch][aria-label=\"系统提示音\"]')?.click();");
    d.eval("document.querySelector('.settings-dialog [data-setting=\"runtime\"]').scrollIntoView();");
    shot("15-settings-bottom");
    click_text("[data-setting=\"runtime\"] button", "配置本地环境");
    ASSERT_TRUE(reach("runtime-download"));
    pause(1500);
    shot("16-runtime-download");
    close("runtime-download");

    menu("运行日志");
    wait_loaded(d, "runtime-logs");
    pause(800);
    shot("17-runtime-logs");
    close("runtime-logs");

    menu("音频调试");
    wait_loaded(d, "audio");
    pause(800);
    shot("18-audio");
    close("audio");

    open_raw("plugin-update", 600, 500);
    pause(800);
    shot("19-plugin-update");
    close("plugin-update");

    menu("系统通知");
    wait_loaded(d, "message");
    wait_for(".message-card", 30s);
    shot("20-notifications");
    close("message");

    menu("软件更新");
    ASSERT_TRUE(reach("update"));
    pause(800);
    shot("21-update");
    close("update");

    ASSERT_TRUE(reach("main"));
    nav("works");
    d.eval("document.querySelector('.song-table tbody tr.song-row .delete-btn')?.click();");
    wait_loaded(d, "delete-confirm");
    shot("22-delete-confirm");
    close("delete-confirm");

    ASSERT_TRUE(reach("main"));
    nav("request");
    wait_for(".cloud-import-btn", 30s);
    d.eval("document.querySelector('tr[data-track-id] .cloud-import-btn').click();");
    wait_loaded(d, "convert");
    wait_for(".convert-dialog .is-primary:not(:disabled)", 30s);
    shot("24-convert");
    click_text(".convert-dialog button", "高级转换设置");
    pause(800);
    shot("25-convert-advanced");
    click_text(".convert-dialog button", "一键转换");
    ASSERT_TRUE(reach("main"));
    wait_for(".cloud-rvc-floating-progress", 30s);
    shot("26-convert-progress");
    EXPECT_TRUE(eventually([&] { return !has(".cloud-rvc-floating-progress.active"); }, 90s));
    shot("27-convert-done");

    nav("playlistMaker");
    wait_for(".playlist-maker-view");
    if (auto titles = d.find(".maker-textarea")) d.replace_text(*titles, "晴天\uE007夜曲\uE007稻香");
    shot("28-poster-maker");
    wait_for(".maker-generate-button:not(:disabled)");
    const Json before = d.eval("return document.querySelector('.maker-preview-stage').dataset.taskId ?? '';");
    d.eval("document.querySelector('.maker-generate-button').click();");
    EXPECT_TRUE(eventually([&] {
      return d.eval("const img = document.querySelector('.maker-preview-stage img');"
                    "return !!img && img.complete && img.naturalWidth > 0;") == true &&
             d.eval("return document.querySelector('.maker-preview-stage').dataset.taskId ?? '';") != before &&
             d.eval("return document.querySelector('.maker-generate-button').textContent;") == "生成歌单";
    }, 60s));
    shot("29-poster-made");
    d.eval("document.querySelector('.maker-preview-stage').click();");
    wait_loaded(d, "playlist-preview");
    pause(1000);
    shot("30-poster-preview");
    close("playlist-preview");
    d.eval("document.querySelector('.maker-history-button').click();");
    wait_loaded(d, "playlist-history");
    wait_for(".poster-history-row", 30s);
    shot("31-poster-history");
    close("playlist-history");
  }
}

}  // namespace
