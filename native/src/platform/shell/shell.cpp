/*
 * Runs the application's GTK and WebKit side: it serves the embedded interface over its own URI
 * scheme, opens and tracks windows, answers bridge messages from pages and sends events to them.
 * run_shell sets up the shared state and blocks in the GTK main loop until quit. State and windows
 * belong to that thread; functions meant for other threads post a task to it or wait for one. A
 * page's message passes through on_script_message and handle_message to a window action, a dialog
 * or a hook, and its answer returns through a one-shot reply that is posted back to the GTK
 * thread.
 */
#include "platform/shell/shell.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "platform/json_parse.hpp"
#include "platform/shell/shell_internal.hpp"

namespace moravel::shell {

namespace fs = std::filesystem;

namespace {

// One open window, owned by State::windows through a unique_ptr. Signal handlers, the spinner
// timer and the message handler hold its raw address, so it must stay in place until the GTK
// window's destroy signal, when remove_window erases it.
struct Window {
  std::string label;
  WindowConfig config;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  // The limits in force: they start as the configured ones and are changed by setMinSize and
  // setMaxSize. Empty means no limit.
  std::optional<Size> min_size;
  std::optional<Size> max_size;
  // The size last asked for, at creation or by setSize. A resize by the user is not written back
  // here.
  int width = 0;
  int height = 0;
  // A setSize not yet seen by a centring: the window manager applies a resize later, so until
  // then the window still reports its old size and `width`/`height` hold the one asked for.
  bool resize_pending = false;
  // Follows the iconified bit of the window-state events, see on_window_state.
  bool minimized = false;
  // Created hidden by a page and not yet shown by it: on screen under a placeholder (see
  // WindowConfig::placeholder).
  bool preparing = false;
  GtkWidget* placeholder = nullptr;
  GtkWidget* spinner = nullptr;
  // Source id of the pending spinner timeout, 0 when none is pending. It holds the window's
  // address, so end_preparing and remove_window cancel it.
  guint spinner_timer = 0;
  bool traced_feedback = false;
  // The start-up trace's marks (see startup_trace).
  bool traced_first_frame = false;
  bool traced_page_loaded = false;
  bool traced_page_drawn = false;
  bool traced_content_drawn = false;
  bool content_check_queued = false;
  // Time of the latest draw whose content is still to be checked; "content-drawn" is stamped with
  // it rather than with the time of the later check.
  timespec last_draw{};
};

// Everything below is touched on the GTK thread only.
struct State {
  ShellOptions options;
  ShellHooks hooks;
  WebKitWebContext* context = nullptr;
  std::vector<std::unique_ptr<Window>> windows;
  int exit_code = 0;
  bool restart = false;
  // Set by quit, so that a last window destroyed afterwards does not ask for the exit a second
  // time.
  bool quitting = false;
};

// Null until run_shell has opened the display and prepared the data directory; find_window treats
// null as having no windows.
State* g_state = nullptr;
// Written first thing in run_shell; call_on_gtk depends on it to choose between running a task at
// once and posting it.
std::thread::id g_gtk_thread;

void log_line(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

Window* find_window(std::string_view label) {
  if (g_state == nullptr) return nullptr;
  for (auto& w : g_state->windows) {
    if (w->label == label) return w.get();
  }
  return nullptr;
}

// Leading slashes are stripped, so "index.html" and "/index.html" give the same address under the
// origin.
std::string app_url(std::string_view page) {
  while (!page.empty() && page.front() == '/') page.remove_prefix(1);
  return fmt::format("{}/{}", kAppOrigin, page);
}

bool is_app_uri(std::string_view uri) {
  return uri == kAppOrigin || uri.starts_with(fmt::format("{}/", kAppOrigin));
}

std::string random_nonce() {
  unsigned char bytes[16];
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    // Never a fixed value: fall back to GLib's generator.
    for (auto& b : bytes) b = static_cast<unsigned char>(g_random_int_range(0, 256));
  }
  // 16 bytes encode to 24 base64 characters, the last two being "=". The GLib string is copied and
  // then freed.
  gchar* text = g_base64_encode(bytes, sizeof bytes);
  std::string nonce(text);
  g_free(text);
  return nonce;
}


// ---- the app scheme --------------------------------------------------------------------------

void finish_not_found(WebKitURISchemeRequest* request, const std::string& what) {
  // The request does not take over the error, so it is freed here. The "%s" keeps percent signs in
  // an address from being read as formatting.
  GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s", what.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Answers one request of the app scheme from the embedded table. A foreign address, an unknown
// path or a failed decompression ends in an error for the page; otherwise the file goes out with
// status 200, its type and its headers. The file is decompressed anew for each request.
void on_app_request(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri == nullptr || !is_app_uri(uri)) {
    finish_not_found(request, fmt::format("not an application address: {}", uri ? uri : ""));
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  const EmbeddedAsset* asset = find_asset(g_state->options.assets, path ? path : "/");
  if (asset == nullptr) {
    finish_not_found(request, fmt::format("no such file: {}", path ? path : ""));
    return;
  }
  auto body = decompress(*asset);
  if (!body) {
    finish_not_found(request, body.error());
    return;
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (asset->mime.starts_with("text/html")) {
    *body = replace_all(std::move(*body), kStyleNoncePlaceholder, random_nonce());
    // The policy is built from the hashes of this document's own inline scripts; other file types
    // go out without one.
    std::vector<std::string_view> hashes(asset->script_hashes.begin(), asset->script_hashes.end());
    soup_message_headers_append(headers, "Content-Security-Policy",
                                content_security_policy(hashes, g_state->options.csp_hosts).c_str());
  }
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  // Read before the body is moved from below, as the response needs the length.
  const auto length = static_cast<gint64>(body->size());
  // The bytes are handed over without another copy: the string moves to the heap, GBytes points
  // into it, and the free function deletes it when the last reference, by then the stream's, is
  // gone.
  auto* owned = new std::string(std::move(*body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, std::string(asset->mime).c_str());
  // The response takes over the headers, so only the response and the stream are released below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// ---- replies to the page -----------------------------------------------------------------------

// One pending answer to a page: the message's reply handle and its script context.
struct PendingReply {
  // Both members are references of their own, taken in make_reply and dropped in finish_reply, so
  // they stay usable after the signal handler has returned.
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

// Builds the text that the bridge script parses: a success of 42 becomes {"ok":42}, an empty
// success {"ok":null}, and a failure {"err":"message"}. The success text is pasted in unparsed, so
// it must already be valid JSON. Runs on the GTK thread and frees the pending record.
void finish_reply(PendingReply* pending, const CommandResult& result) {
  std::string text = result ? fmt::format("{{\"ok\":{}}}", result->empty() ? "null" : *result)
                            : dump_json(Json{{"err", result.error()}});
  JSCValue* value = jsc_value_new_string(pending->context, text.c_str());
  webkit_script_message_reply_return_value(pending->reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(pending->reply);
  g_object_unref(pending->context);
  delete pending;
}

// A reply callable once from any thread; answering happens on the GTK thread.
CommandReply make_reply(WebKitScriptMessageReply* reply, JSCContext* context) {
  // Only finish_reply frees this record, so whoever holds the reply must call it on each path,
  // failures included; otherwise the page's promise stays pending.
  auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                   JSC_CONTEXT(g_object_ref(context))};
  // Copies of the reply share this one atomic pointer: the first call takes the record out and
  // later calls find null.
  auto shared = std::make_shared<std::atomic<PendingReply*>>(pending);
  return [shared](CommandResult result) {
    PendingReply* p = shared->exchange(nullptr);
    if (p == nullptr) return;  // answered already
    // Posted even when already on the GTK thread, so the page is answered from a later turn of the
    // main loop and not from inside its message handler.
    post_to_gtk([p, result = std::move(result)] { finish_reply(p, result); });
  };
}

// Wraps a JSON value as a successful command result in text form.
CommandResult ok_json(const Json& value) { return dump_json(value); }

// ---- windows -------------------------------------------------------------------------------------

void apply_size_hints(Window& w) {
  // New hints replace the earlier ones as a whole, so both limits are worked out afresh from the
  // window's fields on each call. With neither limit the mask stays 0, which clears the hints.
  std::optional<Size> min = w.min_size;
  std::optional<Size> max = w.max_size;
  // A window that may not be resized keeps the size it was given, unless it has limits of its own.
  if (!w.config.resizable && !min && !max) {
    // Equal limits pin the size: a fixed 400 by 300 window gets 400 by 300 as both minimum and
    // maximum. setSize updates width and height before it calls this function, so the pin moves
    // with them.
    min = Size{w.width, w.height};
    max = Size{w.width, w.height};
  }
  GdkGeometry geometry{};
  int mask = 0;
  if (min) {
    geometry.min_width = min->first;
    geometry.min_height = min->second;
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (max) {
    geometry.max_width = max->first;
    geometry.max_height = max->second;
    mask |= GDK_HINT_MAX_SIZE;
  }
  gtk_window_set_geometry_hints(w.window, nullptr, &geometry, static_cast<GdkWindowHints>(mask));
}

void center_window(Window& w) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(w.window));
  // A window not yet realized has no GdkWindow and so no monitor of its own: the primary monitor
  // serves, then the first one. With no monitor at all the window is left where it is.
  GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window)
                                   : gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int width = w.width;
  int height = w.height;
  // Just after a setSize the asked size is used, once, and the flag is cleared. Otherwise a
  // realized window is measured, since the user may have resized it.
  if (w.resize_pending) {
    w.resize_pending = false;
  } else if (gtk_widget_get_realized(GTK_WIDGET(w.window))) {
    gtk_window_get_size(w.window, &width, &height);
  }
  // In a work area of 1920 by 1040 at 0,0 an 800 by 600 window goes to x = 1120 / 2 = 560 and y =
  // 440 / 2 = 220.
  gtk_window_move(w.window, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

// Ends a window's life from its destroy signal. The spinner timeout goes first, as it would
// otherwise fire with the address of a freed window. The label is copied before the erase frees
// its owner, and the Destroyed event follows the erase, so a hook that looks at the windows no
// longer finds this one.
void remove_window(Window* w) {
  if (w->spinner_timer != 0) g_source_remove(w->spinner_timer);
  auto& list = g_state->windows;
  std::string label = w->label;
  list.erase(std::remove_if(list.begin(), list.end(), [w](auto& p) { return p.get() == w; }), list.end());
  if (g_state->hooks.on_window_event) g_state->hooks.on_window_event(label, WindowEvent::Destroyed);
  // Closing the last window ends the program: the exit hook runs, then quit is posted with the
  // present exit code.
  if (list.empty() && !g_state->quitting) {
    if (g_state->hooks.on_exit_requested) g_state->hooks.on_exit_requested();
    quit(g_state->exit_code);
  }
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (g_state->hooks.on_window_event) g_state->hooks.on_window_event(w->label, WindowEvent::CloseRequested);
  return FALSE;  // never prevented: the window closes as asked
}

// The Window no longer exists when this returns, so nothing may use its address after the destroy
// signal.
void on_destroy(GtkWidget*, gpointer data) { remove_window(static_cast<Window*>(data)); }

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (g_state->hooks.on_window_event) g_state->hooks.on_window_event(w->label, WindowEvent::FocusGained);
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  static_cast<Window*>(data)->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return FALSE;
}

// Navigation stays inside the application: other addresses and new windows are refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string_view target = uri ? uri : "";
    // A missing address counts as an empty string and is refused like a foreign one. TRUE tells
    // WebKit that the decision was made here.
    if (!is_app_uri(target) && target != "about:blank") {
      log_line(fmt::format("[Shell] {}: 拒绝导航到 {}", w->label, target));
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  // Other decisions, such as those on responses, and navigation to allowed addresses are left to
  // WebKit's default handling.
  return FALSE;
}

GtkWidget* on_create_web_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;  // no browser context menu
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  log_line(fmt::format("[Shell] {}: 页面进程已退出 ({})，重新加载", w->label, static_cast<int>(reason)));
  // Loads the page the window was created with, not an address it may have reached since; the
  // script state of the old page is lost with its process.
  webkit_web_view_load_uri(view, app_url(w->config.page).c_str());
}

// A page's own window.close() goes through gtk_window_close, so the delete event and its
// CloseRequested hook run as they do for the title bar's button.
void on_view_close(WebKitWebView*, gpointer data) { gtk_window_close(static_cast<Window*>(data)->window); }

// ---- start-up trace ------------------------------------------------------------------------------

// With MORAVEL_STARTUP_TRACE set, each window's creation and show requests, first map and draws
// and its page's load are written to standard error as "[StartupTrace] <monotonic seconds>
// <label> <event>", for the start-up and window-opening benchmarks.
bool startup_trace_enabled() {
  // Read once, at the first call; a later change of the variable has no effect.
  static const bool enabled = std::getenv("MORAVEL_STARTUP_TRACE") != nullptr;
  return enabled;
}

timespec monotonic_now() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

void startup_trace(const Window& w, std::string_view event, timespec at = monotonic_now()) {
  // Nanoseconds are cut to microseconds and padded to six digits: 5 s and 1234567 ns print as
  // 5.001234.
  log_line(fmt::format("[StartupTrace] {}.{:06} {} {}", at.tv_sec, at.tv_nsec / 1000, w.label, event));
}

// Whether the window on screen holds more than one colour: the page's content, not the bare
// ground of a view whose page has not painted yet. Read back from the X server (trace only).
bool window_shows_content(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk == nullptr || !gdk_window_is_viewable(gdk)) return false;
  GdkPixbuf* pixels = gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk));
  if (pixels == nullptr) return false;
  const int stride = gdk_pixbuf_get_rowstride(pixels);
  const int channels = gdk_pixbuf_get_n_channels(pixels);
  const int width = gdk_pixbuf_get_width(pixels);
  const int height = gdk_pixbuf_get_height(pixels);
  const guchar* data = gdk_pixbuf_read_pixels(pixels);
  bool varied = false;
  // Looks at every second pixel of every second row and stops at the first that differs from the
  // top-left one. Three bytes are compared, the colour without a possible alpha channel, while the
  // step between pixels uses the real channel count.
  for (int y = 0; y < height && !varied; y += 2) {
    const guchar* row = data + static_cast<ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; x += 2) {
      if (std::memcmp(row + x * channels, data, 3) != 0) {
        varied = true;
        break;
      }
    }
  }
  g_object_unref(pixels);
  return varied;
}

// "content-drawn": the first draw after which the window shows content, stamped with the draw.
gboolean check_content_drawn(gpointer data) {
  // The label travels here instead of the window's address: the window may be closed before this
  // idle call runs, and then the lookup finds nothing. The string is freed on both paths.
  auto* label = static_cast<std::string*>(data);
  if (Window* w = find_window(*label)) {
    // Cleared before the check, so that if no content is found yet, the next draw can queue
    // another one.
    w->content_check_queued = false;
    if (!w->traced_content_drawn && window_shows_content(w->window)) {
      w->traced_content_drawn = true;
      startup_trace(*w, "content-drawn", w->last_draw);
    }
  }
  delete label;
  return G_SOURCE_REMOVE;
}

// Connected before the page is loaded and the window shown, so the first events are not missed.
// The marks are written once per window, except "mapped", which repeats each time the window is
// mapped.
void trace_window(Window* w) {
  g_signal_connect(w->window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     startup_trace(*static_cast<Window*>(data), "mapped");
                     return FALSE;
                   }),
                   w);
  // The first draw of the window, and the first draw of its web view after its page has loaded.
  g_signal_connect_after(w->window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) -> gboolean {
                           auto* win = static_cast<Window*>(data);
                           // exchange returns the old flag while setting it, so the mark is
                           // written at the first draw only.
                           if (!std::exchange(win->traced_first_frame, true)) startup_trace(*win, "first-frame");
                           if (win->placeholder != nullptr && !std::exchange(win->traced_feedback, true)) {
                             startup_trace(*win, "feedback");
                           }
                           // Content under a placeholder is not looked for. Later draws move
                           // last_draw forward, but at most one check is queued at a time; its low
                           // priority lets drawing and input go first.
                           if (!win->traced_content_drawn && !win->preparing) {
                             win->last_draw = monotonic_now();
                             if (!std::exchange(win->content_check_queued, true)) {
                               g_idle_add_full(G_PRIORITY_LOW, check_content_drawn, new std::string(win->label), nullptr);
                             }
                           }
                           return FALSE;
                         }),
                         w);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto* win = static_cast<Window*>(data);
                     // A reload finishes as well, but only the first finished load is traced.
                     if (event != WEBKIT_LOAD_FINISHED || std::exchange(win->traced_page_loaded, true)) return;
                     startup_trace(*win, "page-loaded");
                   }),
                   w);
  // While a placeholder is up, skip_draw_while_preparing ends this signal early by returning TRUE,
  // so "page-drawn" marks a draw that really took place.
  g_signal_connect_after(w->view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) -> gboolean {
                           auto* win = static_cast<Window*>(data);
                           if (win->traced_page_loaded && !std::exchange(win->traced_page_drawn, true)) {
                             startup_trace(*win, "page-drawn");
                           }
                           return FALSE;
                         }),
                         w);
}

