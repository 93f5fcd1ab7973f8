// What the shell needs before it opens a window: the program's identity, the two windows of
// start-up, the labels that may use the shell's own operations, and the content security policy
// of every page. Nothing here changes at run time.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace moravel::shell {

inline constexpr std::string_view kProductName = "Moravel";
inline constexpr std::string_view kAppIdentifier = "com.nabric.musicplayer";
inline constexpr std::string_view kProgramName = "nabric_music_player";
inline constexpr std::string_view kAppVersion = MORAVEL_APP_VERSION;
// The interface's origin; it is also the origin of the shared local storage, so it never changes.
inline constexpr std::string_view kAppScheme = "moravel";
inline constexpr std::string_view kAppOrigin = "moravel://app";

using Size = std::pair<int, int>;

// A window as the shell creates it. Sizes are logical pixels.
struct WindowConfig {
  std::string label;
  std::string title{kProductName};
  std::string page = "index.html";  // path under the app origin
  int width = 800;
  int height = 600;
  std::optional<Size> min_size{};
  std::optional<Size> max_size{};
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  // The colour of the window and its web view until the page draws (a CSS colour): a window shown
  // before its page has drawn is in the page's own colours from its first frame.
  std::optional<std::string> background{};
  // Asked for hidden by a page, which shows it once its first render is done: the window appears
  // at once under a placeholder (its title on `background`, and a spinner when the wait goes on)
  // that gives way to the page when the page asks to be shown.
  bool placeholder = false;
  // A web process of the window's own. Every other window's page runs in one shared web process
  // (a page of its own there: its own script context, globals and stores).
  bool own_web_process = false;
};

// `main` (hidden, size locked to 1000 × 675) and `splashscreen` (520 × 320, centred, on top,
// out of the taskbar), in that order.
std::vector<WindowConfig> startup_windows();

// The windows whose page runs in a web process of its own (see WindowConfig::own_web_process): the
// splash, whose animation must not wait for the main window's boot beside it, and the karaoke
// stage, whose frame loop must not wait for another window's work.
bool label_has_own_web_process(std::string_view label);

// The labels whose pages may use the shell's own operations (windows, events, dialogs,
// notifications, process). Every page may call the program's commands.
bool label_has_shell_capability(std::string_view label);

// The cloud hosts a page may name, taken from the build's endpoint settings, the same the native
// HTTP client uses (the program fills them in at start-up).
struct CspHosts {
  std::string api_host;                      // the API's exact host
  std::string maker_domain;                  // the maker's domain: any HTTPS subdomain of it
  std::vector<std::string> storage_domains;  // the object-storage provider's domains; images from the first two
};

// The policy for one HTML document: script-src gets the document's inline-script hashes.
std::string content_security_policy(const std::vector<std::string_view>& script_hashes, const CspHosts& hosts);

}  // namespace moravel::shell
