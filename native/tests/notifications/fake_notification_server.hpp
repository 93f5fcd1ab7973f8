// A notification server for tests: owns org.freedesktop.Notifications on the session bus of
// DBUS_SESSION_BUS_ADDRESS, records every Notify call, and can click or close a notification.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <optional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace moravel::test {

// One Notify call as on_call unpacked it; the replaced id and the timeout are read from the call
// but not kept here.
struct ReceivedNotification {
  std::uint32_t id = 0;
  std::string app_name;
  std::string app_icon;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;
  std::map<std::string, std::string> hints;  // values printed by g_variant_print
};

// Two threads share an instance: the worker answers D-Bus calls inside loop_, while the test
// thread builds the server, reads its records and emits signals. mutex_ guards received_ and
// ready_, and cv_ announces changes to both.
class FakeNotificationServer {
 public:
  explicit FakeNotificationServer(bool body_markup = true) : body_markup_(body_markup) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] {
      // GDBus dispatches an object's method calls in the context that was thread-default when the
      // object was registered. Without this push, calls would land in the process's default
      // context and wait until a test iterated it.
      g_main_context_push_thread_default(context_);
      GError* error = nullptr;
      // A connection of its own, apart from the process's shared one that the code under test uses.
      gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
      if (address != nullptr) {
        connection_ = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_free(address);
      }
      // Only a null connection_ decides failure; the error text is dropped.
      g_clear_error(&error);
      if (connection_ == nullptr) {
        signal_ready(false);
        return;
      }
      // GDBus checks incoming arguments against this description before on_call runs, so Notify's
      // types here must stay in step with the format string that on_call unpacks.
      static const char* xml =
          "<node><interface name='org.freedesktop.Notifications'>"
          "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
          "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
          "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
          "<arg type='u' direction='out'/></method>"
          "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
          "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
          "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
          "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
          "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
          "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
          "</interface></node>";
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
      static const GDBusInterfaceVTable vtable = {&FakeNotificationServer::on_call, nullptr, nullptr, {}};
      // The object is registered before the name is requested, so a client that finds the name
      // also finds something to call.
      g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications", info->interfaces[0], &vtable,
                                        this, nullptr, nullptr);
      // The registration holds its own reference to the interface description, so this one can go.
      g_dbus_node_info_unref(info);
      GVariant* r = g_dbus_connection_call_sync(
          connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.Notifications", 4u), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (r) g_variant_unref(r);
      // Calls that arrive between this signal and g_main_loop_run wait in context_ and are
      // dispatched once the loop starts.
      signal_ready(r != nullptr);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
    std::unique_lock lock(mutex_);
    // The predicate covers a worker that finished before this wait began. An empty ready_ means
    // still starting, false means it failed.
    cv_.wait(lock, [this] { return ready_.has_value(); });
    if (!*ready_) throw std::runtime_error("the fake notification server could not own its name");
  }
  ~FakeNotificationServer() {
    // Quit, then join, then release: the worker uses the loop, the context and the connection
    // until it returns, so no reference may be dropped before the join.
    g_main_loop_quit(loop_);
    thread_.join();
    if (connection_) g_object_unref(connection_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  // Returns a copy, so a test can index and even modify it while the worker goes on appending.
  std::vector<ReceivedNotification> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  // The count is the total since construction, not the number of new arrivals: with two already
  // recorded, wait_for(2) returns true at once. It returns false if the limit passes first.
  bool wait_for(size_t count, std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return received_.size() >= count; });
  }
  // The id is not compared with received_, so a test can also click a notification it has already
  // closed.
  void invoke(std::uint32_t id, const char* action) { emit("ActionInvoked", g_variant_new("(us)", id, action)); }
  void close(std::uint32_t id) { emit("NotificationClosed", g_variant_new("(uu)", id, 2u)); }

 private:
  // Runs on the calling test thread. The null destination broadcasts the signal, and emitting
  // takes over the floating params, so callers don't free them. The flush blocks until the message
  // has been written out, but not until a client has handled it.
  void emit(const char* name, GVariant* params) {
    g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", name, params, nullptr);
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  }
  void signal_ready(bool ok) {
    std::lock_guard lock(mutex_);
    ready_ = ok;
    cv_.notify_all();
  }
  // Runs on the worker thread; data is the instance passed at registration. Each branch must
  // answer the invocation exactly once, or the caller would wait until its own time-out.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeNotificationServer*>(data);
    if (g_strcmp0(method, "GetCapabilities") == 0) {
      // The "^as" format finds the end of each array by its closing nullptr.
      const gchar* caps_markup[] = {"body", "actions", "body-markup", nullptr};
      const gchar* caps_plain[] = {"body", "actions", nullptr};
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(^as)", self->body_markup_ ? caps_markup : caps_plain));
    } else if (g_strcmp0(method, "Notify") == 0) {
      ReceivedNotification n;
      const gchar *app, *icon, *summary, *body;
      guint32 replaces;
      GVariantIter *actions, *hints;
      gint32 timeout;
      // The "&s" strings point into params and are copied into n below. The two iterators are
      // newly allocated and need the frees after the loops.
      g_variant_get(params, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints, &timeout);
      n.app_name = app;
      n.app_icon = icon;
      n.summary = summary;
      n.body = body;
      const gchar* a;
      while (g_variant_iter_next(actions, "&s", &a)) n.actions.push_back(a);
      const gchar* key;
      GVariant* value;
      // The key is borrowed, but each value comes with a reference of its own, hence the unref on
      // every pass.
      while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
        // Printed without type annotations: a string hint keeps its quotes, as in 'abc', and a
        // boolean becomes true or false.
        gchar* printed = g_variant_print(value, FALSE);
        n.hints[key] = printed;
        g_free(printed);
        g_variant_unref(value);
      }
      g_variant_iter_free(actions);
      g_variant_iter_free(hints);
      {
        std::lock_guard lock(self->mutex_);
        // Ids follow the record's position: the first call gets 1, the second 2. A call that asks
        // to replace an earlier notification still gets a new id and a new entry.
        n.id = static_cast<std::uint32_t>(self->received_.size() + 1);
        self->received_.push_back(n);
        self->cv_.notify_all();
      }
      // The reply follows the recording, so a client that has its id can already be found in
      // received().
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", n.id));
    } else if (g_strcmp0(method, "GetServerInformation") == 0) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "moravel", "1", "1.2"));
    } else {
      // CloseNotification ends up here and gets an empty reply; no NotificationClosed signal is
      // sent for it.
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  bool body_markup_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  // Written by the worker before it signals ready_, and read by the test thread only after that.
  GDBusConnection* connection_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<bool> ready_;
  std::vector<ReceivedNotification> received_;
};

}  // namespace moravel::test