// The window and its web view in the page's ground colour until the page draws.
void apply_background(Window& w, const std::string& colour) {
  GdkRGBA rgba;
  // Text that GDK cannot parse as a colour changes neither the view nor the window. The CSS rule
  // below takes the text as it stands, so the parse must come first.
  if (!gdk_rgba_parse(&rgba, colour.c_str())) return;
  webkit_web_view_set_background_color(w.view, &rgba);
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule = fmt::format("window {{ background-color: {}; }}", colour);
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(w.window)), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The style context holds its own reference to the provider from here on.
  g_object_unref(css);
}

// ---- the placeholder of a window being prepared ---------------------------------------------------

// A window whose page is quick is revealed before its placeholder's spinner turns up.
constexpr guint kSpinnerDelayMs = 400;

// The window's title on its ground, and a spinner that appears only if the wait goes on.
GtkWidget* make_placeholder(const WindowConfig& config, GtkWidget** spinner) {
  GdkRGBA ground{};
  // An absent or unreadable background falls back to the built-in ground, so the luminance below
  // is computed from a real colour.
  if (!config.background || !gdk_rgba_parse(&ground, config.background->c_str())) gdk_rgba_parse(&ground, "#061612");
  // Text in whichever of dark or light reads on the ground.
  const double luminance = 0.2126 * ground.red + 0.7152 * ground.green + 0.0722 * ground.blue;
  gchar* ground_text = gdk_rgba_to_string(&ground);
  const std::string css = fmt::format(".moravel-placeholder {{ background-color: {}; color: {}; }}", ground_text,
                                      luminance > 0.5 ? "rgba(0,0,0,0.62)" : "rgba(255,255,255,0.72)");
  g_free(ground_text);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* middle = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
  gtk_widget_set_valign(middle, GTK_ALIGN_CENTER);
  gtk_widget_set_vexpand(middle, TRUE);
  *spinner = gtk_spinner_new();
  gtk_widget_set_size_request(*spinner, 22, 22);
  // Keeps gtk_widget_show_all below from showing the spinner; start_spinner shows it by name when
  // the delay is over.
  gtk_widget_set_no_show_all(*spinner, TRUE);
  GtkWidget* title = gtk_label_new(config.title.c_str());
  // A provider added to a widget's style context affects that widget alone and not its children,
  // so each one gets it.
  for (GtkWidget* widget : {box, *spinner, title}) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  gtk_style_context_add_class(gtk_widget_get_style_context(box), "moravel-placeholder");
  g_object_unref(provider);
  gtk_box_pack_start(GTK_BOX(middle), *spinner, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(middle), title, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), middle, TRUE, TRUE, 0);
  gtk_widget_show_all(box);
  return box;
}

