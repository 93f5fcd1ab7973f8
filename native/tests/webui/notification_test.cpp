// Notifications in the real shell: a message the stand-in cloud publishes pops up in the main
// window as a toast and as a desktop notification on the session bus (the test's notification
// server); activating that notification opens the notification centre's window, which lists the
// message and the update main knows of, marks them read, and main's unread dot goes.
#include <gtest/gtest.h>

#include <algorithm>

#include "fake_notification_server.hpp"
#include "platform/http/http.hpp"
#include "webui_support.hpp"

using namespace moravel::test;
namespace http = moravel::http;

namespace {

// A test route of the stand-in cloud.
void post_standin(const std::string& route, const Json& body) {
  auto client = http::make_client({.connect_timeout = std::chrono::seconds(10), .total_timeout = std::chrono::seconds(30)});
  ASSERT_TRUE(client.has_value());
  http::Request request;
  request.method = "POST";
  request.url = "https://api.nabric.test/api/open/v1/__standin/" + route;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = body.dump();
  auto reply = http::perform(*client, request);
  ASSERT_TRUE(reply.has_value()) << reply.error().description;
  ASSERT_EQ(reply->status, 200) << reply->body;
}

// The stand-in offers no update again when the case ends, whatever its outcome.
struct NoUpdateAfterwards {
  ~NoUpdateAfterwards() { post_standin("update", Json::object()); }
};

TEST_F(WebUiTest, ActivatingAMessageNotificationOpensTheNotificationCentre) {
  FakeNotificationServer server;  // on the desktop's session bus, before the player starts
  const std::string title = "<b>维护</b>公告 & 新歌";
  const std::string body = "今晚 <i>22:00</i> 停机";
  // A newer version on offer (the check reads the signed manifest only, not the package).
  NoUpdateAfterwards reset;
  const fs::path archive = desktop.root() / "moravel-1.1.27-linux-x86_64.tar.gz";
  std::ofstream(archive) << "not downloaded";
  post_standin("update", {{"version", "1.1.27"}, {"archive", archive.string()}, {"notes", "演示更新"}});
  post_standin("message", {{"title", title}, {"content", body}});

  Driver d(desktop, MORAVEL_PLAYER);
  sign_in(d);

  // The first poll pops the newest unread message up: an in-app toast and a desktop notification.
  ASSERT_TRUE(eventually([&] {
    return d.eval("return document.querySelector('.system-notification-toast .system-notification-title')"
                  "?.textContent ?? '';") == title;
  }, 30s)) << d.player_log();
  std::vector<ReceivedNotification> received;
  auto sent = received.end();
  ASSERT_TRUE(eventually([&] {
    received = server.received();
    sent = std::find_if(received.begin(), received.end(), [&](const auto& n) { return n.summary == title; });
    return sent != received.end();
  }, 30s)) << d.player_log();
  // Server text is text: the body reaches a markup-reading server escaped.
  EXPECT_EQ(sent->body, "今晚 &lt;i&gt;22:00&lt;/i&gt; 停机");
  EXPECT_EQ(d.eval("return document.querySelectorAll('.system-notification-stack b, .system-notification-stack i').length;"),
            0);
  EXPECT_EQ(d.eval("return !!document.querySelector('.titlebar-button.has-unread');"), true);

  server.invoke(sent->id, "default");
  wait_loaded(d, "message");
  ASSERT_TRUE(eventually([&] {
    return d.eval("return document.querySelector('.message-card--message .message-card-title')?.textContent ?? '';") ==
           title;
  }, 30s)) << d.eval("return document.body.innerText;").dump() << d.player_log();
  EXPECT_EQ(d.eval("return document.querySelectorAll('.message-center b, .message-center i').length;"), 0);
  // The update main found before the window opened is listed there too.
  EXPECT_TRUE(eventually([&] {
    return d.eval("return document.querySelector('.message-card--software-update .message-card-title')?.textContent"
                  " ?? '';") == "软件更新 1.1.27";
  }));

  // Main emptied its toasts when it opened the centre; the centre marked the messages read.
  ASSERT_TRUE(d.switch_to("main"));
  EXPECT_EQ(d.eval("return document.querySelectorAll('.system-notification-toast').length;"), 0);
  EXPECT_TRUE(eventually([&] { return d.eval("return !!document.querySelector('.titlebar-button.has-unread');") == false; },
                         30s));
}

}  // namespace
