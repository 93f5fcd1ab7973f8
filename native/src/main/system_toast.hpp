// System toasts: the interface's notifications shown by the desktop, with the program's identity
// (a desktop entry "com.nabric.musicplayer.desktop" naming the product and its icon). Activating
// a toast brings `main` forward and sends "system-toast://activated" to every window.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/shell_app.hpp"
#include "records/requests.hpp"

namespace moravel {

// The icon for toasts: the first existing candidate copied to
// $XDG_DATA_HOME/com.nabric.musicplayer/toast-icon.<ext> (kept when already current).
std::optional<std::filesystem::path> prepare_toast_icon();

// Writes the desktop entry into $XDG_DATA_HOME/applications; failures are printed.
void register_toast_identity();

// Shows the toast; "通知标题不能为空" for a blank title, "发送系统通知失败: …" when refused.
std::expected<void, std::string> system_toast_show(ShellApp& app, const SystemToastRequest& request);
std::expected<void, std::string> system_toast_show(ShellApp* app, const SystemToastRequest& request);

// Shows, restores and focuses `main`, ignoring every failure.
void focus_main_window(ShellApp& app);

}  // namespace moravel