// While the placeholder covers the web view, the view is not drawn: nothing of it would be seen,
// and WebKit's draw of a view whose new page has not produced its first frame yet blocks this
// thread waiting for the web process, 250 or 500 ms at a time. Every file the page loads is
// served on this thread, so those waits added up to 1-3 s before a sub-window could show itself,
// and froze every other window meanwhile. The page still renders and gets its animation frames.
gboolean skip_draw_while_preparing(GtkWidget*, cairo_t*, gpointer data) {
  // TRUE ends the draw signal before the view's own drawing handler runs; once `preparing` is
  // false, drawing goes on as usual.
  return static_cast<Window*>(data)->preparing ? TRUE : FALSE;
}

gboolean start_spinner(gpointer data) {
  auto* w = static_cast<Window*>(data);
  // This source ends with the return below, so its id is cleared first; end_preparing and
  // remove_window would otherwise remove a source that is already gone.
  w->spinner_timer = 0;
  if (w->spinner != nullptr) {
    gtk_widget_show(w->spinner);
    gtk_spinner_start(GTK_SPINNER(w->spinner));
  }
  return G_SOURCE_REMOVE;
}

// The page asked to be shown: its window appears, or its placeholder gives way to it.
void end_preparing(Window& w) {
  // A window that is not being prepared is left alone, so a page may ask to be shown repeatedly.
  if (!w.preparing) return;
  // The flag falls before the placeholder goes, so the draw that uncovers the view is no longer
  // skipped.
  w.preparing = false;
  if (w.spinner_timer != 0) g_source_remove(std::exchange(w.spinner_timer, 0));
  // The spinner is a child of the placeholder and is destroyed with it on the next line.
  w.spinner = nullptr;
  gtk_widget_destroy(std::exchange(w.placeholder, nullptr));
}

