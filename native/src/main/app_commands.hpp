// The application's own commands and the handlers that the shell calls: the hand-over from the
// splash window to `main`, window and exit events, the second start, the set-up hook, the
// clean-up at shutdown, the clipboard and the system toasts.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/shell_app.hpp"

namespace moravel {

using CommandAnswer = std::function<void(std::expected<std::string, std::string>)>;

// What start-up builds before the windows: the managed state and the threads it owns.
struct AppRuntime {
  struct Parts;
  std::shared_ptr<Parts> parts;
};

// Loads the configuration, starts the audio thread, loads my playlist and makes AppState.
AppRuntime start_app_runtime();

// Hands one call of a page to the command router; unknown names answer "Command {} not found".
void route_command(AppRuntime& runtime, std::string_view name, std::string_view args_json, CommandAnswer answer,
                   ShellApp* app);

struct AppState;

std::expected<void, std::string> startup_complete(ShellApp& app);
std::expected<void, std::string> startup_complete(ShellApp* app);
// The clean-up at the end: stops the local conversion service, then the audio thread. Runs from
// the `shutdown_app` command, the close of `main` and the shell's exit request; may run again.
std::expected<void, std::string> shutdown_app(AppState& state);
void bring_main_window_forward(ShellApp& app);
void setup_hook(ShellApp& app);
void window_close_requested(AppRuntime& runtime, ShellApp& app, std::string_view label);
void window_destroyed(ShellApp& app, std::string_view label);
void exit_requested(AppRuntime& runtime);
std::expected<std::string, std::string> clipboard_read_text(ShellApp& app);
std::expected<std::string, std::string> clipboard_read_text(ShellApp* app);
std::expected<void, std::string> show_plain_notification(const std::string& title, const std::string& body);

}  // namespace moravel
