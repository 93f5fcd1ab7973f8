/*
 * Shows desktop notifications under the product's own name and icon. Each toast first refreshes
 * the desktop entry, whose icon comes from a cached copy of the first icon file found, and then
 * goes to the notification service with a callback. When the user activates it, that callback
 * brings the main window forward and emits an event carrying the request's identifiers as JSON.
 * Icon and desktop entry problems do not stop a toast; a blank title or a refusal by the service
 * does.
 */
#include "main/system_toast.hpp"

#include <cstdio>
#include <fstream>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/notifications.hpp"
#include "platform/paths.hpp"
#include "records/text.hpp"

#ifndef MORAVEL_NATIVE_SOURCE_DIR
#define MORAVEL_NATIVE_SOURCE_DIR ""
#endif

namespace moravel {

namespace fs = std::filesystem;

namespace {

constexpr const char* kIdentifier = "com.nabric.musicplayer";
constexpr const char* kProduct = "Moravel";

void log_line(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// The order is the priority, since `find_icon_source` takes the first regular file: the source
// tree first, then places relative to the executable.
std::vector<fs::path> icon_candidates() {
  std::vector<fs::path> out;
  const fs::path source = MORAVEL_NATIVE_SOURCE_DIR;
  // Joining onto an empty path would give paths relative to the working directory, so these are
  // added only when a source directory is set.
  if (!source.empty()) {
    out.push_back(source / "icons/icon.png");
    out.push_back(source / "icons/icon.ico");
    out.push_back(source / "../public/nabric-logo.png");
    out.push_back(source / "../public/nabric-logo.ico");
  }
  if (auto d = paths::executable_dir()) {
    for (const char* rel : {"icons/icon.png", "icons/icon.ico", "icon.png", "icon.ico", "nabric-logo.png",
                            "../../../icons/icon.png", "../../../icons/icon.ico", "../../../../public/nabric-logo.png",
                            "../../../../public/nabric-logo.ico", "../../icons/icon.ico"}) {
      out.push_back(*d / rel);
    }
  }
  return out;
}

std::optional<fs::path> find_icon_source() {
  for (const auto& candidate : icon_candidates()) {
    // With an error code, an unreadable candidate counts as absent and the search goes on instead
    // of throwing.
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) {
      // Resolves `..` and symbolic links; if that fails, the candidate is still usable as written.
      auto canonical = fs::canonical(candidate, ec);
      return ec ? candidate : canonical;
    }
  }
  return std::nullopt;
}

fs::path icon_folder() {
  return paths::local_data_dir().value_or(paths::temp_dir()) / kIdentifier;
}

// A desktop-entry Exec value: the path in double quotes, with ", `, $ and \ escaped (freedesktop Desktop Entry rules).
std::string quote_exec(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  // The value itself is a string: backslashes are escaped once more.
  std::string escaped;
  // Example: `/a$b` becomes `"/a\$b"` in the first pass and `"/a\\$b"` here. A single backslash in
  // the path ends up as four.
  for (char c : out) {
    if (c == '\\') escaped += "\\\\";
    else escaped += c;
  }
  return escaped;
}

}  // namespace

std::optional<fs::path> prepare_toast_icon() {
  auto source = find_icon_source();
  if (!source) return std::nullopt;
  std::error_code ec;
  fs::path folder = icon_folder();
  // The result is not checked here: if the folder is missing, the copy below fails and the source
  // path is used.
  fs::create_directories(folder, ec);
  std::string ext = source->extension().string();
  // A symbolic link may resolve to a file without an extension, even though the candidates all
  // have one.
  if (ext.size() <= 1) ext = ".png";
  fs::path copy = folder / ("toast-icon" + ext);
  std::error_code e1;
  std::error_code e2;
  auto source_size = fs::file_size(*source, e1);
  auto copy_size = fs::file_size(copy, e2);
  // A missing copy sets `e2` and so leads to copying. Equal sizes alone are not enough, as a
  // changed icon can have the same length, so the times are compared too: a source from 10:00
  // keeps a copy from 10:05, one from 10:10 replaces it.
  if (!e1 && !e2 && source_size == copy_size) {
    auto source_time = fs::last_write_time(*source, e1);
    auto copy_time = fs::last_write_time(copy, e2);
    if (!e1 && !e2 && source_time <= copy_time) return copy;
  }
  fs::copy_file(*source, copy, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    log_line(fmt::format("[SystemToast] 复制图标到缓存失败: {}，回退源路径", ec.message()));
    return source;
  }
  return copy;
}

void register_toast_identity() {
  auto data = paths::local_data_dir();
  if (!data) {
    log_line("[SystemToast] 无法创建桌面入口: 没有本地数据目录");
    return;
  }
  // A folder that cannot be created shows up below, when opening the temporary file fails.
  fs::path folder = *data / "applications";
  std::error_code ec;
  fs::create_directories(folder, ec);
  std::string entry = fmt::format("[Desktop Entry]\nType=Application\nName={}\n", kProduct);
  // The Exec and Icon lines are left out when their value is unknown; the entry is written all the
  // same.
  if (auto exe = paths::executable_path()) entry += fmt::format("Exec={}\n", quote_exec(exe->string()));
  if (auto icon = prepare_toast_icon()) entry += fmt::format("Icon={}\n", icon->string());
  entry += "Terminal=false\nNoDisplay=true\nStartupNotify=false\nX-GNOME-UsesNotifications=true\n";
  fs::path file = folder / fmt::format("{}.desktop", kIdentifier);
  // Written beside its target and then renamed over it, so a desktop reading the folder sees the
  // old entry or the new one, not half of one. The same folder keeps the rename within one file
  // system.
  fs::path temp = folder / fmt::format(".{}.desktop.tmp", kIdentifier);
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << entry;
    // A failed open or write leaves the stream in a failed state, so this one test after the flush
    // covers them too.
    if (!out.flush()) {
      log_line(fmt::format("[SystemToast] 无法创建桌面入口: {}", file.string()));
      return;
    }
  }
  fs::rename(temp, file, ec);
  if (ec) log_line(fmt::format("[SystemToast] 无法创建桌面入口: {}", ec.message()));
}