void handle_message(Window* w, const Json& message, CommandReply reply);

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* w = static_cast<Window*>(data);
  // Made before any check, so that each way out below can answer the page. Returning TRUE tells
  // WebKit that the reply is taken care of, now or later.
  CommandReply answer = make_reply(reply, jsc_value_get_context(value));
  // Only the application's own pages may reach the native side.
  const char* page = webkit_web_view_get_uri(w->view);
  // The view's current address is looked at for each message, as the view may have moved on since
  // it was created. Without an address the call is refused.
  if (page == nullptr || !is_app_uri(page)) {
    log_line(fmt::format("[Shell] {}: 拒绝来自 {} 的调用", w->label, page ? page : ""));
    answer(std::unexpected(std::string("调用来源不受信任")));
    return TRUE;
  }
  // The bridge script posts JSON as text. Other values are turned away here because
  // jsc_value_to_string would convert them to a string as well.
  if (!jsc_value_is_string(value)) {
    answer(std::unexpected(std::string("invalid bridge message")));
    return TRUE;
  }
  gchar* text = jsc_value_to_string(value);
  // Read with the strict parser before anything walks the value: nesting deeper than the command
  // router accepts in `args` (one level more for the message around them) is refused here, as
  // the library's own reader, writer and comparisons recurse.
  auto parsed = parse_json(text, {.duplicates = DuplicateKeys::LastWins, .max_depth = kMaxJsonDepth + 1});
  g_free(text);
  if (!parsed) {
    answer(std::unexpected(fmt::format("invalid bridge message: {}", parsed.error())));
    return TRUE;
  }
  const Json& message = *parsed;
  // Past this point handle_message may read `op` as a string without checking it again.
  if (!message.is_object() || !message.contains("op") || !message["op"].is_string()) {
    answer(std::unexpected(std::string("invalid bridge message")));
    return TRUE;
  }
  // The parsed message lives only until this handler returns, so an operation that answers later
  // must copy what it needs from it.
  handle_message(w, message, std::move(answer));
  return TRUE;
}

void apply_webview_settings(WebKitWebView* view) {
  // Turns off what belongs to a browser rather than an application: the inspector, history swipes
  // and windows opened by script.
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_zoom_text_only(settings, FALSE);
  webkit_web_view_set_zoom_level(view, 1.0);
}

// A view in the shared web process (none before the first such window exists).
WebKitWebView* shared_process_view() {
  for (auto& w : g_state->windows) {
    // A closed window has left the list in remove_window, so whatever is found here is still a
    // live view.
    if (!w->config.own_web_process) return w->view;
  }
  return nullptr;
}

