// The player's entry: the first thread only starts the shell thread (8 MiB stack) and waits.
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "main/startup.hpp"
#include "platform/shell/renderer.hpp"

namespace {

struct ShellThreadArgs {
  std::vector<std::string> args;
};

// Ends the process from the shell thread: were the thread to end first, its thread-exit teardown
// (WebKit's run loop of the GTK thread) could deadlock with WebKit's IPC threads and the player
// would never exit. Detached workers may still run, so no static destructors run either.
[[noreturn]] void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

void* shell_thread(void* data) {
  auto* a = static_cast<ShellThreadArgs*>(data);
  pthread_setname_np(pthread_self(), "moravel-shell");
  end_process(moravel::run_application(a->args));
}

}  // namespace

int main(int argc, char** argv) {
  // Still the only thread: the choice is an environment variable WebKit reads.
  moravel::shell::choose_web_renderer();
  ShellThreadArgs args;
  args.args.assign(argv, argv + argc);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, shell_thread, &args);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "fatal: starting the shell thread failed: %s\n", std::strerror(rc));
    return 101;
  }
  pthread_join(thread, nullptr);  // the shell thread ends the process
  end_process(101);
}