void focus_main_window(ShellApp& app) {
  if (!app.window_exists("main")) return;
  (void)app.show_window("main");
  // If the state cannot be read, the window is taken as not minimized.
  if (app.window_is_minimized("main").value_or(false)) (void)app.unminimize_window("main");
  (void)app.focus_window("main");
}

// Turns a missing application into an error; otherwise the reference overload does the work.
std::expected<void, std::string> system_toast_show(ShellApp* app, const SystemToastRequest& request) {
  if (app == nullptr) return std::unexpected(std::string("发送系统通知失败: 没有窗口"));
  return system_toast_show(*app, request);
}

std::expected<void, std::string> system_toast_show(ShellApp& app, const SystemToastRequest& request) {
  register_toast_identity();
  // Blank is Unicode white space: a title of ideographic spaces is as empty as one of spaces.
  std::string title(trim_unicode_whitespace(request.title));
  std::string body(trim_unicode_whitespace(request.body));
  if (title.empty()) return std::unexpected(std::string("通知标题不能为空"));
  // Normally finds the copy that `register_toast_identity` has just made or confirmed. Without an
  // icon the toast is still shown.
  auto icon = prepare_toast_icon();
  if (!icon) log_line("[SystemToast] 未找到产品图标，Toast 将无应用 logo");
  // Keys keep the order written here. Invalid UTF-8 in the request is replaced rather than making
  // `dump` throw.
  std::string payload = nlohmann::ordered_json{{"notificationId", request.notification_id},
                                               {"kind", request.kind},
                                               {"action", request.action}}
                            .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  // The callback may run long after this function has returned: it holds its own payload but only
  // a pointer to the application, which must therefore outlive the toast.
  ShellApp* shell = &app;
  auto shown = show_desktop_notification(
      {.app_name = kProduct, .desktop_entry = kIdentifier, .title = title, .body = body, .icon = icon,
       .sound = request.sound},
      [shell, payload] {
        focus_main_window(*shell);
        shell->emit_event("system-toast://activated", payload);
      });
  if (!shown) return std::unexpected("发送系统通知失败: " + shown.error());
  return {};
}

}  // namespace moravel
