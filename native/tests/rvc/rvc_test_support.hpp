// A conversion runtime made at test time: a temporary HOME and XDG folders, a runtime folder of
// the test's own (the client log follows it), a current folder whose native/rvc-sidecar holds the
// built stand-in service, and an environment without the variables that steer Python discovery.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "../support/temp_env.hpp"
#include "core/client_log.hpp"
#include "main/commands.hpp"
#include "records/records.hpp"
#include "rvc/python_probe.hpp"
#include "core/runtime_dir.hpp"

namespace moravel::rvctest {

namespace fs = std::filesystem;

// Environment variables set for one test and put back afterwards.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  void set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
  }

 private:
  void remember(const std::string& name) {
    if (saved_.contains(name)) return;
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

inline void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  testenv::write_all(p, bytes);
}

// An executable shell script standing in for an interpreter.
inline void write_script(const fs::path& p, const std::string& body) {
  write_file(p, "#!/bin/sh\n" + body + "\n");
  fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

class RvcEnv {
 public:
  RvcEnv() : old_cwd_(fs::current_path()) {
    work_ = env_.root() / "work";
    runtime_ = env_.root() / "rvc-runtime";
    fs::create_directories(work_);
    fs::current_path(work_);
    set_rvc_runtime_dir_override(runtime_);
    for (const char* name : {"NABRIC_RVC_PYTHON", "CONDA_PREFIX", "PYTHONPATH", "PYTHONHOME", "LOCALAPPDATA", "TEMP",
                             "NO_PROXY", "no_proxy", "RVC_STANDIN_EXIT_AT_START", "RVC_STANDIN_START_DELAY",
                             "RVC_STANDIN_NEVER_ANSWER", "RVC_STANDIN_HEALTH_OK", "RVC_STANDIN_FAIL_JOBS",
                             "RVC_STANDIN_JOB_SECONDS", "RVC_STANDIN_NO_SOX"}) {
      vars.unset(name);
    }
  }
  RvcEnv(const RvcEnv&) = delete;
  RvcEnv& operator=(const RvcEnv&) = delete;
  ~RvcEnv() {
    set_rvc_runtime_dir_override(std::nullopt);
    std::error_code ec;
    fs::current_path(old_cwd_, ec);
  }

  const fs::path& root() const { return env_.root(); }
  const fs::path& runtime() const { return runtime_; }
  const fs::path& work() const { return work_; }
  fs::path home() const { return env_.root() / "home"; }
  fs::path client_log() const { return runtime_ / "logs" / "client.log"; }
  fs::path sidecar_log() const { return runtime_ / "logs" / "sidecar.log"; }

  // The seven modules as empty packages, and the pretrained files.
  void make_runtime(bool with_packages = true, bool with_assets = true) {
    fs::create_directories(runtime_ / "python-packages");
    if (with_packages) {
      for (std::string_view name : kRequiredPythonModules) write_file(runtime_ / "python-packages" / name / "__init__.py", "");
    }
    if (with_assets) {
      for (const char* asset : {"pretrained_models/hubert_base.pt", "pretrained_models/rmvpe.pt",
                                "weights/AAA-nabric-effect.pth"}) {
        write_file(runtime_ / asset, "asset");
      }
    }
  }

  // The built stand-in service where the player finds it from the current folder.
  void install_service_script() {
    fs::create_directories(work_ / "native" / "rvc-sidecar");
    fs::create_symlink(MORAVEL_SIDECAR_SCRIPT, work_ / "native" / "rvc-sidecar" / "rvc_http_service.py");
  }

  std::string client_log_text() const { return testenv::read_all(client_log()); }

  ScopedEnv vars;

 private:
  testenv::TempEnv env_;
  fs::path old_cwd_;
  fs::path work_;
  fs::path runtime_;
};

// Calls a command through the router and hands back its answer.
inline CommandReply call(AppState& state, std::string_view name, std::string_view args = "{}") {
  auto r = call_command(state, name, args);
  if (!r) return std::unexpected(std::string("not a command"));
  return *r;
}

inline bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace moravel::rvctest