// Builds a window in order: label checks, web view, GTK window, signals, list entry, page load,
// showing. Nothing is created before both label checks have passed. It must run on the GTK thread
// with g_state set. Success means that the window exists, not that its page has loaded.
std::expected<void, std::string> create_window_here(const WindowConfig& config) {
  // A label is 1 to 64 bytes of ASCII letters, digits and the characters - _ / and :. It is the
  // key for find_window and also becomes the window's role.
  if (config.label.empty() || config.label.size() > 64 ||
      !std::all_of(config.label.begin(), config.label.end(), [](char c) {
        return g_ascii_isalnum(c) || c == '-' || c == '_' || c == '/' || c == ':';
      })) {
    return std::unexpected(fmt::format("invalid window label: {}", config.label));
  }
  if (find_window(config.label) != nullptr) {
    return std::unexpected(fmt::format("a window labelled {} already exists", config.label));
  }
  // Moving the unique_ptr into the list later does not move the Window, so the handlers below can
  // already be given its address.
  auto owned = std::make_unique<Window>();
  Window* w = owned.get();
  w->label = config.label;
  // Traced before any WebKit or GTK object is made, so their cost falls after the mark. The line
  // needs only the label, which is set just above.
  if (startup_trace_enabled()) startup_trace(*w, "create-requested");
  w->config = config;
  w->width = config.width;
  w->height = config.height;
  w->min_size = config.min_size;
  w->max_size = config.max_size;

  // Each window needs a content manager of its own: the start script carries the window's label,
  // and the message handler carries its address. The script goes into the top frame only, so a
  // frame inside the page gets no bridge object from it.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(
      bridge_script(config.label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "moravel", nullptr);
  // The window is bound here as handler data, so the caller of a message is known from its view
  // and not from what the message says.
  g_signal_connect(content, "script-message-with-reply-received::moravel", G_CALLBACK(on_script_message), w);

  // A related view shares its web process: the page still gets its own script context, and its
  // own page-start script and message handler through its own content manager.
  // (A related view takes its web context and automation from the view it is related to; WebKit
  // refuses both properties beside it.)
  WebKitWebView* related = config.own_web_process ? nullptr : shared_process_view();
  w->view = WEBKIT_WEB_VIEW(
      related != nullptr
          ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", content, nullptr)
          : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", g_state->context, "user-content-manager", content,
                         "is-controlled-by-automation", g_state->options.automation ? TRUE : FALSE, nullptr));
  // The view keeps its own reference to the manager.
  g_object_unref(content);
  apply_webview_settings(w->view);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w);
  g_signal_connect(w->view, "create", G_CALLBACK(on_create_web_view), w);
  g_signal_connect(w->view, "context-menu", G_CALLBACK(on_context_menu), w);
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), w);
  g_signal_connect(w->view, "close", G_CALLBACK(on_view_close), w);
  connect_script_dialogs(w->view);

  w->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(w->window, config.title.c_str());
  gtk_window_set_role(w->window, config.label.c_str());
  gtk_window_set_decorated(w->window, config.decorations);
  gtk_window_set_deletable(w->window, config.closable);
  gtk_window_set_keep_above(w->window, config.always_on_top);
  gtk_window_set_skip_taskbar_hint(w->window, config.skip_taskbar);
  gtk_window_set_skip_pager_hint(w->window, config.skip_taskbar);
  gtk_window_set_focus_on_map(w->window, config.focus);
  gtk_window_set_default_size(w->window, config.width, config.height);
  if (config.center) gtk_window_set_position(w->window, GTK_WIN_POS_CENTER_ALWAYS);
  // Comes after width and height are set, since a window that may not be resized takes its fixed
  // limits from them.
  apply_size_hints(*w);
  if (config.placeholder) {
    // The web view under its placeholder. The page is on screen to WebKit meanwhile: it gets its
    // animation frames and renders, so it is whole when the placeholder goes; the view itself is
    // drawn only from then on (skip_draw_while_preparing).
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(w->view));
    w->placeholder = make_placeholder(config, &w->spinner);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), w->placeholder);
    gtk_container_add(GTK_CONTAINER(w->window), overlay);
    gtk_widget_show(overlay);
    w->preparing = true;
    g_signal_connect(w->view, "draw", G_CALLBACK(skip_draw_while_preparing), w);
    w->spinner_timer = g_timeout_add(kSpinnerDelayMs, start_spinner, w);
  } else {
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  }
  // Showing a GTK window does not show its children, so the view is shown by itself, even if the
  // window stays hidden for now.
  gtk_widget_show(GTK_WIDGET(w->view));
  g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), w);
  g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), w);
  g_signal_connect(w->window, "focus-in-event", G_CALLBACK(on_focus_in), w);
  g_signal_connect(w->window, "window-state-event", G_CALLBACK(on_window_state), w);
  if (config.background) apply_background(*w, *config.background);
  if (startup_trace_enabled()) trace_window(w);
  // The list owns the window from here, before the showing below can lead to focus events, whose
  // hooks may look it up by label.
  g_state->windows.push_back(std::move(owned));

  webkit_web_view_load_uri(w->view, app_url(config.page).c_str());
  // A window with a placeholder goes on screen at once even though it is configured as not
  // visible. Presenting also asks for the focus, which a plain show does not.
  if (config.visible || config.placeholder) {
    if (config.focus) gtk_window_present(w->window);
    else gtk_widget_show(GTK_WIDGET(w->window));
  }
  // CENTER_ALWAYS served up to the first show. Left in place, it would pull a window that the user
  // has moved back to the middle at each change of size.
  if (config.center) gtk_window_set_position(w->window, GTK_WIN_POS_CENTER);
  return {};
}

// ---- messages from pages -------------------------------------------------------------------------

std::optional<Size> size_arg(const Json& message, const char* key) {
  // Reads a pair of numbers, rounded to the nearest whole: [800, 599.6] gives 800 and 600. A
  // missing key, another shape or a non-number gives nullopt.
  auto it = message.find(key);
  if (it == message.end() || !it->is_array() || it->size() != 2 || !(*it)[0].is_number() ||
      !(*it)[1].is_number()) {
    return std::nullopt;
  }
  double a = (*it)[0].get<double>();
  double b = (*it)[1].get<double>();
  // Checked before the casts, since converting a double beyond the range of int is undefined. The
  // comparison is written so that a NaN fails it too.
  if (!(a >= 0 && a < 100000 && b >= 0 && b < 100000)) return std::nullopt;
  return Size{static_cast<int>(a + 0.5), static_cast<int>(b + 0.5)};
}

// Reads an optional field without throwing on its type: a missing, null or wrongly typed value
// gives the fallback. The branch is picked at compile time from T, strings being what is left
// after bool and int. Numbers are rounded for int, so 799.6 becomes 800.
template <typename T>
T option(const Json& options, const char* key, T fallback) {
  auto it = options.find(key);
  if (it == options.end() || it->is_null()) return fallback;
  if constexpr (std::is_same_v<T, bool>) {
    return it->is_boolean() ? it->get<bool>() : fallback;
  } else if constexpr (std::is_same_v<T, int>) {
    return it->is_number() ? static_cast<int>(it->get<double>() + 0.5) : fallback;
  } else {
    return it->is_string() ? it->get<std::string>() : fallback;
  }
}

std::expected<WindowConfig, std::string> window_config_from(const std::string& label, const Json& o) {
  WindowConfig c;
  c.label = label;
  c.title = option<std::string>(o, "title", std::string(kProductName));
  c.page = option<std::string>(o, "url", "index.html");
  // A full application address is first cut down to the part after the origin, so pages may pass
  // either form.
  if (c.page.starts_with(kAppOrigin)) c.page = c.page.substr(kAppOrigin.size());
  // What is left may hold no colon and may not begin with two slashes, which rules out other
  // schemes and hosts. A colon in a query counts as well: "index.html?t=1:2" is refused.
  if (c.page.find("://") != std::string::npos || c.page.starts_with("//") || c.page.find(':') != std::string::npos) {
    return std::unexpected(fmt::format("windows only show application pages: {}", c.page));
  }
  // Sizes out of range are pulled in, not refused: a width of 0 becomes 1 and one of 50000 becomes
  // 20000.
  c.width = std::clamp(option<int>(o, "width", 800), 1, 20000);
  c.height = std::clamp(option<int>(o, "height", 600), 1, 20000);
  // One side is enough to set a limit: minWidth 400 alone gives a minimum of 400 by 0, and
  // maxWidth 900 alone a maximum of 900 by 20000.
  if (o.contains("minWidth") || o.contains("minHeight")) {
    c.min_size = Size{option<int>(o, "minWidth", 0), option<int>(o, "minHeight", 0)};
  }
  if (o.contains("maxWidth") || o.contains("maxHeight")) {
    c.max_size = Size{option<int>(o, "maxWidth", 20000), option<int>(o, "maxHeight", 20000)};
  }
  c.center = option<bool>(o, "center", false);
  c.resizable = option<bool>(o, "resizable", true);
  c.maximizable = option<bool>(o, "maximizable", true);
  c.minimizable = option<bool>(o, "minimizable", true);
  c.closable = option<bool>(o, "closable", true);
  c.decorations = option<bool>(o, "decorations", true);
  c.always_on_top = option<bool>(o, "alwaysOnTop", false);
  c.skip_taskbar = option<bool>(o, "skipTaskbar", false);
  c.visible = option<bool>(o, "visible", true);
  // Hence create_window_here puts this window on screen at once, and isVisible answers false until
  // show is called.
  c.placeholder = !c.visible;
  c.own_web_process = label_has_own_web_process(label);
  if (auto ground = option<std::string>(o, "background", ""); !ground.empty()) c.background = ground;
  c.focus = option<bool>(o, "focus", true);
  return c;
}

