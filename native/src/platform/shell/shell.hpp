// The desktop shell: GTK 3 windows, each holding one WebKitGTK web view that shows the embedded
// interface from moravel://app/.
//
// One web context serves every window, so all pages share one origin and one local storage; its
// data folder is private (0700) because it holds the signed-in session. Pages reach the native
// side only through the bridge object of the page-start script (bridge_script.cpp): commands by
// name, events to every window, window, dialog, notification and process operations.
//
// Threads: `run_shell` turns the calling thread into the GTK thread and runs its loop there.
// Every GTK and WebKit call happens on it; the functions below may be called from any thread and
// hop to the GTK thread (the ones returning a value wait for it). Never call a waiting function
// from code that the GTK thread itself waits on.
#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <expected>
#include <vector>

#include "platform/shell/app_config.hpp"
#include "platform/shell/assets.hpp"

namespace moravel::shell {

// A command's answer: its compact JSON result, or its error message.
using CommandResult = std::expected<std::string, std::string>;
// Answers one command call; may be called from any thread, exactly once.
using CommandReply = std::function<void(CommandResult)>;
// Receives every command call of every page, on the GTK thread. `args_json` is the argument
// object as JSON text ("{}" when the page gave none). It must not block: long work goes to
// another thread, which replies when it is done.
using CommandHandler = std::function<void(std::string name, std::string args_json,
                                          std::string label, CommandReply reply)>;

enum class WindowEvent {
  CloseRequested,  // the user or the program asked the window to close; it will close
  FocusGained,
  Destroyed,
};

struct ShellHooks {
  CommandHandler on_command;
  // Every window event, on the GTK thread.
  std::function<void(std::string_view label, WindowEvent)> on_window_event;
  // The last window is gone or the program asked to quit; the loop ends afterwards.
  std::function<void()> on_exit_requested;
  // Once the start-up windows exist (the set-up hook).
  std::function<void()> on_ready;
  // A plain notification asked for by a page (the bridge's notification.send).
  std::function<std::expected<void, std::string>(std::string title, std::string body)> on_notify;
  // The bridge's updater operations ("check", "install") of the window `label`; `args_json` is
  // the operation's argument object. Must not block.
  std::function<void(std::string label, std::string action, std::string args_json, CommandReply reply)> on_updater;
};

struct ShellOptions {
  std::span<const EmbeddedAsset> assets;
  std::vector<WindowConfig> windows;
  // The web context's data (local storage, cookies, caches); made with mode 0700.
  std::filesystem::path data_dir;
  // Lets WebKitWebDriver drive the windows (--automation); off unless asked for.
  bool automation = false;
  // The cloud hosts of every page's content security policy.
  CspHosts csp_hosts;
};

// How the loop ended: the code given to `quit`, and whether a page asked for a restart.
struct ShellExit {
  int code = 0;
  bool restart = false;
};

// Initialises GTK, builds the web context, creates the configured windows, calls on_ready and
// runs the loop until `quit` is called. Fails when GTK cannot start (no display), the data
// folder cannot be made or a configured window cannot be created.
std::expected<ShellExit, std::string> run_shell(ShellOptions options, ShellHooks hooks);

bool on_gtk_thread();
// Runs `task` on the GTK thread, later (also when called from it).
void post_to_gtk(std::function<void()> task);
// Runs `task` on the GTK thread and waits for it (directly when already there).
void call_on_gtk(const std::function<void()>& task);

// Ends the loop after the current iteration; `run_shell` returns `code`.
void quit(int code);

// Window operations by label (labels are compared byte for byte).
std::vector<std::string> window_labels();
bool window_exists(std::string_view label);
std::expected<void, std::string> create_window(const WindowConfig& config);
std::expected<void, std::string> show_window(std::string_view label);
std::expected<void, std::string> focus_window(std::string_view label);
// The same request as a user's close: the window's close event runs, then it closes.
std::expected<void, std::string> close_window(std::string_view label);
std::expected<bool, std::string> window_is_visible(std::string_view label);
std::expected<bool, std::string> window_is_minimized(std::string_view label);
std::expected<void, std::string> unminimize_window(std::string_view label);

// Sends an event to every window's page; `payload_json` is JSON text. Always delivered from the
// GTK thread, in order.
void emit_event(std::string_view event, std::string payload_json);
// The same, to the page of one window only (nothing when it does not exist).
void emit_event_to(std::string_view label, std::string_view event, std::string payload_json);

// The clipboard's text (asynchronous request on the GTK thread; the caller waits). Must not be
// called on the GTK thread.
std::expected<std::string, std::string> read_clipboard_text();

}  // namespace moravel::shell
