// Which of WebKitGTK's two ways of getting a page onto an X11 window this machine can afford.
//
// WebKit's default, the DMA-BUF renderer, hands each frame to the player as a GPU buffer. Without
// a GPU render node it still runs, on software GL, and then costs far more than the other path:
// measured under Xvfb, a core and a half while the karaoke stage plays against a quarter of one,
// and nearly twice the memory. So on X11, when no render node can be opened and the user has not
// chosen for themselves, the player turns the DMA-BUF renderer off before WebKit starts.
#pragma once

#include <string_view>

namespace moravel::shell {

struct RendererEnvironment {
  std::string_view gdk_backend = {};      // GDK_BACKEND
  std::string_view wayland_display = {};  // WAYLAND_DISPLAY
  std::string_view display = {};          // DISPLAY
  bool user_chose = false;                // one of WebKit's own renderer variables is set
  bool render_node = false;               // a /dev/dri/renderD* this process may open
};

// Whether this process may open a GPU render node (/dev/dri/renderD*).
bool render_node_available();

// Whether the DMA-BUF renderer is to be turned off.
bool prefer_shared_memory_renderer(const RendererEnvironment& environment);

// Reads the environment and /dev/dri, and turns the DMA-BUF renderer off when
// `prefer_shared_memory_renderer` says so. Call before any other thread starts (it sets an
// environment variable) and before GTK and WebKit start.
void choose_web_renderer();

}  // namespace moravel::shell
