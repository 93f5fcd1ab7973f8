/*
 * Works out folder locations from environment variables, falling back to places under the home
 * folder. Nothing is cached and no folder is created: each call reads the environment afresh, and
 * a returned path need not exist, apart from runtime_dir's, which is checked. The config, data and
 * cache lookups share one pattern, an absolute XDG variable or else a folder under home_dir().
 * user_dir goes further and reads user-dirs.dirs from the folder that roaming_data_dir() gives.
 */
#include "platform/paths.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace moravel::paths {

namespace {

// An empty variable counts as unset, so a value returned here has at least one character; xdg_env
// relies on that when it looks at the first one.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

// An XDG variable counts only when it holds an absolute path.
std::optional<fs::path> xdg_env(const char* name) {
  auto v = env(name);
  if (!v || (*v)[0] != '/') return std::nullopt;
  return fs::path(*v);
}

const char* user_dir_key(UserDir which) {
  switch (which) {
    case UserDir::Desktop: return "XDG_DESKTOP_DIR";
    case UserDir::Documents: return "XDG_DOCUMENTS_DIR";
    case UserDir::Downloads: return "XDG_DOWNLOAD_DIR";
    case UserDir::Pictures: return "XDG_PICTURES_DIR";
  }
  return "";
}

const char* user_dir_fallback(UserDir which) {
  switch (which) {
    case UserDir::Desktop: return "Desktop";
    case UserDir::Documents: return "Documents";
    case UserDir::Downloads: return "Downloads";
    case UserDir::Pictures: return "Pictures";
  }
  return "";
}

// One line of user-dirs.dirs: KEY="$HOME/Name" or KEY="/absolute". Anything else is ignored,
// as xdg-user-dirs itself does.
std::optional<fs::path> parse_user_dirs_line(const std::string& line, const std::string& key,
                                             const fs::path& home) {
  // The key is matched from the start of the line together with =", so comments, indented lines
  // and longer key names do not match. The 2 below skips those two characters.
  if (line.rfind(key + "=\"", 0) != 0) return std::nullopt;
  std::string value = line.substr(key.size() + 2);
  // The last quote ends the value, so escaped quotes inside it survive and text after it is
  // dropped.
  auto end = value.rfind('"');
  if (end == std::string::npos) return std::nullopt;
  value.resize(end);
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      out += value[++i];
    } else {
      out += value[i];
    }
  }
  if (out.rfind("$HOME", 0) == 0) {
    std::string rest = out.substr(5);
    // The slash has to go, because joining home with an absolute path would discard home. With
    // home /h, "$HOME/Music" gives /h/Music and "$HOME/" gives /h itself.
    if (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
    return rest.empty() ? home : home / rest;
  }
  if (!out.empty() && out[0] == '/') return fs::path(out);
  return std::nullopt;
}

// A small settings file read like every file read by name: without blocking (a FIFO there answers
// at once), only when it is a regular file, at most 64 KiB. Empty when it cannot be read. (The
// rack plug-in builds this file too, so it stands on the system's calls alone.)
std::string read_settings_file(const fs::path& path) {
  constexpr std::size_t kLimit = 64 * 1024;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string out;
  struct stat st {};
  // The type is taken from the open descriptor, so it describes the very file that is read, even
  // if the name is replaced meanwhile.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char buf[4096];
    while (out.size() < kLimit) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      // A read interrupted by a signal is retried. Any other error ends the loop and keeps what
      // was read so far.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return out;
}

}  // namespace

std::optional<fs::path> home_dir() {
  if (auto h = env("HOME")) return fs::path(*h);
  // Holds the strings that pw points to, so it must live until pw_dir has been copied into the
  // path.
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* result = nullptr;
  // The call returns 0 with a null result when the user has no entry, so both are tested.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result != nullptr &&
      result->pw_dir != nullptr && *result->pw_dir != '\0') {
    return fs::path(result->pw_dir);
  }
  return std::nullopt;
}

std::optional<fs::path> roaming_data_dir() {
  if (auto p = xdg_env("XDG_CONFIG_HOME")) return p;
  if (auto h = home_dir()) return *h / ".config";
  return std::nullopt;
}

std::optional<fs::path> local_data_dir() {
  if (auto p = xdg_env("XDG_DATA_HOME")) return p;
  if (auto h = home_dir()) return *h / ".local" / "share";
  return std::nullopt;
}

std::optional<fs::path> cache_data_dir() {
  if (auto p = xdg_env("XDG_CACHE_HOME")) return p;
  if (auto h = home_dir()) return *h / ".cache";
  return std::nullopt;
}

// Always gives a path: the first variable that is set wins, and the last resort is the current
// folder. With LOCALAPPDATA unset and TEMP=/t the result is /t/Moravel/logs.
fs::path plugin_logs_dir() {
  fs::path base;
  if (const char* local = std::getenv("LOCALAPPDATA")) {
    base = local;
  } else if (const char* temp = std::getenv("TEMP")) {
    base = temp;
  } else if (auto data = local_data_dir()) {
    base = *data;
  } else {
    base = ".";
  }
  return base / "Moravel" / "logs";
}

std::optional<fs::path> runtime_dir() {
  auto p = xdg_env("XDG_RUNTIME_DIR");
  std::error_code ec;
  // The error_code form does not throw; a folder that is missing or cannot be examined counts as
  // absent, and there is no fallback.
  if (p && fs::is_directory(*p, ec)) return p;
  return std::nullopt;
}

fs::path temp_dir() {
  if (auto t = env("TMPDIR")) return fs::path(*t);
  return fs::path("/tmp");
}

// Needs a home folder even when the settings file names an absolute path. The first line with a
// usable value wins; a line for the right key with, say, a relative path is passed over. An
// unreadable file reads as empty text, which leads to the fallback name.
std::optional<fs::path> user_dir(UserDir which) {
  auto home = home_dir();
  if (!home) return std::nullopt;
  if (auto cfg = roaming_data_dir()) {
    std::istringstream in(read_settings_file(*cfg / "user-dirs.dirs"));
    std::string line;
    const std::string key = user_dir_key(which);
    while (std::getline(in, line)) {
      if (auto p = parse_user_dirs_line(line, key, *home)) return p;
    }
  }
  return *home / user_dir_fallback(which);
}

std::optional<fs::path> executable_path() {
  std::error_code ec;
  // Reads the link without following it, so the path is what the kernel reports and is not checked
  // to exist.
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

std::optional<fs::path> executable_dir() {
  auto p = executable_path();
  if (!p || !p->has_parent_path()) return std::nullopt;
  return p->parent_path();
}

}  // namespace moravel::paths
