/*
 * Works out where the runtime folder is and names the places inside it. An override, shared by the
 * whole process and guarded by one mutex, wins over the rule based on the local data folder. The
 * paths are only composed; nothing is created or checked for existence.
 */
#include "core/runtime_dir.hpp"

#include <mutex>
#include <system_error>

#include "platform/paths.hpp"

namespace moravel {

namespace fs = std::filesystem;

namespace {

std::mutex& override_mutex() {
  static std::mutex m;
  return m;
}

std::optional<fs::path>& runtime_dir_override() {
  static std::optional<fs::path> dir;
  return dir;
}

}  // namespace

fs::path rvc_runtime_dir_in(const std::optional<fs::path>& local_data) {
  if (local_data) return *local_data / "NabricMusicPlayer" / "rvc-runtime";
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  // If the current folder is /tmp this gives /tmp/rvc-runtime; if it cannot be read,
  // ./rvc-runtime.
  return (ec ? fs::path(".") : cwd) / "rvc-runtime";
}

fs::path rvc_runtime_dir() {
  {
    std::lock_guard lock(override_mutex());
    // Returns a copy made under the lock, so a later change of the override cannot affect the
    // caller's path.
    if (runtime_dir_override()) return *runtime_dir_override();
  }
  return rvc_runtime_dir_in(paths::local_data_dir());
}

void set_rvc_runtime_dir_override(std::optional<fs::path> dir) {
  std::lock_guard lock(override_mutex());
  runtime_dir_override() = std::move(dir);
}

fs::path runtime_python_path(const fs::path& runtime_dir) { return runtime_dir / "python" / "bin" / "python3"; }
fs::path runtime_packages_dir(const fs::path& runtime_dir) { return runtime_dir / "python-packages"; }
fs::path runtime_logs_dir(const fs::path& runtime_dir) { return runtime_dir / "logs"; }

}  // namespace moravel
