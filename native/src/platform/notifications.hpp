// Desktop notifications over D-Bus (org.freedesktop.Notifications on the session bus).
//
// A notification names the program's desktop entry ("desktop-entry" hint), so the desktop shows
// the product's name and icon. The body is escaped when the server reads markup. Clicking the
// notification (its "default" action) runs the handler given with it, on the thread that runs
// GLib's default main context (the window thread); the handler is dropped when the server says
// the notification closed.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace moravel {

struct DesktopNotification {
  std::string app_name;
  std::string desktop_entry;  // without ".desktop"
  std::string title;
  std::string body;
  std::optional<std::filesystem::path> icon;
  bool sound = false;  // false: the server is asked for silence
};

// Shows a notification; returns the server's id. `on_activated` may be empty.
std::expected<std::uint32_t, std::string> show_desktop_notification(const DesktopNotification& n,
                                                                     std::function<void()> on_activated);

// How many notifications still have an activation handler (tests).
std::size_t pending_notification_handlers();

// Text made safe for a server that reads markup in bodies (&, <, >, ' and ").
std::string escape_notification_markup(std::string_view text);

}  // namespace moravel
