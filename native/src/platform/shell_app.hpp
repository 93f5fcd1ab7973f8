// What the application's commands may ask of the running desktop shell, as plain operations.
// The shell (platform/shell) fills one ShellApp at start-up; commands receive a pointer to it
// (AppHandle). Every operation may be called from any thread; window work runs on the window
// thread. Tests may fill it with operations of their own.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace moravel {

struct ShellApp {
  std::function<std::vector<std::string>()> window_labels;
  std::function<bool(std::string_view label)> window_exists;
  std::function<std::expected<void, std::string>(std::string_view label)> show_window;
  std::function<std::expected<void, std::string>(std::string_view label)> focus_window;
  // The same request as a user's close: the window's close event runs first.
  std::function<std::expected<void, std::string>(std::string_view label)> close_window;
  std::function<std::expected<void, std::string>(std::string_view label)> unminimize_window;
  std::function<std::expected<bool, std::string>(std::string_view label)> window_is_visible;
  std::function<std::expected<bool, std::string>(std::string_view label)> window_is_minimized;
  // Sends an event with a JSON payload to every window.
  std::function<void(std::string_view event, std::string payload_json)> emit_event;
  std::function<std::expected<std::string, std::string>()> read_clipboard_text;
};

}  // namespace moravel
