/*
 * Sends desktop notifications to a fake service on a private bus and checks both directions of the
 * traffic. Each fixture test starts its server before sending anything, then reads the requests
 * back from the server's records. Clicks and closes return as bus signals, which reach the
 * handlers only while the test iterates GLib's default context, so those tests must pump it rather
 * than just sleep. The markup test calls a plain string function and needs no bus.
 */
#include "platform/notifications.hpp"

#include <gtest/gtest.h>

#include "../shell/harness.hpp"
#include "fake_notification_server.hpp"
#include "main/system_toast.hpp"

using namespace moravel;
using namespace moravel::test;

namespace {

// Runs GLib's default context (where activations are delivered) until `done` holds.
template <typename F>
bool pump_until(F done) {
  return eventually([&] {
    // Drains what is ready without blocking, so done() is judged after the signals that have
    // already arrived.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return done();
  });
}

// One private bus for the whole suite: the process's shared connection is made once.
class NotificationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { desktop_ = new Desktop(); }
  static void TearDownTestSuite() {
    delete desktop_;
    desktop_ = nullptr;
  }
  static Desktop* desktop_;
};
Desktop* NotificationTest::desktop_ = nullptr;

TEST_F(NotificationTest, RequestCarriesIdentityEscapedBodyIconAndSound) {
  FakeNotificationServer server(/*body_markup=*/true);
  fs::path icon = desktop_->root() / "带 空格" / "toast-icon.png";
  fs::create_directories(icon.parent_path());
  std::ofstream(icon) << "png";
  auto silent = show_desktop_notification({.app_name = "Moravel", .desktop_entry = "com.nabric.musicplayer",
                                           .title = "标题", .body = "<b>A & B</b>", .icon = icon, .sound = false},
                                          {});
  ASSERT_TRUE(silent) << silent.error();
  auto loud = show_desktop_notification({.app_name = "Moravel", .desktop_entry = "com.nabric.musicplayer",
                                         .title = "t", .body = "b", .icon = std::nullopt, .sound = true},
                                        [] {});
  ASSERT_TRUE(loud) << loud.error();
  // Both requests must be recorded before got[0] and got[1] are read.
  ASSERT_TRUE(server.wait_for(2));
  auto got = server.received();
  EXPECT_EQ(got[0].summary, "标题");
  // The ampersand is escaped once: "A & B" becomes "A &amp; B", and the entities made from the
  // angle brackets are not escaped again.
  EXPECT_EQ(got[0].body, "&lt;b&gt;A &amp; B&lt;/b&gt;");
  // The inner quotes come from the server's g_variant_print, not from the sender.
  EXPECT_EQ(got[0].hints["desktop-entry"], "'com.nabric.musicplayer'");
  EXPECT_EQ(got[0].hints["suppress-sound"], "true");
  EXPECT_EQ(got[0].hints.count("sound-name"), 0u);
  // A proper file URI: the space is percent-encoded, the Chinese folder name too.
  EXPECT_EQ(got[0].app_icon.rfind("file:///tmp/", 0), 0u) << got[0].app_icon;
  EXPECT_NE(got[0].app_icon.find("%20"), std::string::npos) << got[0].app_icon;
  EXPECT_TRUE(got[0].actions.empty());  // nothing to activate without a handler
  EXPECT_EQ(got[1].hints.count("suppress-sound"), 0u);
  EXPECT_EQ(got[1].hints.count("sound-name"), 1u);
  // Actions travel as a flat list of key and label pairs; "default" is the key that a click sends
  // back.
  EXPECT_EQ(got[1].actions, (std::vector<std::string>{"default", "打开"}));
}

TEST_F(NotificationTest, BlankTitleIsRefusedBeforeAnythingIsSent) {
  FakeNotificationServer server;
  ShellApp app;  // nothing of the shell is reached
  // Blank covers Unicode spaces as well as ASCII ones: the ideographic space, the no-break space,
  // the line separator and the medium mathematical space.
  for (const char* title : {"", "   ", "\u3000", "\t\u3000\u00A0\n", "\u2028\u205F"}) {
    auto shown = system_toast_show(app, {.title = title, .body = "x", .notification_id = "n", .kind = "k",
                                         .action = "a", .sound = false});
    ASSERT_FALSE(shown.has_value()) << title;
    EXPECT_EQ(shown.error(), "通知标题不能为空") << title;
  }
  EXPECT_TRUE(server.received().empty());
}

TEST_F(NotificationTest, ActivationRunsTheHandlerUntilTheNotificationCloses) {
  FakeNotificationServer server;
  int clicks = 0;
  // Handlers of notifications that earlier tests never closed may still be counted, so the checks
  // compare with this starting value instead of zero.
  size_t before = pending_notification_handlers();
  auto id = show_desktop_notification({.app_name = "Moravel", .desktop_entry = "", .title = "t", .body = "",
                                       .icon = std::nullopt, .sound = false},
                                      [&] { ++clicks; });
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(pending_notification_handlers(), before + 1);
  // Signals from one sender arrive in order, so this one is dealt with before the "default" click.
  // If it ran the handler too, clicks would end at 2.
  server.invoke(*id, "other-action");
  server.invoke(*id, "default");
  ASSERT_TRUE(pump_until([&] { return clicks == 1; }));
  server.close(*id);
  ASSERT_TRUE(pump_until([&] { return pending_notification_handlers() == before; }));
  // A click arriving after the close finds no handler.
  server.invoke(*id, "default");
  // A click that must do nothing gives no event to wait for, so the context is pumped for about
  // 100 ms (20 rounds of 5 ms) before the count is checked.
  for (int i = 0; i < 20; ++i) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(clicks, 1);
}

// Covers all five escaped characters, and multi-byte text that must pass through unchanged.
TEST(NotificationMarkup, EscapesEveryMarkupCharacter) {
  EXPECT_EQ(escape_notification_markup("<a href='x'>\"&\"</a>"),
            "&lt;a href=&apos;x&apos;&gt;&quot;&amp;&quot;&lt;/a&gt;");
  EXPECT_EQ(escape_notification_markup("普通文本"), "普通文本");
}

}  // namespace
