// The player's entry: the first thread only starts the shell thread (8 MiB stack) and waits.
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/shell/startup.hpp"

namespace {

struct ShellThreadArgs {
  std::vector<std::string> args;
  int exit_code = 1;
};

void* shell_thread(void* data) {
  auto* a = static_cast<ShellThreadArgs*>(data);
  pthread_setname_np(pthread_self(), "moravel-shell");
  a->exit_code = moravel::run_application(a->args);
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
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
  pthread_join(thread, nullptr);
  // Detached workers may still run: end here without running static destructors under them.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(args.exit_code);
}