Json size_json(int width, int height) { return Json{{"width", width}, {"height", height}}; }

// Carries out one window operation for a page. `label` names the target and defaults to the
// caller, so a window can act on another one. "create" and "exists" are handled before the
// lookup's failure counts, as they make sense without a window. Queries return their own JSON; the
// other actions fall through to the null at the end.
CommandResult window_action(Window* caller, const Json& message) {
  const std::string action = message.value("action", "");
  const std::string label = message.value("label", caller->label);
  if (action == "create") {
    // A named object makes both arms of the choice below references to existing values, so the
    // options are passed without a copy.
    static const Json empty = Json::object();
    auto config = window_config_from(label, message.contains("options") && message["options"].is_object()
                                                ? message["options"]
                                                : empty);
    if (!config) return std::unexpected(config.error());
    auto created = create_window_here(*config);
    if (!created) return std::unexpected(created.error());
    return ok_json(nullptr);
  }
  Window* w = find_window(label);
  if (action == "exists") return ok_json(w != nullptr);
  if (w == nullptr) return std::unexpected(fmt::format("window not found: {}", label));
  GtkWindow* gw = w->window;
  if (action == "show") {
    // Marked only when the call will change something; a repeat on a window already shown writes
    // no line.
    if (startup_trace_enabled() && (w->preparing || !gtk_widget_get_visible(GTK_WIDGET(gw)))) {
      startup_trace(*w, "show-requested");
    }
    // For a window under a placeholder this call does the work and the show after it finds the
    // window visible; for a hidden window without one it is the other way round.
    end_preparing(*w);
    gtk_widget_show(GTK_WIDGET(gw));
  } else if (action == "setFocus") {
    gtk_window_present(gw);
  } else if (action == "minimize") {
    gtk_window_iconify(gw);
  } else if (action == "unminimize") {
    gtk_window_deiconify(gw);
  } else if (action == "close") {
    // GTK sends the delete event later, from the main loop, so `w` stays valid for the rest of
    // this call even when a page closes its own window.
    gtk_window_close(gw);
  } else if (action == "center") {
    center_window(*w);
  } else if (action == "setSize") {
    auto size = size_arg(message, "size");
    if (!size) return std::unexpected(std::string("setSize: invalid size"));
    // Size and flag are stored before the hints are applied: a fixed-size window derives its
    // limits from them, and under the old limits the resize would be held to the old size. The
    // flag lets a centring right after this use the new size.
    w->width = size->first;
    w->height = size->second;
    w->resize_pending = true;
    apply_size_hints(*w);
    gtk_window_resize(gw, size->first, size->second);
  } else if (action == "setMinSize" || action == "setMaxSize") {
    std::optional<Size> size;
    // An explicit null leaves `size` empty and so clears the limit, while a missing or malformed
    // size is an error.
    if (!message.contains("size") || !message["size"].is_null()) {
      size = size_arg(message, "size");
      if (!size) return std::unexpected(fmt::format("{}: invalid size", action));
    }
    (action == "setMinSize" ? w->min_size : w->max_size) = size;
    apply_size_hints(*w);
  } else if (action == "setPosition") {
    auto position = size_arg(message, "position");
    if (!position) return std::unexpected(std::string("setPosition: invalid position"));
    gtk_window_move(gw, position->first, position->second);
  } else if (action == "startDragging") {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(gw));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0;
    int y = 0;
    // The page's message brings no GDK event with it, so the drag starts from the pointer's
    // present place on the screen, with button 1.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(gw, 1, x, y, GDK_CURRENT_TIME);
  } else if (action == "toggleMaximize") {
    // `maximizable` bars only the way up; a window that is maximized can be restored in any case.
    if (gtk_window_is_maximized(gw)) gtk_window_unmaximize(gw);
    else if (w->config.maximizable) gtk_window_maximize(gw);
  } else if (action == "isVisible") {
    // A window behind its placeholder has not been shown yet.
    return ok_json(gtk_widget_get_visible(GTK_WIDGET(gw)) && !w->preparing);
  } else if (action == "isMinimized") {
    return ok_json(w->minimized);
  } else if (action == "isMaximized") {
    return ok_json(static_cast<bool>(gtk_window_is_maximized(gw)));
  } else if (action == "isFocused") {
    return ok_json(static_cast<bool>(gtk_window_is_active(gw)));
  } else if (action == "innerSize") {
    // The page's area is the view's allocation. GTK sizes are in logical pixels, and scaleFactor
    // gives the ratio to device pixels.
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(w->view), &a);
    return ok_json(size_json(a.width, a.height));
  } else if (action == "outerSize") {
    int width = 0;
    int height = 0;
    gtk_window_get_size(gw, &width, &height);
    return ok_json(size_json(width, height));
  } else if (action == "position") {
    int x = 0;
    int y = 0;
    gtk_window_get_position(gw, &x, &y);
    return ok_json(Json{{"x", x}, {"y", y}});
  } else if (action == "scaleFactor") {
    return ok_json(gtk_widget_get_scale_factor(GTK_WIDGET(gw)));
  } else if (action == "title") {
    return ok_json(std::string(gtk_window_get_title(gw) ? gtk_window_get_title(gw) : ""));
  } else {
    return std::unexpected(fmt::format("unknown window operation: {}", action));
  }
  return ok_json(nullptr);
}

