/*
 * Carries the player from its command line to its exit status. `run_application` first claims the
 * single instance, then starts the runtime, builds the window and asset context on a helper
 * thread, and hands both to the shell through a set of hooks. From then on control sits in
 * `run_shell`, and commands, window events and updater requests come back through those hooks.
 * They share the runtime, the instance guard and one static `ShellApp`. When the shell returns,
 * the process either replaces itself by `execv` or passes the exit code up.
 */
#include "main/startup.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "cloud/endpoints.hpp"
#include "main/app_commands.hpp"
#include "platform/paths.hpp"
#include "platform/shell/shell.hpp"
#include "platform/shell_app.hpp"
#include "platform/single_instance.hpp"
#include "updater/bridge.hpp"

namespace moravel {

namespace fs = std::filesystem;

namespace {

void log_line(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// Each entry forwards to the shell function of the same name. The lambdas capture nothing, so the
// table does not depend on this call's locals.
ShellApp make_shell_app() {
  ShellApp app;
  app.window_labels = [] { return shell::window_labels(); };
  app.window_exists = [](std::string_view l) { return shell::window_exists(l); };
  app.show_window = [](std::string_view l) { return shell::show_window(l); };
  app.focus_window = [](std::string_view l) { return shell::focus_window(l); };
  app.close_window = [](std::string_view l) { return shell::close_window(l); };
  app.unminimize_window = [](std::string_view l) { return shell::unminimize_window(l); };
  app.window_is_visible = [](std::string_view l) { return shell::window_is_visible(l); };
  app.window_is_minimized = [](std::string_view l) { return shell::window_is_minimized(l); };
  app.emit_event = [](std::string_view e, std::string p) { shell::emit_event(e, std::move(p)); };
  app.read_clipboard_text = [] { return shell::read_clipboard_text(); };
  return app;
}

// The generated application context: the start-up windows and the embedded interface. It is
// built on a thread of its own with an 8 MiB stack, as the shell thread is.
struct AppContext {
  // The windows are owned here, while `assets` is only a view of data stored elsewhere.
  std::vector<shell::WindowConfig> windows;
  std::span<const shell::EmbeddedAsset> assets;
};

std::expected<AppContext, std::string> build_context_on_thread() {
  // Starts out as an error, so a value exists only once the thread body has stored one. The body
  // writes through a pointer to this local, which is why the join must come before the return.
  std::expected<AppContext, std::string> result = std::unexpected(std::string("not built"));
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  auto body = [](void* data) -> void* {
    // Linux allows 15 characters for a thread name, and this one uses all of them; a longer name
    // would be refused.
    pthread_setname_np(pthread_self(), "moravel-context");
    auto* out = static_cast<std::expected<AppContext, std::string>*>(data);
    AppContext context{shell::startup_windows(), shell::embedded_assets()};
    for (const auto& w : context.windows) {
      // Asset paths start with a slash while window pages do not: a page `index.html` is looked up
      // as `/index.html`. A missing page is caught here, before any window is opened.
      if (shell::find_asset(context.assets, "/" + w.page) == nullptr) {
        *out = std::unexpected(fmt::format("the embedded interface has no {}", w.page));
        return nullptr;
      }
    }
    *out = std::move(context);
    return nullptr;
  };
  int rc = pthread_create(&thread, &attr, body, &result);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "fatal: unable to create thread with 8MiB stack\n");
    std::fflush(stderr);
    // `_exit` does not flush stdio, hence the explicit flush before it.
    _exit(101);
  }
  pthread_join(thread, nullptr);
  return result;
}

// The pages' policy names the cloud hosts of the native client's own endpoint settings: the API
// host, the maker's domain and the object-storage provider's three domains.
shell::CspHosts page_csp_hosts() {
  // The positions carry meaning: entries 0 to 2 are the storage domains and entry 3 the maker's.
  // Reordering or shortening that list changes the pages' policy without a compile error here.
  const auto& domains = cloud::allowed_download_domains();
  return {std::string(cloud::api_host()), std::string(domains[3]),
          {std::string(domains[0]), std::string(domains[1]), std::string(domains[2])}};
}

// An unreadable working directory, for instance a deleted one, gives an empty string instead of an
// exception.
std::string current_dir() {
  std::error_code ec;
  auto cwd = fs::current_path(ec);
  return ec ? std::string() : cwd.string();
}

}  // namespace

