/*
 * Picks the runtime folder by trying to create it beside the executable, so asking for the path
 * can itself change the disk.
 */
#include "rvc/runtime_dir.hpp"

#include <system_error>

#include "platform/paths.hpp"

namespace moravel {

namespace fs = std::filesystem;

namespace {

bool usable_dir(const fs::path& dir) {
  std::error_code ec;
  // The creation error is dropped: an existing folder passes the next check, a plain file of that
  // name fails it.
  fs::create_directories(dir, ec);
  return fs::is_directory(dir, ec);
}

}  // namespace

fs::path rvc_runtime_dir_for(const std::optional<fs::path>& executable_dir) {
  if (executable_dir) {
    fs::path beside = *executable_dir / "rvc-runtime";
    if (usable_dir(beside)) return beside;
    if (auto local = paths::local_data_dir()) return *local / "NabricMusicPlayer" / "rvc-runtime";
    return beside;
  }
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  return (ec ? fs::path(".") : cwd) / "rvc-runtime";
}

fs::path rvc_runtime_dir() { return rvc_runtime_dir_for(paths::executable_dir()); }

}  // namespace moravel
