// A temporary HOME and XDG folders for one test, removed with everything in them afterwards.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace moravel::testenv {

// The constructor points HOME and four XDG variables into one fresh folder, and the destructor
// undoes it. The environment belongs to the whole process, so two live instances must end in
// reverse order of creation, or the older values come back wrong.
class TempEnv {
 public:
  TempEnv() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/moravel-test-XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so it needs the string's own writable
    // buffer and `pattern` holds the real path afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    set("HOME", root_ / "home");
    set("XDG_CONFIG_HOME", root_ / "config");
    set("XDG_DATA_HOME", root_ / "data");
    set("XDG_CACHE_HOME", root_ / "cache");
    set("XDG_RUNTIME_DIR", root_ / "runtime");
    ::chmod((root_ / "runtime").c_str(), 0700);
  }
  TempEnv(const TempEnv&) = delete;
  TempEnv& operator=(const TempEnv&) = delete;
  ~TempEnv() {
    for (const auto& [name, value] : saved_) {
      // An empty optional means the variable did not exist before, which is different from
      // existing with an empty value, so it is unset rather than set to "".
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the program.
    std::filesystem::remove_all(root_, ec);
  }

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path config_home() const { return root_ / "config"; }
  std::filesystem::path data_home() const { return root_ / "data"; }

 private:
  void set(const std::string& name, const std::filesystem::path& dir) {
    // Only the first value met for a name is kept. A second call for the same name would otherwise
    // save the temporary folder as the original.
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    std::filesystem::create_directories(dir);
    ::setenv(name.c_str(), dir.c_str(), 1);
  }

  std::filesystem::path root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

// A file that cannot be opened gives an empty string, the same as an empty file.
inline std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_all(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace moravel::testenv