int run_application(const std::vector<std::string>& args) {
  bool automation = false;
  // Starts at 1 to pass over the program name. Only the exact word counts, so `--automation=1`
  // leaves it off.
  for (size_t i = 1; i < args.size(); ++i) automation = automation || args[i] == "--automation";

  // A second start hands over and ends here, before it touches the configuration, the audio
  // thread, the shared rings or the playlist of the running player.
  std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
  // Three outcomes: an error (exit 1), success with an empty guard, meaning another instance runs
  // (exit 0), or a guard that this function keeps until it returns.
  auto guard = claim_single_instance(shell::kAppIdentifier, rest, current_dir());
  if (!guard) {
    log_line(fmt::format("[SingleInstance] 无法确认唯一实例: {}", guard.error()));
    return 1;
  }
  if (!*guard) {
    log_line("[SingleInstance] 已有实例在运行，已唤起其窗口");
    return 0;
  }

  AppRuntime runtime = start_app_runtime();
  // Static, so the hooks and the task posted to the GTK thread can name it without capturing it,
  // and it does not end with this function.
  static ShellApp shell_app = make_shell_app();

  auto context = build_context_on_thread();
  if (!context) {
    log_line(fmt::format("the generated application context failed during its creation: {}", context.error()));
    return 101;
  }

  shell::ShellHooks hooks;
  // The runtime is captured by reference, so it must outlive the shell's use of the hooks; it is a
  // local declared before them. The third argument is ignored.
  hooks.on_command = [&runtime](std::string name, std::string args_json, std::string, shell::CommandReply reply) {
    route_command(runtime, name, args_json, std::move(reply), &shell_app);
  };
  hooks.on_window_event = [&runtime](std::string_view label, shell::WindowEvent event) {
    switch (event) {
      case shell::WindowEvent::CloseRequested:
        window_close_requested(runtime, shell_app, label);
        break;
      case shell::WindowEvent::Destroyed:
        window_destroyed(shell_app, label);
        break;
      case shell::WindowEvent::FocusGained:
        break;
    }
  };
  hooks.on_exit_requested = [&runtime] { exit_requested(runtime); };
  hooks.on_notify = [](std::string title, std::string body) { return show_plain_notification(title, body); };
  hooks.on_updater = [](std::string label, std::string action, std::string args_json, shell::CommandReply reply) {
    // The label is captured by value because the operation may keep `emit` beyond this call. Its
    // events go to the window that asked, not to all of them.
    auto emit = [label](std::string event, std::string payload) { shell::emit_event_to(label, event, std::move(payload)); };
    updater::run_updater_operation(action, args_json, std::move(emit), std::move(reply));
  };
  InstanceGuard& instance = **guard;
  // Listening starts only after `setup_hook` has run, so a second start is not answered by a
  // half-prepared application.
  hooks.on_ready = [&instance] {
    setup_hook(shell_app);
    listen_for_second_starts(instance, [](SecondStart) {
      // The window work is posted to the GTK thread rather than done in the listener's callback.
      shell::post_to_gtk([] { bring_main_window_forward(shell_app); });
    });
  };

  shell::ShellOptions options;
  options.assets = context->assets;
  options.windows = context->windows;
  // Without a local data directory the web view's data goes below the temporary directory.
  options.data_dir = paths::local_data_dir().value_or(paths::temp_dir()) / std::string(shell::kAppIdentifier) / "webview";
  options.automation = automation;
  options.csp_hosts = page_csp_hosts();
  auto ended = shell::run_shell(std::move(options), std::move(hooks));
  if (!ended) {
    log_line(fmt::format("failed to build app: {}", ended.error()));
    return 101;
  }
  if (ended->restart) {
    // The lock and the socket are close-on-exec: the new image claims them afresh. After an
    // installed update the new version starts, through the install folder's `current` link.
    const std::string program = updater::pending_restart_program().value_or("/proc/self/exe").string();
    // `execv` wants a null-terminated array of mutable pointers. They point into `copy`, which
    // must stay unchanged until the call: two arguments give three entries, the last one null. The
    // original arguments are passed on, `--automation` included.
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(stderr);
    ::execv(program.c_str(), argv.data());
    // Reached only when `execv` fails, since on success it does not return.
    log_line(fmt::format("[Shutdown] 重启失败: {}", std::strerror(errno)));
    return 1;
  }
  return ended->code;
}

}  // namespace moravel
