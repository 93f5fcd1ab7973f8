// The real interface (web/dist embedded in the player) in the real shell: served pages, the boot
// hand-over with its progress reports, sign-in against the stand-in cloud, sub-windows by label,
// a theme change across windows and one session for all windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <vector>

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
// main's sidebar (fetched natively, as a data URL), a rename in "account" reaches main's sidebar, and
// a sign-out in main closes "account" with no call leaving the program with the old token after it.
TEST_F(WebUiTest, AccountChangesReachMainAndSignOutEndsTheOldToken) {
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

// Not a check: screenshots of the login view, the signed-in frame and the account, credit and about
// windows in both themes, for a person to look at (/tmp/screens). Run it by hand with
// --gtest_also_run_disabled_tests --gtest_filter='*Screenshots' under the suite's fixtures.
TEST_F(WebUiTest, DISABLED_Screenshots) {
  auto shot = [&](const std::string& name) {
    std::string cmd = fmt::format("import -window root -display {} /tmp/screens/{}.png", std::getenv("DISPLAY"), name);
    std::system(cmd.c_str());
  };
  std::system("mkdir -p /tmp/screens");
  Driver d(desktop, MORAVEL_PLAYER);
  wait_main_ready(d);
  ASSERT_TRUE(eventually([&] { return d.eval("return !!document.querySelector('.login-shell');") == true; }));
  d.eval("await new Promise((r) => setTimeout(r, 800));");
  shot("01-login");
  d.eval("document.querySelector('.login-submit').click(); await new Promise((r) => setTimeout(r, 300));");
  shot("02-login-error");
  sign_in(d);
  d.eval("await new Promise((r) => setTimeout(r, 1500));");
  shot("03-frame");
  d.eval("document.querySelector('button[title=\"更多\"]').click(); await new Promise((r) => setTimeout(r, 600));");
  shot("04-menu");
  d.eval("document.body.dispatchEvent(new MouseEvent('mousedown', {bubbles: true})); document.querySelector('.profile-trigger').click(); await new Promise((r) => setTimeout(r, 600));");
  shot("05-profile");
  d.eval("document.querySelector('.profile-trigger').click();"
         "[...document.querySelectorAll('.nav-list button')][3].click(); await new Promise((r) => setTimeout(r, 800));");
  shot("06-works");
  d.eval("const c = await __MORAVEL__.invoke('config_get'); c.theme_id = 'jiye'; await __MORAVEL__.invoke('config_save', {config: c});"
         "await __MORAVEL__.emit('theme://changed', {themeId: 'jiye'}); await new Promise((r) => setTimeout(r, 800));");
  shot("07-frame-dark");
  d.eval("document.querySelector('.profile-trigger').click(); await new Promise((r) => setTimeout(r, 400));"
         "[...document.querySelectorAll('.profile-panel-footer button')].find((b) => b.textContent === '积分规则').click();");
  wait_loaded(d, "credit");
  d.eval("await new Promise((r) => setTimeout(r, 1500));");
  shot("08-credit-rules-dark");
  d.eval("[...document.querySelectorAll('.credit-tabs button')][0].click(); await new Promise((r) => setTimeout(r, 600));");
  shot("09-credit-logs-dark");
  ASSERT_TRUE(d.switch_to("main"));
  d.eval("await __MORAVEL__.window.close('credit');");
  d.eval("const c = await __MORAVEL__.invoke('config_get'); c.theme_id = 'moravel'; await __MORAVEL__.invoke('config_save', {config: c});"
         "await __MORAVEL__.emit('theme://changed', {themeId: 'moravel'}); await new Promise((r) => setTimeout(r, 500));");
  d.eval("document.querySelector('.profile-trigger').click(); await new Promise((r) => setTimeout(r, 400));"
         "[...document.querySelectorAll('.profile-panel-footer button')].find((b) => b.textContent === '账号设置').click();");
  wait_loaded(d, "account");
  d.eval("await new Promise((r) => setTimeout(r, 1500));");
  shot("10-account");
  ASSERT_TRUE(d.switch_to("main"));
  d.eval("await __MORAVEL__.window.close('account');");
  d.eval("document.querySelector('button[title=\"更多\"]').click(); await new Promise((r) => setTimeout(r, 300));"
         "[...document.querySelectorAll('.settings-menu button')].find((b) => b.textContent === '关于').click();");
  wait_loaded(d, "about");
  d.eval("await new Promise((r) => setTimeout(r, 1200));");
  shot("11-about");
  ASSERT_TRUE(d.switch_to("main"));
  d.eval("await __MORAVEL__.window.close('about');");
  d.eval("document.querySelector('button[title=\"更多\"]').click(); await new Promise((r) => setTimeout(r, 300));"
         "[...document.querySelectorAll('.settings-menu button')].find((b) => b.textContent === '退出登录').click();");
  d.eval("const c = await __MORAVEL__.invoke('config_get'); c.theme_id = 'jiye'; await __MORAVEL__.invoke('config_save', {config: c});"
         "await __MORAVEL__.emit('theme://changed', {themeId: 'jiye'}); await new Promise((r) => setTimeout(r, 800));");
  shot("12-login-dark");
}

}  // namespace
