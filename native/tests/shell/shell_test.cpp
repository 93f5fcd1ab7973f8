/*
 * Drives a real player through WebDriver on a private desktop, and checks the shell's separate
 * pieces by calling them directly. Each ShellTest case starts its own Driver, selects a window by
 * its label and runs JavaScript there, so the calls go through the page's bridge into the shell
 * and come back as JSON. The selected window is state that later calls depend on, and a test must
 * switch back before it asks on behalf of another page. Effects that cross windows or processes
 * are polled with `eventually`. The ShellPieces and ShellDialogs cases need no player, though the
 * dialog case opens real GTK windows in the test process.
 */
#include <gtest/gtest.h>

#include "harness.hpp"
#include "../notifications/fake_notification_server.hpp"
#include "platform/shell/app_config.hpp"
#include "platform/shell/assets.hpp"
#include "platform/shell/renderer.hpp"
#include "platform/shell/shell_internal.hpp"

using namespace moravel;
using namespace moravel::test;

namespace {

// ---- the real player under Xvfb, driven by WebKitWebDriver ----------------------------------------

class ShellTest : public ::testing::Test {
 protected:
  // Built before the test body and destroyed after it, so HOME, DISPLAY and the session bus
  // address are set before a Driver spawns the player, and the X server and bus outlive that
  // Driver.
  Desktop desktop;
};

TEST_F(ShellTest, SplashFirstThenStartupCompleteHandsOverToMain) {
  Driver d(desktop, MORAVEL_FIXTURE_PLAYER);
  // The label is matched by asking each window's page in turn, and the match stays the current
  // window for the `run` and `eval` calls that follow.
  ASSERT_TRUE(d.switch_to("main"));
  // At start: the splash is on screen, main exists but is hidden.
  EXPECT_EQ(d.eval("return await __MORAVEL__.window.isVisible('splashscreen');"), true);
  EXPECT_EQ(d.eval("return await __MORAVEL__.window.isVisible('main');"), false);
  EXPECT_EQ(d.eval("return window.__fixtureInlineRan === true;"), true);

  // `run` is used instead of `eval` to compare the whole answer: a command that resolves with
  // undefined arrives as {"ok": null}, while a rejection would arrive under "err".
  EXPECT_EQ(d.run("return await __MORAVEL__.invoke('startup_complete');"), Json({{"ok", nullptr}}));
  // The command may answer before the splash is gone, so its end is polled for, up to the default
  // 20 seconds.
  EXPECT_TRUE(eventually([&] { return d.eval("return await __MORAVEL__.window.exists('splashscreen');") == false; }));
  EXPECT_EQ(d.eval("return await __MORAVEL__.window.isVisible('main');"), true);
  // A second call finds no splash and still succeeds.
  EXPECT_EQ(d.run("return await __MORAVEL__.invoke('startup_complete');"), Json({{"ok", nullptr}}));
}

TEST_F(ShellTest, UnknownCommandRejectsWithTheBareMessage) {
  Driver d(desktop, MORAVEL_FIXTURE_PLAYER);
  ASSERT_TRUE(d.switch_to("main"));
  // The rejection must be a plain string: `run` wraps any other value as {"notAString": ...}, so
  // an Error object with the same text would fail this comparison.
  EXPECT_EQ(d.run("return await __MORAVEL__.invoke('x');"), Json({{"err", "Command x not found"}}));
  // A round trip through the command router: the stored configuration comes back as an object.
  auto config = d.eval("return await __MORAVEL__.invoke('config_get');");
  ASSERT_TRUE(config.is_object()) << config;
  EXPECT_TRUE(config.contains("cache_path")) << config;
  // A message nested far deeper than any command reads is refused by the shell, before anything
  // walks it; the player goes on answering.
  auto deep = d.eval(
      "const deep = '['.repeat(200000) + ']'.repeat(200000);"
      "const text = await window.webkit.messageHandlers.moravel.postMessage("
      "  '{\"op\":\"invoke\",\"cmd\":\"config_get\",\"args\":' + deep + '}');"
      "return JSON.parse(text);");
  // The raw message handler resolves with text even for a refusal, so the script itself succeeds
  // and `eval` returns the parsed {"err": ...} object instead of throwing.
  ASSERT_TRUE(deep.is_object() && deep.contains("err")) << deep;
  // rfind with position 0 is a prefix test, which leaves the rest of the message free.
  EXPECT_EQ(deep["err"].get<std::string>().rfind("invalid bridge message: JSON nested deeper than 513 levels", 0), 0u)
      << deep;
  EXPECT_TRUE(d.eval("return await __MORAVEL__.invoke('config_get');").is_object());
  // The bridge object cannot be replaced or changed by the page.
  EXPECT_EQ(d.eval("window.__MORAVEL__ = null; try { __MORAVEL__.invoke = null; } catch (e) {}"
                   "return typeof window.__MORAVEL__.invoke;"),
            "function");
}

TEST_F(ShellTest, InlineScriptWithoutHashDoesNotRun) {
  Driver d(desktop, MORAVEL_FIXTURE_PLAYER);
  ASSERT_TRUE(d.switch_to("main"));
  // The document's own inline script did run, so the false expected below cannot be explained by
  // inline scripts being off altogether.
  EXPECT_EQ(d.eval("return window.__fixtureInlineRan === true;"), true);
  // An inline script normally runs as it is appended; the 50 ms only leave slack before the flag
  // is read. This text has no hash in the policy, so the flag must stay unset.
  EXPECT_EQ(d.eval("const s = document.createElement('script');"
                   "s.textContent = 'window.__injected = true;';"
                   "document.head.appendChild(s);"
                   "await new Promise((r) => setTimeout(r, 50));"
                   "return window.__injected === true;"),
            false);
}

TEST_F(ShellTest, EventsAndLocalStorageAreSharedBetweenWindows) {
  Driver d(desktop, MORAVEL_FIXTURE_PLAYER);
  ASSERT_TRUE(d.switch_to("main"));
  // Written before the settings window exists, so that window can only read the value back if both
  // pages use the same store.
  d.eval("localStorage.setItem('moravel-window-focus:settings', '1');");
  EXPECT_EQ(d.run("return await __MORAVEL__.window.create('settings', {title: '设置', width: 520, height: 660,"
                  " minWidth: 520, minHeight: 660, maxWidth: 520, maxHeight: 660, center: true, resizable: false,"
                  " decorations: false, visible: true});"),
            Json({{"ok", nullptr}}));
  // A successful create does not promise that WebDriver lists the window yet or that its page has
  // its bridge, so the switch is retried.
  ASSERT_TRUE(eventually([&] { return d.switch_to("settings"); }));
  ASSERT_TRUE(eventually([&] { return d.eval("return document.readyState === 'complete';") == true; }));
  EXPECT_EQ(d.eval("return localStorage.getItem('moravel-window-focus:settings');"), "1");
  // The sender puts its own label in the payload, which lets main's record show which window the
  // event came from.
  d.eval("await __MORAVEL__.emit('fixture://ping', {from: __MORAVEL__.label, n: 1});");
  ASSERT_TRUE(d.switch_to("main"));
  // The filtered list is compared as a whole, so an event delivered twice fails as surely as one
  // that never arrives.
  EXPECT_TRUE(eventually([&] {
    return d.eval("return window.__heard.filter((e) => e.event === 'fixture://ping');") ==
           Json::parse(R"([{"event":"fixture://ping","payload":{"from":"settings","n":1}}])");
  }));
}

// The windows' pages share one web process (the splash's own ends with it), the stage's too, yet
// each page keeps its own globals, bridge and session storage and answers its own calls.
TEST_F(ShellTest, WindowsShareOneWebProcessButNotTheirPages) {
  Driver d(desktop, MORAVEL_FIXTURE_PLAYER);
  ASSERT_TRUE(d.switch_to("main"));
  d.eval("await __MORAVEL__.invoke('startup_complete');");
  // The splash has a web process of its own, so it must be gone before the processes are counted.
  ASSERT_TRUE(eventually([&] { return d.eval("return await __MORAVEL__.window.exists('splashscreen');") == false; }));
  // Marks main's page in both places before the other windows are created, so any sharing of
  // globals or session storage would show up in them.
  d.eval("window.__page = 'main'; sessionStorage.setItem('page', 'main');"
         "await __MORAVEL__.window.create('settings', {width: 520, height: 660});"
         "await __MORAVEL__.window.create('about', {width: 360, height: 200, visible: false});");
  for (const char* label : {"settings", "about"}) {
    ASSERT_TRUE(eventually([&] { return d.switch_to(label); })) << label;
    ASSERT_TRUE(eventually([&] { return d.eval("return document.readyState === 'complete';") == true; }));
    // Reads the old marks first and then writes its own. If pages shared them, settings would find
    // 'main' and about would find 'settings', where a separate page finds 'undefined' and null.
    EXPECT_EQ(d.eval("const mine = [typeof window.__page, sessionStorage.getItem('page'), __MORAVEL__.label];"
                     "window.__page = __MORAVEL__.label; sessionStorage.setItem('page', __MORAVEL__.label);"
                     "return mine;"),
              Json::array({"undefined", nullptr, label}));
    EXPECT_TRUE(d.eval("return await __MORAVEL__.invoke('config_get');").is_object());
  }
  ASSERT_TRUE(d.switch_to("main"));
  // Both other pages have written their labels by now, so main's unchanged marks show that nothing
  // leaked back either.
  EXPECT_EQ(d.eval("return [window.__page, sessionStorage.getItem('page')];"), Json::array({"main", "main"}));
  auto web_processes = [&] {
    int n = 0;
    // The kernel keeps 15 bytes of a process name, so "WebKitWebProcess", with 16 letters, is seen
    // without its last one. The test for the prefix adds 1 or 0 to the count.
    for (const auto& p : player_processes(MORAVEL_FIXTURE_PLAYER)) n += p.name.starts_with("WebKitWebProces");
    return n;
  };
  // Polled because the splash's process may take a moment to exit after its window has gone.
  EXPECT_TRUE(eventually([&] { return web_processes() == 1; })) << web_processes() << " web processes";
  // The player chose the web renderer before WebKit started (the harness leaves it to the player):
  // without a GPU render node, not the DMA-BUF renderer, which would copy every frame drawn with
  // software GL.
  const bool render_node = shell::render_node_available();
  for (const auto& p : player_processes(MORAVEL_FIXTURE_PLAYER)) {
    if (!p.name.starts_with("WebKitWebProces")) continue;
    // This file holds the environment the process was started with, so a match means the variable
    // was already set when the web process was launched.
    const std::string environ = slurp(fs::path("/proc") / std::to_string(p.pid) / "environ");
    // Entries end in a zero byte, and including it makes the value exactly 1: "=10" would not
    // match. Both sides are booleans, so the variable must be present without a render node and
    // absent with one.
    EXPECT_EQ(environ.find(std::string("WEBKIT_DISABLE_DMABUF_RENDERER=1") + '\0') != std::string::npos, !render_node);
  }
  // The stage's page too, once it has loaded.
  d.eval("await __MORAVEL__.window.create('karaoke', {width: 960, height: 720});");
  ASSERT_TRUE(eventually([&] { return d.switch_to("karaoke"); }));
  ASSERT_TRUE(eventually([&] { return d.eval("return document.readyState === 'complete';") == true; }));
  // Not polled: a second web process would already be running here, since the stage's page has
  // finished loading in it.
  EXPECT_EQ(web_processes(), 1);
  // Each related view was made with properties WebKit takes from the view it is related to: none
  // refused.
  std::istringstream log(d.player_log());
  // Only a line with both words counts, so unrelated critical messages in the player's standard
  // error do not fail the test.
  for (std::string line; std::getline(log, line);) {
    EXPECT_FALSE(line.find("CRITICAL") != std::string::npos && line.find("WebKitWebView") != std::string::npos) << line;
  }
}

// A window asked for hidden is on screen at once under a placeholder in the ground it was given,
// yet counts as shown only once its page asks; then the page itself is on screen.
TEST_F(ShellTest, HiddenWindowAppearsAtOnceUnderItsPlaceholderUntilItsPageShowsIt) {
  Driver d(desktop, MORAVEL_FIXTURE_PLAYER);
  ASSERT_TRUE(d.switch_to("main"));
  d.eval("await __MORAVEL__.invoke('startup_complete');");
  // With the splash closed, the sampled pixel cannot belong to it.
  ASSERT_TRUE(eventually([&] { return d.eval("return await __MORAVEL__.window.exists('splashscreen');") == false; }));
  // A pixel of the screen inside the window, below the page's top bar and beside the placeholder's
  // title (the window is centred on the 1280 × 800 screen).
  auto corner = [&] {
    const fs::path shot = desktop.root() / "screen.png";
    // Captures the root window, so the picture shows what is really on screen, whatever the shell
    // reports about visibility.
    auto taken = run_to_end({.program = "import", .args = {"-window", "root", shot.string()}}, 30s);
    if (!taken || !taken->status.success()) return std::string("no screenshot");
    // A 360 × 200 window centred on 1280 × 800 covers x 460 to 820 and y 300 to 500, so pixel
    // (480, 360) lies 20 in from its left edge and 60 below its top. Changing the window's size or
    // the screen's means choosing this point again.
    auto pixel = run_to_end({.program = "convert", .args = {shot.string(), "-format", "%[hex:p{480,360}]", "info:"}}, 30s);
    // A failure comes back as words that match neither colour, so polling goes on and the reason
    // appears in the assertion's message.
    return pixel && pixel->status.success() ? pixel->stdout_text : std::string("no pixel");
  };
  d.eval("await __MORAVEL__.window.create('about', {title: '关于', width: 360, height: 200, center: true,"
         " decorations: false, visible: false, focus: false, background: '#2a6f5b'});");
  // The tool prints hex digits in capitals without the leading #, so '#2a6f5b' becomes 2A6F5B; the
  // prefix test tolerates whatever follows, such as alpha digits.
  EXPECT_TRUE(eventually([&] { return corner().starts_with("2A6F5B"); })) << corner();
  // Must come before the page calls show(): the pixel already has the window's colour while the
  // shell still reports it as not visible.
  EXPECT_EQ(d.eval("return await __MORAVEL__.window.isVisible('about');"), false);
  ASSERT_TRUE(eventually([&] { return d.switch_to("about"); }));
  // The page is painted white, unlike the placeholder's green, before it asks to be shown, so
  // white at the sampled point can only come after the placeholder has given way.
  d.eval("document.documentElement.style.background = '#ffffff'; await __MORAVEL__.window.show();");
  EXPECT_EQ(d.eval("return await __MORAVEL__.window.isVisible('about');"), true);
  EXPECT_TRUE(eventually([&] { return corner().starts_with("FFFFFF"); })) << corner();
}

TEST_F(ShellTest, WindowOutsideTheWindowTableGetsCommandsButNothingOfTheShell) {
  Driver d(desktop, MORAVEL_FIXTURE_PLAYER);
  ASSERT_TRUE(d.switch_to("main"));
  // The request comes from main, which may use window operations; the limits tested below concern
  // the new window's own label.
  EXPECT_EQ(d.run("return await __MORAVEL__.window.create('stray', {width: 320, height: 200});"),
            Json({{"ok", nullptr}}));
  ASSERT_TRUE(eventually([&] { return d.switch_to("stray"); }));
  ASSERT_TRUE(eventually([&] { return d.eval("return document.readyState === 'complete';") == true; }));
  // The program's own commands answer every window.
  EXPECT_TRUE(d.eval("return await __MORAVEL__.invoke('config_get');").is_object());
  // Events, window operations, dialogs and notifications are the shell's: refused to this label.
  const std::pair<const char*, const char*> refused[] = {
      {"__MORAVEL__.emit('fixture://ping', {from: 'stray'})", "emit"},
      {"__MORAVEL__.window.create('stray-child', {})", "window"},
      {"__MORAVEL__.window.exists('main')", "window"},
      {"__MORAVEL__.dialog.open({directory: true})", "dialog"},
      {"__MORAVEL__.notification.send({title: 'stray', body: ''})", "notify"},
  };
  // The second member is the operation's name as it stands in the refusal, so the first row
  // expects "window stray may not use emit".
  for (const auto& [call, op] : refused) {
    EXPECT_EQ(d.run(fmt::format("return await {};", call)), Json({{"err", fmt::format("window stray may not use {}", op)}}))
        << call;
  }
  // The check has to be made from main, since stray itself may not ask whether a window exists.
  ASSERT_TRUE(d.switch_to("main"));
  // A refusal must also have no effect: no child window was created and main heard no event.
  EXPECT_EQ(d.eval("return await __MORAVEL__.window.exists('stray-child');"), false);
  EXPECT_EQ(d.eval("return window.__heard.filter((e) => e.event === 'fixture://ping');"), Json::array());
}

TEST_F(ShellTest, SizedToContentWindowIsLockedToItsNewSize) {
  Driver d(desktop, MORAVEL_FIXTURE_PLAYER);
  ASSERT_TRUE(d.switch_to("main"));
  d.eval("await __MORAVEL__.window.create('convert', {width: 540, height: 360, center: true, resizable: false,"
         " decorations: false});");
  ASSERT_TRUE(eventually([&] { return d.switch_to("convert"); }));
  // The interface's resize order: widen the limits, resize, lock, centre (150 × 100 → 200 × 160).
  d.eval("const w = __MORAVEL__.window;"
         "await w.setMaxSize(200, 160); await w.setMinSize(null); await w.setSize(200, 160);"
         "await w.setMinSize(200, 160); await w.center();");
  // The page learns of its new size only after the window system has applied it, so the inner size
  // is polled first and the outer size read once it has settled.
  EXPECT_TRUE(eventually([&] {
    return d.eval("return [window.innerWidth, window.innerHeight];") == Json::parse("[200,160]");
  }));
  auto outer = d.eval("return await __MORAVEL__.window.outerSize();");
  // The window has no decorations, so the outer size equals the page's 200 × 160 with no frame
  // added.
  EXPECT_EQ(outer["width"], 200);
  EXPECT_EQ(outer["height"], 160);
}

TEST_F(ShellTest, SecondStartHandsOverAndExits) {
  Driver d(desktop, MORAVEL_FIXTURE_PLAYER);
  ASSERT_TRUE(d.switch_to("main"));
  // Started directly, not through the Driver's wrapper, but with the same inherited HOME, display
  // and bus, so it meets the running player. Its standard error goes to a file of its own, apart
  // from the first player's log.
  auto second = run_to_end({.program = MORAVEL_FIXTURE_PLAYER, .args = {"--some-arg"},
                            .stderr_to = Stdio::file(desktop.root() / "second.log")},
                           30s);
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(second->status.success()) << second->status.describe() << slurp(desktop.root() / "second.log");
  // A zero exit status alone would not show why the second start ended; the marker in its log ties
  // it to the single-instance path.
  EXPECT_NE(slurp(desktop.root() / "second.log").find("[SingleInstance]"), std::string::npos);
  // Before the hand-over the splash is the window brought forward; main stays hidden.
  EXPECT_EQ(d.eval("return await __MORAVEL__.window.isVisible('main');"), false);
  EXPECT_TRUE(eventually([&] { return d.eval("return await __MORAVEL__.window.isFocused('splashscreen');") == true; }));
  // After it, main is.
  d.eval("await __MORAVEL__.invoke('startup_complete');");
  // A third window is needed to take the focus away from main, or the last check would pass
  // without the second start doing anything.
  d.eval("await __MORAVEL__.window.create('about', {width: 360, height: 200});");
  // The focus request is repeated on each poll, because the window may not be ready to take focus
  // when first asked.
  ASSERT_TRUE(eventually([&] {
    return d.eval("await __MORAVEL__.window.setFocus('about'); return await __MORAVEL__.window.isFocused('about');") == true;
  }));
  EXPECT_EQ(d.eval("return await __MORAVEL__.window.isFocused('main');"), false);
  ASSERT_TRUE(run_to_end({.program = MORAVEL_FIXTURE_PLAYER}, 30s)->status.success());
  EXPECT_TRUE(eventually([&] { return d.eval("return await __MORAVEL__.window.isFocused('main');") == true; }));
}

TEST_F(ShellTest, ClosingMainClosesEverythingRunsCleanupAndExitsZero) {
  Driver d(desktop, MORAVEL_FIXTURE_PLAYER);
  ASSERT_TRUE(d.switch_to("main"));
  d.eval("await __MORAVEL__.invoke('startup_complete');");
  d.eval("await __MORAVEL__.window.create('about', {width: 360, height: 200});");
  ASSERT_TRUE(d.switch_to("main"));
  // Closes whichever window is current, which is why main is selected just before.
  d.close_current();
  // The wrapper writes the status to a temporary name and then renames it, so once the file exists
  // it holds the complete number.
  ASSERT_TRUE(eventually([&] { return d.exit_code().has_value(); }));
  // Must come before the Driver is destroyed; otherwise its destructor would send a DELETE for a
  // session whose player has exited.
  d.forget_session();
  EXPECT_EQ(d.exit_code(), 0);
  EXPECT_NE(d.player_log().find("[Shutdown]"), std::string::npos) << d.player_log();
}

TEST_F(ShellTest, ToastIsShownAndItsActivationReachesEveryWindow) {
  // Declared before the Driver, so it exists before the player starts and is destroyed only after
  // the player's session has ended. The fixture has already put the private bus into the
  // environment.
  FakeNotificationServer server;
  Driver d(desktop, MORAVEL_FIXTURE_PLAYER);
  ASSERT_TRUE(d.switch_to("main"));
  // A title of three spaces counts as empty, so the command rejects it.
  EXPECT_EQ(d.run("return await __MORAVEL__.invoke('system_toast_show', {request: {title: '   ', body: 'x',"
                  " notificationId: 'n1', kind: 'k', action: 'a', sound: false}});"),
            Json({{"err", "通知标题不能为空"}}));
  d.eval("await __MORAVEL__.window.create('message', {width: 460, height: 620});");
  // The page's own script creates `__heard`, so waiting for the array makes sure the window is
  // recording before the activation is sent.
  ASSERT_TRUE(eventually([&] { return d.switch_to("message") && d.eval("return Array.isArray(window.__heard);") == true; }));
  ASSERT_TRUE(d.switch_to("main"));
  EXPECT_EQ(d.run("return await __MORAVEL__.invoke('system_toast_show', {request: {title: '  新消息 ',"
                  " body: '<b>1 & 2</b>', notificationId: 'n-42', kind: 'message', action: 'open', sound: true}});"),
            Json({{"ok", nullptr}}));
  // One notification is enough to wait for, and index 0 must be the second request: the summary
  // below would differ if the rejected one had been sent.
  ASSERT_TRUE(server.wait_for(1));
  auto toast = server.received()[0];
  // The spaces around the title in the request have been trimmed.
  EXPECT_EQ(toast.summary, "新消息");
  // Notification servers may read the body as markup, so <, > and & must arrive as entities for
  // the user to see the text as it was written.
  EXPECT_EQ(toast.body, "&lt;b&gt;1 &amp; 2&lt;/b&gt;");
  // The hint is compared in its printed form, where the single quotes are part of the text.
  EXPECT_EQ(toast.hints["desktop-entry"], "'com.nabric.musicplayer'");
  EXPECT_EQ(toast.app_icon.rfind("file://", 0), 0u);
  // The `data` folder is this test's XDG_DATA_HOME, so the desktop entry never lands in the real
  // user's applications.
  fs::path entry = desktop.root() / "data/applications/com.nabric.musicplayer.desktop";
  EXPECT_NE(slurp(entry).find("Name=Moravel\n"), std::string::npos) << slurp(entry);
  EXPECT_TRUE(fs::exists(desktop.root() / "data/com.nabric.musicplayer/toast-icon.png"));

  // "default" is the action key the desktop notification standard uses for a click on the
  // notification itself. The server's own id goes in here, while the page gets back the request's
  // 'n-42'.
  server.invoke(toast.id, "default");
  const Json expected = Json::parse(
      R"([{"event":"system-toast://activated","payload":{"notificationId":"n-42","kind":"message","action":"open"}}])");
  auto heard = [&] { return d.eval("return window.__heard.filter((e) => e.event === 'system-toast://activated');"); };
  EXPECT_TRUE(eventually([&] { return heard() == expected; })) << heard();
  // The same event must reach a window that did not ask for the toast.
  ASSERT_TRUE(d.switch_to("message"));
  EXPECT_TRUE(eventually([&] { return heard() == expected; })) << heard();
  // The activation brought main up although start-up had not handed over yet.
  EXPECT_EQ(d.eval("return await __MORAVEL__.window.isVisible('main');"), true);
}

TEST_F(ShellTest, ClipboardAndDialogAnswers) {
  // The player inherits its environment when it is spawned, so this must be set before the Driver
  // is made. It is removed again straight after, so processes started later do not get the preset
  // answer.
  setenv("MORAVEL_DIALOG_ANSWER", "/tmp/曲库", 1);
  Driver d(desktop, MORAVEL_FIXTURE_PLAYER);
  unsetenv("MORAVEL_DIALOG_ANSWER");
  ASSERT_TRUE(d.switch_to("main"));
  // Nothing has been copied on this fresh X display, so the clipboard holds no text and the
  // command rejects with its message.
  auto empty = d.run("return await __MORAVEL__.invoke('clipboard_read_text');");
  EXPECT_EQ(empty, Json({{"err", "读取剪贴板失败: 剪贴板中没有文本"}}));
  EXPECT_EQ(d.eval("return await __MORAVEL__.dialog.open({directory: true, title: '选择曲库目录'});"), "/tmp/曲库");
  // With `multiple` the same preset path comes back as a list of one, while the single choice
  // above is a bare string.
  EXPECT_EQ(d.eval("return await __MORAVEL__.dialog.open({multiple: true});"), Json::parse(R"(["/tmp/曲库"])"));
}

// ---- pieces that need no window ---------------------------------------------------------------------

TEST(ShellPieces, DmaBufRendererIsTurnedOffOnlyOnX11WithoutARenderNodeUnlessTheUserChose) {
  // `off` is the expected result, and `what` names the row in a failure message. Fields a row
  // leaves out keep the defaults of RendererEnvironment.
  struct Case {
    const char* what;
    shell::RendererEnvironment environment;
    bool off;
  };
  const Case cases[] = {
      {"X11, no render node", {.display = ":0"}, true},
      {"X11 asked for, Wayland there too", {.gdk_backend = "x11", .wayland_display = "wayland-0", .display = ":0"}, true},
      {"X11 first in a list", {.gdk_backend = "x11,wayland", .wayland_display = "wayland-0", .display = ":0"}, true},
      {"any backend, X11 only", {.gdk_backend = "*", .display = ":0"}, true},
      {"X11 with a render node", {.display = ":0", .render_node = true}, false},
      {"the user chose", {.display = ":0", .user_chose = true}, false},
      {"Wayland first by default", {.wayland_display = "wayland-0", .display = ":0"}, false},
      {"Wayland asked for", {.gdk_backend = "wayland", .display = ":0"}, false},
      {"X11 asked for without a display", {.gdk_backend = "x11"}, false},
      {"no display at all", {}, false},
  };
  // The decision is a function of the values passed in, so the rows need neither a display nor
  // changes to the environment. Two rows differ from the first in a single field, a render node or
  // the user's own choice, and each alone turns the result to false.
  for (const auto& c : cases) EXPECT_EQ(shell::prefer_shared_memory_renderer(c.environment), c.off) << c.what;
}

TEST(ShellPieces, ContentSecurityPolicyCarriesTheDocumentHashes) {
  std::string csp = shell::content_security_policy({"'sha256-AAA='", "'sha256-BBB='"},
                                                   {"api.maker.test", "maker.test", {"oss.test", "cdn.test", "other.test"}});
  // The first host is named exactly, while the second and those in the list become wildcards for
  // their subdomains. The closing "; " in the searched text pins the end of the directive, so an
  // extra source would fail too.
  EXPECT_NE(csp.find("connect-src 'self' https://api.maker.test https://*.maker.test https://*.oss.test https://*.cdn.test "
                     "https://*.other.test moravel:; "),
            std::string::npos)
      << csp;
  // Images get the same wildcards in another order, without the exact API host, but with data: and
  // blob: sources.
  EXPECT_NE(csp.find("img-src 'self' data: blob: https://*.oss.test https://*.cdn.test https://*.maker.test moravel:; "),
            std::string::npos)
      << csp;
  // Browsers that understand hashes ignore 'unsafe-inline' as soon as a hash is listed, so only
  // inline scripts with a listed hash run. Without the hashes, the keyword would allow them all.
  EXPECT_NE(csp.find("script-src 'self' 'unsafe-inline' 'sha256-AAA=' 'sha256-BBB='; "), std::string::npos) << csp;
  EXPECT_EQ(csp.rfind("default-src 'self'; connect-src 'self' ", 0), 0u) << csp;
  // The style nonce is filled into the document but never named here: a nonce in style-src would
  // switch off 'unsafe-inline' and with it every style attribute.
  EXPECT_NE(csp.find("style-src 'self' 'unsafe-inline'; "), std::string::npos);
  EXPECT_EQ(csp.find("nonce"), std::string::npos);
  EXPECT_TRUE(csp.ends_with("object-src 'none'; base-uri 'self'; form-action 'self'")) << csp;
}

// The save dialog itself, as GTK builds it in this process on a private display: where it opens.
TEST(ShellDialogs, SaveDialogOpensInTheFolderItIsGivenElsePicturesElseHome) {
  // Must be created before GTK is initialised, because GTK takes the display from the environment
  // this sets up.
  Desktop desktop;
  // With a preset answer in place, the dialog this test inspects might not be opened.
  unsetenv("MORAVEL_DIALOG_ANSWER");
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  const fs::path home = desktop.root() / "home";
  // Only the path is formed here; the folder is left uncreated so that the first call meets a home
  // without it.
  const fs::path pictures = home / "Pictures";
  const fs::path chosen = desktop.root() / "海报";
  fs::create_directories(chosen);

  struct Opened {
    std::string folder;
    std::string name;
  };
  // Shows the dialog, reads where it stands once GTK has settled on a folder, then cancels it.
  auto open_save = [&](const std::string& default_path) {
    // The outer optional stays empty until the callback runs; the inner value then holds the
    // answer's text or an error.
    std::optional<std::expected<std::string, std::string>> answer;
    shell::Json request = {{"kind", "save"}, {"options", {{"title", "保存歌单图片"}, {"defaultPath", default_path}}}};
    // The callback refers to the local `answer`, so the dialog has to be closed and answered
    // before this function returns.
    shell::run_file_dialog(nullptr, request, [&](std::expected<std::string, std::string> text) { answer = std::move(text); });
    GtkFileChooser* chooser = nullptr;
    Opened opened;
    eventually([&] {
      // The test runs no GTK main loop, so each poll handles the events that are waiting; FALSE
      // makes the call return instead of blocking when there are none.
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      GList* windows = gtk_window_list_toplevels();
      for (GList* w = windows; w != nullptr; w = w->next) {
        if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) chooser = GTK_FILE_CHOOSER(w->data);
      }
      // Only the list belongs to the caller; the windows in it are still GTK's.
      g_list_free(windows);
      if (chooser == nullptr) return false;
      // The caller owns the returned string, and it is null while the chooser has no folder yet,
      // in which case polling continues.
      gchar* folder = gtk_file_chooser_get_current_folder(chooser);
      opened.folder = folder ? folder : "";
      g_free(folder);
      return !opened.folder.empty();
    }, 10s);
    if (chooser != nullptr) {
      gchar* name = gtk_file_chooser_get_current_name(chooser);
      opened.name = name ? name : "";
      g_free(name);
      // Answers as the Cancel button would, which lets the shell finish its own handling of the
      // dialog.
      gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    }
    eventually([&] {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      return answer.has_value();
    }, 10s);
    // Cancelling is not an error: the answer is the JSON text null. The checks run left to right,
    // so the value is read only if an answer came and it holds text.
    EXPECT_TRUE(answer && answer->has_value() && **answer == "null");
    return opened;
  };

  // Only a file name (the poster's "Moravel歌单-….png"): not the program's working folder.
  Opened bare = open_save("Moravel歌单-abc.png");
  // Pictures does not exist yet, so the dialog falls back to the home folder.
  EXPECT_EQ(bare.folder, home.string());
  EXPECT_EQ(bare.name, "Moravel歌单-abc.png");
  fs::create_directories(pictures);
  // The same bare name now opens in Pictures, which shows that the folder is looked up on each
  // call.
  EXPECT_EQ(open_save("Moravel歌单-abc.png").folder, pictures.string());
  // A full path keeps its own folder.
  Opened full = open_save((chosen / "歌单.png").string());
  EXPECT_EQ(full.folder, chosen.string());
  EXPECT_EQ(full.name, "歌单.png");

  // The test's D-Bus session goes away with it: closing it must not end this process.
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    // GIO hands out one shared connection per bus, so this setting also covers other users of it
    // in this process. It has to be made before `desktop` is destroyed and stops the bus.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    g_object_unref(bus);
  }
}

TEST(ShellPieces, EmbeddedTableServesTheFixture) {
  auto table = shell::embedded_assets();
  // The root path is an alias: the asset found carries the path /index.html.
  const auto* index = shell::find_asset(table, "/");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->path, "/index.html");
  EXPECT_EQ(index->mime, "text/html; charset=utf-8");
  EXPECT_EQ(index->script_hashes.size(), 1u);  // the inline one; the src= script has none
  auto html = shell::decompress(*index);
  ASSERT_TRUE(html);
  // The recorded size must match the unpacked bytes exactly.
  EXPECT_EQ(html->size(), index->raw_size);
  // The embedded page still holds the placeholder, because the nonce is filled in later and is not
  // part of the stored asset.
  EXPECT_NE(html->find(shell::kStyleNoncePlaceholder), std::string::npos);
  // The query string is ignored in the lookup.
  EXPECT_EQ(shell::find_asset(table, "/fixture.js?v=1")->mime, "text/javascript; charset=utf-8");
  EXPECT_EQ(shell::find_asset(table, "/missing.js"), nullptr);
  // A path with ".." is not folded into /index.html; it simply finds nothing.
  EXPECT_EQ(shell::find_asset(table, "/../index.html"), nullptr);
}

}  // namespace
