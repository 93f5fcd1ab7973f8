/*
 * Reads the display variables, WebKit's renderer switches and /dev/dri, and from them decides
 * whether to set WEBKIT_DISABLE_DMABUF_RENDERER for this process. The device folder is looked at
 * only when the user set no switch and GDK is going to use X11. The decision is a function of a
 * RendererEnvironment alone, separate from the reading.
 */
#include "platform/shell/renderer.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace moravel::shell {

namespace {

// WebKit's own switches of its renderer: any one set is the user's choice.
constexpr const char* kWebKitRendererVariables[] = {"WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_FORCE_DMABUF_RENDERER",
                                                    "WEBKIT_DMABUF_RENDERER_FORCE_SHM",
                                                    "WEBKIT_DMABUF_RENDERER_DISABLE_GBM"};

// The view points into the process environment, so it holds only until that variable is changed.
std::string_view env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string_view(value) : std::string_view();
}

// GDK 3 takes the first backend of GDK_BACKEND it can open, and without one tries Wayland
// before X11.
bool on_x11(const RendererEnvironment& e) {
  // Without a comma, find gives npos and substr takes the whole value: "x11,wayland" and "x11"
  // both yield "x11".
  const std::string_view first = e.gdk_backend.substr(0, e.gdk_backend.find(','));
  if (first == "x11") return !e.display.empty();
  if (!first.empty() && first != "*") return false;
  return e.wayland_display.empty() && !e.display.empty();
}

}  // namespace

bool render_node_available() {
  std::error_code ec;
  // With an error code passed, a missing /dev/dri gives an empty range instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("renderD") && ::access(entry.path().c_str(), R_OK | W_OK) == 0) return true;
  }
  return false;
}

bool prefer_shared_memory_renderer(const RendererEnvironment& environment) {
  return !environment.user_chose && !environment.render_node && on_x11(environment);
}

void choose_web_renderer() {
  RendererEnvironment environment{
      .gdk_backend = env("GDK_BACKEND"),
      .wayland_display = env("WAYLAND_DISPLAY"),
      .display = env("DISPLAY"),
      .user_chose = std::ranges::any_of(kWebKitRendererVariables, [](const char* name) { return std::getenv(name) != nullptr; }),
  };
  if (environment.user_chose || !on_x11(environment)) return;  // nothing to look at
  environment.render_node = render_node_available();
  if (prefer_shared_memory_renderer(environment)) ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

}  // namespace moravel::shell
