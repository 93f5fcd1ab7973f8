/*
 * Sends notifications over the session bus and routes clicks back to the caller's handlers. The
 * connection, the cached markup capability and the map from server id to handler live in one Bus
 * behind a mutex. show_desktop_notification holds that mutex from connecting to storing the
 * handler, and on_signal takes it to look up or drop an entry. The helpers connection and
 * server_reads_markup do not lock, so their caller must already hold the mutex.
 */
#include "platform/notifications.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include <fmt/format.h>

namespace moravel {

namespace {

constexpr const char* kBusName = "org.freedesktop.Notifications";
constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

struct Bus {
  std::mutex mutex;
  GDBusConnection* connection = nullptr;
  std::optional<bool> body_markup;  // the server's "body-markup" capability, asked once
  // Keyed by the id that Notify returned. A click leaves the entry in place; NotificationClosed
  // removes it.
  std::map<std::uint32_t, std::function<void()>> handlers;
};

Bus& bus() {
  static Bus* b = new Bus();  // lives for the process: signal callbacks may arrive at any time
  return *b;
}

void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
               GVariant* parameters, gpointer) {
  std::uint32_t id = 0;
  std::function<void()> handler;
  Bus& b = bus();
  // The type is checked before unpacking, because g_variant_get requires the format to match the
  // value. A signal of another shape is ignored.
  if (g_strcmp0(signal, "ActionInvoked") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    // The "&s" format borrows the string from parameters, so it is not freed and must not be kept
    // after this call.
    const gchar* key = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &key);
    if (g_strcmp0(key, "default") != 0) return;
    // A click that arrives while its notification is still being sent waits here until the handler
    // has been stored. Ids without a handler are ignored.
    std::lock_guard lock(b.mutex);
    if (auto it = b.handlers.find(id); it != b.handlers.end()) handler = it->second;
  } else if (g_strcmp0(signal, "NotificationClosed") == 0 &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    std::uint32_t reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    std::lock_guard lock(b.mutex);
    b.handlers.erase(id);
    return;
  }
  // Runs on a copy after the lock is released, so a handler may show another notification without
  // deadlocking on the non-recursive mutex.
  if (handler) handler();
}

// The session bus, connected and subscribed once. A subscription delivers its signals in the
// subscribing thread's default context; the threads that connect (the main thread and the command
// threads) run no context of their own, so that is GLib's default one, where the main loop runs.
std::expected<GDBusConnection*, std::string> connection(Bus& b) {
  // Only success is remembered; after a failure the next notification tries to connect again.
  if (b.connection != nullptr) return b.connection;
  GError* error = nullptr;
  GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (c == nullptr) {
    std::string text = error ? error->message : "no session bus";
    g_clear_error(&error);
    return std::unexpected(text);
  }
  // Subscribed before the first Notify, so no click on our notifications is missed, and once only,
  // as later calls return above.
  for (const char* member : {"ActionInvoked", "NotificationClosed"}) {
    g_dbus_connection_signal_subscribe(c, kBusName, kInterface, member, kObjectPath, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, on_signal, nullptr, nullptr);
  }
  b.connection = c;
  return c;
}

bool server_reads_markup(Bus& b, GDBusConnection* c) {
  if (b.body_markup) return *b.body_markup;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(c, kBusName, kObjectPath, kInterface, "GetCapabilities",
                                                nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
                                                5000, nullptr, &error);
  // A failed query is not cached, so the next notification asks again.
  if (reply == nullptr) {
    g_clear_error(&error);
    return true;  // unknown: escaping is the safe side
  }
  bool markup = false;
  GVariantIter* iter = nullptr;
  const gchar* cap = nullptr;
  // Allocates the iterator, which has to be freed; the strings it yields belong to reply and are
  // valid until the unref.
  g_variant_get(reply, "(as)", &iter);
  while (g_variant_iter_next(iter, "&s", &cap)) markup = markup || g_strcmp0(cap, "body-markup") == 0;
  g_variant_iter_free(iter);
  g_variant_unref(reply);
  b.body_markup = markup;
  return markup;
}

}  // namespace

// Passes the length explicitly, since a string_view need not end in a zero byte.
std::string escape_notification_markup(std::string_view text) {
  gchar* escaped = g_markup_escape_text(text.data(), static_cast<gssize>(text.size()));
  std::string out(escaped);
  g_free(escaped);
  return out;
}

std::expected<std::uint32_t, std::string> show_desktop_notification(const DesktopNotification& n,
                                                                     std::function<void()> on_activated) {
  Bus& b = bus();
  std::lock_guard lock(b.mutex);
  auto c = connection(b);
  if (!c) return std::unexpected(c.error());
  const std::string body = server_reads_markup(b, *c) ? escape_notification_markup(n.body) : n.body;

  std::string icon_uri;
  if (n.icon) {
    // Gives null for a path that is not absolute; the notification is then shown without an icon.
    gchar* uri = g_filename_to_uri(n.icon->c_str(), nullptr, nullptr);
    if (uri != nullptr) icon_uri = uri;
    g_free(uri);
  }
  // Actions are a flat list of key and label pairs. The key "default" is the one on_signal
  // accepts; without a handler the list stays empty.
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  if (on_activated) {
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "打开");
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (!n.desktop_entry.empty()) {
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(n.desktop_entry.c_str()));
  }
  // Must be sent as a byte; 1 is the specification's normal level.
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));
  if (n.sound) {
    g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string("message-new-instant"));
  } else {
    g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
  }
  if (!icon_uri.empty()) {
    g_variant_builder_add(&hints, "{sv}", "image-path", g_variant_new_string(icon_uri.c_str()));
  }
  GError* error = nullptr;
  // The 0 asks for a new notification instead of replacing one, and -1 leaves the display time to
  // the server. g_variant_new consumes both builders, and the call takes over the floating
  // parameters, so none of them is freed here. The wait is limited to 10 seconds.
  GVariant* reply = g_dbus_connection_call_sync(
      *c, kBusName, kObjectPath, kInterface, "Notify",
      g_variant_new("(susssasa{sv}i)", n.app_name.c_str(), 0u, icon_uri.c_str(), n.title.c_str(), body.c_str(),
                    &actions, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (reply == nullptr) {
    std::string text = error ? error->message : "Notify failed";
    g_clear_error(&error);
    return std::unexpected(text);
  }
  std::uint32_t id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  // The lock is still held, so on_signal cannot look for this id before it is stored. If the
  // server reuses an id, the new handler replaces the old one.
  if (on_activated) b.handlers[id] = std::move(on_activated);
  return id;
}

std::size_t pending_notification_handlers() {
  Bus& b = bus();
  std::lock_guard lock(b.mutex);
  return b.handlers.size();
}

}  // namespace moravel