// Dispatches a checked message by its `op`. `invoke` is open to each window, and the capability
// check after it guards what follows, so an operation placed above that check would be open to all
// labels. Each path answers the reply itself or hands it on.
void handle_message(Window* w, const Json& message, CommandReply reply) {
  const std::string op = message["op"].get<std::string>();
  if (op == "invoke") {
    if (!message.contains("cmd") || !message["cmd"].is_string()) {
      reply(std::unexpected(std::string("invalid bridge message")));
      return;
    }
    const Json& args = message.contains("args") ? message["args"] : Json::object();
    if (!g_state->hooks.on_command) {
      reply(std::unexpected(fmt::format("Command {} not found", message["cmd"].get<std::string>())));
      return;
    }
    // The arguments go over as JSON text and the reply is moved along, so the hook may answer
    // later and from another thread.
    g_state->hooks.on_command(message["cmd"].get<std::string>(), dump_json(args), w->label, std::move(reply));
    return;
  }
  if (!label_has_shell_capability(w->label)) {
    reply(std::unexpected(fmt::format("window {} may not use {}", w->label, op)));
    return;
  }
  if (op == "emit") {
    if (!message.contains("event") || !message["event"].is_string()) {
      reply(std::unexpected(std::string("emit: event name required")));
      return;
    }
    // emit_event only queues the script, so the null answer means that the event is on its way,
    // not that a handler has run. A missing payload is sent as null.
    emit_event(message["event"].get<std::string>(),
               dump_json(message.contains("payload") ? message["payload"] : Json()));
    reply(std::string("null"));
  } else if (op == "window") {
    reply(window_action(w, message));
  } else if (op == "dialog") {
    // The answer comes when the user responds, after this function has returned, so the reply is
    // moved into the dialog's own record.
    run_file_dialog(w->window, message, std::move(reply));
  } else if (op == "notify") {
    if (!g_state->hooks.on_notify) {
      reply(std::unexpected(std::string("notifications are not available")));
      return;
    }
    auto sent = g_state->hooks.on_notify(message.value("title", ""), message.value("body", ""));
    reply(sent ? CommandResult(std::string("null")) : CommandResult(std::unexpected(sent.error())));
  } else if (op == "updater") {
    if (!g_state->hooks.on_updater) {
      reply(std::unexpected(std::string("updater is not available")));
      return;
    }
    g_state->hooks.on_updater(w->label, message.value("action", ""),
                              dump_json(message.contains("args") ? message["args"] : Json::object()), std::move(reply));
  } else if (op == "process") {
    const std::string action = message.value("action", "");
    if (action == "exit") {
      // A missing, fractional or non-numeric code counts as 0.
      int code = message.contains("code") && message["code"].is_number_integer() ? message["code"].get<int>() : 0;
      // The answer is posted before quit posts its own task, and tasks of equal priority run in
      // the order they were posted, so the page gets its reply before the main loop ends.
      reply(std::string("null"));
      if (g_state->hooks.on_exit_requested) g_state->hooks.on_exit_requested();
      quit(code);
    } else if (action == "restart") {
      reply(std::string("null"));
      if (g_state->hooks.on_exit_requested) g_state->hooks.on_exit_requested();
      // run_shell returns this flag to its caller together with exit code 0; no new process is
      // started here.
      g_state->restart = true;
      quit(0);
    } else {
      reply(std::unexpected(fmt::format("unknown process operation: {}", action)));
    }
  } else {
    reply(std::unexpected(fmt::format("unknown bridge operation: {}", op)));
  }
}

// ---- automation ----------------------------------------------------------------------------------

// A WebDriver session drives the existing windows: its first browsing context is `main`.
WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer) {
  Window* w = find_window("main");
  // Without `main` the oldest window still open serves instead; with no window the session gets
  // null.
  if (w == nullptr && !g_state->windows.empty()) w = g_state->windows.front().get();
  return w ? w->view : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(kProgramName).c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), nullptr);
}

// Together with drop_task this makes up the life of a posted task: run_task calls it once, and
// GLib calls drop_task when the source is gone, also if it never ran.
gboolean run_task(gpointer data) {
  auto* task = static_cast<std::function<void()>*>(data);
  (*task)();
  return G_SOURCE_REMOVE;
}

void drop_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

bool on_gtk_thread() { return std::this_thread::get_id() == g_gtk_thread; }

// Queues a task for the GTK thread and returns at once; it may be called from any thread. Tasks
// run in the order they were posted, which a reply followed by quit depends on. By the time a task
// runs, a window may have closed, so a task should look it up by label and not keep its address.
void post_to_gtk(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)), drop_task);
}

// Runs a task on the GTK thread and waits until it has finished. On that thread itself the task
// runs directly, because waiting would block the very loop that has to run it. Other threads need
// the main loop to be running, and must not hold a lock that the GTK thread may want meanwhile.
void call_on_gtk(const std::function<void()>& task) {
  if (on_gtk_thread()) {
    task();
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  // Capturing by reference works because this function does not go on past the wait until the task
  // has run.
  post_to_gtk([&] {
    task();
    done.set_value();
  });
  finished.wait();
}

// Posted even from the GTK thread, so that tasks already queued run first. The exit code and the
// flag are stored before the loop stops, because run_shell reads the code once gtk_main returns.
void quit(int code) {
  post_to_gtk([code] {
    if (g_state == nullptr) return;
    g_state->exit_code = code;
    g_state->quitting = true;
    gtk_main_quit();
  });
}

// The labels come in the order of creation and are copied on the GTK thread, which alone changes
// the list.
std::vector<std::string> window_labels() {
  std::vector<std::string> labels;
  call_on_gtk([&] {
    if (g_state == nullptr) return;
    for (auto& w : g_state->windows) labels.push_back(w->label);
  });
  return labels;
}

bool window_exists(std::string_view label) {
  bool exists = false;
  call_on_gtk([&] { exists = find_window(label) != nullptr; });
  return exists;
}

// May be called from any thread while the main loop runs; it waits until the window has been made
// or refused.
std::expected<void, std::string> create_window(const WindowConfig& config) {
  std::expected<void, std::string> result;
  call_on_gtk([&] { result = create_window_here(config); });
  return result;
}

namespace {

// Runs `op` on the window with `label` on the GTK thread.
template <typename T>
std::expected<T, std::string> with_window(std::string_view label, const std::function<T(Window&)>& op) {
  // The error is the starting value and stays unless the window is found. Lookup and operation run
  // in one task, so the window cannot be removed between them.
  std::expected<T, std::string> result = std::unexpected(fmt::format("window not found: {}", label));
  call_on_gtk([&] {
    if (Window* w = find_window(label)) result = op(*w);
  });
  return result;
}

// Fits a plain GTK call to with_window, which needs a value to assign; the `true` is thrown away
// and only an error is passed on.
std::expected<void, std::string> on_window(std::string_view label, void (*op)(GtkWindow*)) {
  auto r = with_window<bool>(label, [op](Window& w) {
    op(w.window);
    return true;
  });
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace

// Ends a placeholder as the bridge's show operation does, but serves native callers on any thread.
std::expected<void, std::string> show_window(std::string_view label) {
  auto r = with_window<bool>(label, [](Window& w) {
    if (startup_trace_enabled()) startup_trace(w, "show-requested");
    end_preparing(w);
    gtk_widget_show(GTK_WIDGET(w.window));
    return true;
  });
  if (!r) return std::unexpected(r.error());
  return {};
}

std::expected<void, std::string> focus_window(std::string_view label) {
  return on_window(label, [](GtkWindow* w) { gtk_window_present(w); });
}

std::expected<void, std::string> close_window(std::string_view label) {
  return on_window(label, [](GtkWindow* w) { gtk_window_close(w); });
}

// Unlike the bridge's isVisible, this follows GTK alone: a window still under its placeholder
// counts as visible.
std::expected<bool, std::string> window_is_visible(std::string_view label) {
  return with_window<bool>(label, [](Window& w) { return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w.window))); });
}

