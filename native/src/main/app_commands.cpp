#include "main/app_commands.hpp"

#include <cstdio>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/app_state.hpp"
#include "main/commands.hpp"
#include "core/config_store.hpp"
#include "main/system_toast.hpp"
#include "player/audio_thread.hpp"
#include "player/bridge.hpp"
#include "playlist/my_playlist.hpp"
#include "platform/notifications.hpp"
#include "rvc/sidecar.hpp"

namespace moravel {

namespace {
void log_line(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }
}  // namespace

struct AppRuntime::Parts {
  std::unique_ptr<AppState> state;
};

AppRuntime start_app_runtime() {
  AppStateInit init;
  init.config = load_config();
  // The audio thread starts before AppState is built, with a copy of the configuration; it makes
  // the shared rings and the rack timeline at once.
  if (auto audio = start_audio_thread(init.config)) {
    init.audio_sender = std::move(audio->sender);
    init.audio_thread = std::move(audio->thread);
  } else {
    log_line(fmt::format("[Startup] 音频线程启动失败: {}", audio.error()));
  }
  init.my_playlist = load_my_playlist();
  auto parts = std::make_shared<AppRuntime::Parts>();
  parts->state = std::make_unique<AppState>(std::move(init));
  return AppRuntime{parts};
}

void route_command(AppRuntime& runtime, std::string_view name, std::string_view args_json, CommandAnswer answer,
                   ShellApp* app) {
  auto shared = std::make_shared<CommandAnswer>(std::move(answer));
  bool known = dispatch_command_json(*runtime.parts->state, name, args_json,
                                     [shared](CommandReply reply) { (*shared)(std::move(reply)); }, app);
  if (!known) (*shared)(std::unexpected(command_not_found_message(name)));
}

std::expected<void, std::string> startup_complete(ShellApp* app) {
  if (app == nullptr) return std::unexpected(std::string("主窗口不存在，无法完成启动动画切换"));
  return startup_complete(*app);
}

std::expected<void, std::string> startup_complete(ShellApp& app) {
  if (!app.window_exists("main")) return std::unexpected(std::string("主窗口不存在，无法完成启动动画切换"));
  if (auto shown = app.show_window("main"); !shown) return std::unexpected("显示主窗口失败: " + shown.error());
  if (auto focused = app.focus_window("main"); !focused) log_line("[Startup] 聚焦主窗口失败: " + focused.error());
  if (app.window_exists("splashscreen")) {
    if (auto closed = app.close_window("splashscreen"); !closed) {
      log_line("[Startup] 关闭启动动画窗口失败: " + closed.error());
    }
  }
  return {};
}

void bring_main_window_forward(ShellApp& app) {
  if (app.window_exists("main")) {
    bool visible = app.window_is_visible("main").value_or(false);
    bool minimized = app.window_is_minimized("main").value_or(false);
    if (visible || minimized) {
      if (auto r = app.show_window("main"); !r) log_line("[SingleInstance] 显示已有主窗口失败: " + r.error());
      if (minimized) {
        if (auto r = app.unminimize_window("main"); !r) log_line("[SingleInstance] 还原已有主窗口失败: " + r.error());
      }
      if (auto r = app.focus_window("main"); !r) log_line("[SingleInstance] 聚焦已有主窗口失败: " + r.error());
      return;
    }
  }
  if (app.window_exists("splashscreen")) {
    if (auto r = app.focus_window("splashscreen"); !r) log_line("[SingleInstance] 聚焦启动动画窗口失败: " + r.error());
  }
}

void setup_hook(ShellApp&) { register_toast_identity(); }

void window_close_requested(AppRuntime& runtime, ShellApp& app, std::string_view label) {
  if (label == "karaoke") {
    // Closing the singing window by any means pauses the player and tells the other windows. The
    // stage's own unload handler cannot do it here: once the window goes, calls from its page no
    // longer reach the native side. The pause goes through the player's command lane (this is the
    // GTK thread, which must not wait for the audio thread); doing it twice after the stage's own
    // "完成" is harmless.
    dispatch_command_json(*runtime.parts->state, "player_pause", "{}", [](CommandReply reply) {
      if (!reply) log_line("[PlayerCommand] 关闭演唱窗口时暂停失败: " + reply.error());
    });
    if (app.emit_event) app.emit_event("karaoke://closed", "null");
    return;
  }
  if (label != "main") return;
  for (const auto& other : app.window_labels()) {
    if (other == "main") continue;
    if (auto r = app.close_window(other); !r) log_line(fmt::format("[Shutdown] 关闭子窗 {} 失败: {}", other, r.error()));
  }
  exit_requested(runtime);
}

void window_destroyed(ShellApp& app, std::string_view label) {
  // Never leave a running player without a visible window: a splash that goes away before the
  // hand-over (closed by the user, or its page failed) brings `main` up.
  if (label != "splashscreen" || !app.window_exists("main")) return;
  if (app.window_is_visible("main").value_or(true)) return;
  log_line("[Startup] 启动动画窗口已关闭，显示主窗口");
  (void)app.show_window("main");
  (void)app.focus_window("main");
}

std::expected<void, std::string> shutdown_app(AppState& state) {
  // The one clean-up, safe to run more than once: the local conversion service first, then the
  // audio thread (which marks the rings and the timeline stopped before it lets them go).
  if (auto rvc = state.rvc_state->lock()) {
    stop_sidecar(**rvc);
  } else {
    log_line("[Shutdown] RVC 状态锁定失败: " + rvc.error());
  }
  if (auto stopped = stop_audio_thread(state.audio); !stopped) {
    log_line(fmt::format("[Shutdown] 音频线程停止失败: {}", stopped.error()));
  }
  log_line("[Shutdown] 清理完成");
  return {};
}

void exit_requested(AppRuntime& runtime) { (void)shutdown_app(*runtime.parts->state); }

std::expected<std::string, std::string> clipboard_read_text(ShellApp* app) {
  if (app == nullptr) return std::unexpected(std::string("读取剪贴板失败: 没有窗口"));
  return clipboard_read_text(*app);
}

std::expected<std::string, std::string> clipboard_read_text(ShellApp& app) {
  auto text = app.read_clipboard_text();
  if (!text) return std::unexpected("读取剪贴板失败: " + text.error());
  return text;
}

std::expected<void, std::string> show_plain_notification(const std::string& title, const std::string& body) {
  auto r = show_desktop_notification({.app_name = "Moravel", .desktop_entry = "com.nabric.musicplayer",
                                      .title = title, .body = body, .icon = std::nullopt, .sound = false},
                                     {});
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace moravel