std::expected<bool, std::string> window_is_minimized(std::string_view label) {
  return with_window<bool>(label, [](Window& w) { return w.minimized; });
}

std::expected<void, std::string> unminimize_window(std::string_view label) {
  return on_window(label, [](GtkWindow* w) { gtk_window_deiconify(w); });
}

namespace {

// Builds the call that delivers an event in a page; the && makes it do nothing where the bridge
// script has not run. Event "tick" with payload 1 ends in ("tick",1). The payload is pasted in as
// script text, so it must be valid JSON; an empty one becomes null.
std::string event_script(std::string_view event, const std::string& payload_json) {
  return fmt::format("window.__MORAVEL_EVENT__&&window.__MORAVEL_EVENT__({},{});", dump_json(Json(std::string(event))),
                     payload_json.empty() ? "null" : payload_json);
}

void evaluate(Window& w, const std::string& script) {
  // No callback is given, so the script's result and any error in it go unseen here.
  webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace

// The script is built once, on the caller's thread, and run in each window. The windows are those
// open when the task runs, not those open at the time of the call.
void emit_event(std::string_view event, std::string payload_json) {
  post_to_gtk([script = event_script(event, payload_json)] {
    if (g_state == nullptr) return;
    for (auto& w : g_state->windows) evaluate(*w, script);
  });
}

// The window is looked up when the task runs, and an event for one that has closed by then is
// dropped without an error. The label is copied because the caller's view may not last that long.
void emit_event_to(std::string_view label, std::string_view event, std::string payload_json) {
  post_to_gtk([script = event_script(event, payload_json), label = std::string(label)] {
    if (g_state == nullptr) return;
    if (Window* w = find_window(label)) evaluate(*w, script);
  });
}

std::expected<std::string, std::string> read_clipboard_text() {
  // The clipboard's text arrives through the main loop, which the wait below would block if it ran
  // on this thread.
  if (on_gtk_thread()) return std::unexpected(std::string("clipboard read on the window thread"));
  using Result = std::expected<std::string, std::string>;
  // Shared with the callback because the wait may give up after 5 seconds with the request still
  // out; a late answer then fills a promise that still exists, though nobody reads it.
  auto promise = std::make_shared<std::promise<Result>>();
  auto future = promise->get_future();
  post_to_gtk([promise] {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_request_text(
        clipboard,
        [](GtkClipboard*, const gchar* text, gpointer data) {
          // The callback owns this heap-allocated holder and deletes it after setting the result;
          // GTK reports a clipboard without text as null.
          auto* p = static_cast<std::shared_ptr<std::promise<Result>>*>(data);
          if (text == nullptr) (*p)->set_value(std::unexpected(std::string("剪贴板中没有文本")));
          else (*p)->set_value(std::string(text));
          delete p;
        },
        new std::shared_ptr<std::promise<Result>>(promise));
  });
  if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    return std::unexpected(std::string("剪贴板没有响应"));
  }
  return future.get();
}

// The web processes give back what they no longer use well before a browser would: WebKit's
// default limit is the machine's memory (at most 3 GB), while every page here is a small local
// one. Above 64 MB a process releases what it can without slowing its pages (caches it can
// rebuild, freed heap); above 205 MB it releases hard (its script heaps collected, compiled code
// dropped). It is never killed for its size. The check runs at WebKit's own pace of 30 s: the
// shared process is always above the first mark, and a release every few seconds would cost the
// playing stage its frames.
WebKitMemoryPressureSettings* web_process_memory_pressure() {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  // The thresholds below are shares of this limit: 0.25 of 256 is 64 MB and 0.8 of 256 is 204.8
  // MB. Changing the limit moves both marks.
  webkit_memory_pressure_settings_set_memory_limit(settings, 256);  // MB
  webkit_memory_pressure_settings_set_conservative_threshold(settings, 0.25);
  webkit_memory_pressure_settings_set_strict_threshold(settings, 0.8);
  webkit_memory_pressure_settings_set_kill_threshold(settings, 0);
  webkit_memory_pressure_settings_set_poll_interval(settings, 30);  // seconds
  return settings;
}

// Turns the calling thread into the GTK thread and returns when quit has stopped the loop, or
// earlier with an error. The order is display, data directory, state, web context with its scheme,
// windows, then on_ready; each step needs those before it.
std::expected<ShellExit, std::string> run_shell(ShellOptions options, ShellHooks hooks) {
  g_gtk_thread = std::this_thread::get_id();
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open the display"));

  std::error_code ec;
  fs::create_directories(options.data_dir, ec);
  // chmod also narrows a directory that existed before to its owner. An error from the creation
  // skips chmod, so errno is used only when chmod itself failed.
  if (ec || ::chmod(options.data_dir.c_str(), 0700) != 0) {
    return std::unexpected(fmt::format("cannot prepare {}: {}", options.data_dir.string(),
                                       ec ? ec.message() : std::strerror(errno)));
  }

  auto* state = new State();
  // Both arguments are moved from here, so the code below reads options and hooks through `state`.
  state->options = std::move(options);
  state->hooks = std::move(hooks);
  g_state = state;
  const fs::path data = state->options.data_dir;
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", (data / "data").c_str(), "base-cache-directory", (data / "cache").c_str(), nullptr);
  WebKitMemoryPressureSettings* pressure = web_process_memory_pressure();
  state->context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                                   "memory-pressure-settings", pressure, nullptr));
  // The context keeps what it needs of the settings and the data manager, so both are released
  // here.
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(manager);
  // The document viewer model is the one with the least caching, which suits an interface whose
  // files are already in the program's memory.
  webkit_web_context_set_cache_model(state->context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // Registered before the windows are created, as each of them starts loading its page from this
  // scheme at once.
  webkit_web_context_register_uri_scheme(state->context, std::string(kAppScheme).c_str(), on_app_request,
                                         nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(state->context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());
  if (state->options.automation) {
    // Comes before the windows, whose views are marked as controlled by automation when they are
    // built.
    webkit_web_context_set_automation_allowed(state->context, TRUE);
    g_signal_connect(state->context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }

  for (const auto& config : state->options.windows) {
    // A configured window that fails ends the start with an error, whereas a window asked for by a
    // page only has its request rejected.
    auto created = create_window_here(config);
    if (!created) return std::unexpected(fmt::format("cannot create window {}: {}", config.label, created.error()));
  }
  // The windows exist by now, but the loop is not turning yet: tasks posted by the hook run once
  // gtk_main starts, and the hook must not wait for another thread that is itself waiting in
  // call_on_gtk.
  if (state->hooks.on_ready) state->hooks.on_ready();
  gtk_main();
  return ShellExit{state->exit_code, state->restart};
}

}  // namespace moravel::shell
