// Test support: points the HTTP layer of this test process at the stand-in cloud and gives every
// test its own HOME and XDG folders. For suites registered with moravel_use_standin_cloud().
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "core/config_store.hpp"

namespace moravel::test_support {

// STANDIN_PORT, MORAVEL_DEV_CA_FILE, MORAVEL_DEV_HOST_MAP of the running stand-in, exported into
// this process's environment (before its first HTTP client is built).
inline std::map<std::string, std::string> use_standin_cloud() {
  std::map<std::string, std::string> env;
  std::ifstream in(std::filesystem::path(MORAVEL_STANDIN_STATE) / "env");
  for (std::string line; std::getline(in, line);) {
    auto eq = line.find('=');
    if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
  }
  EXPECT_TRUE(env.contains("MORAVEL_DEV_HOST_MAP")) << "the stand-in cloud is not running (fixture standin_cloud)";
  for (const char* key : {"MORAVEL_DEV_CA_FILE", "MORAVEL_DEV_HOST_MAP"})
    if (env.contains(key)) setenv(key, env[key].c_str(), 1);
  return env;
}

// A temporary HOME with XDG_CONFIG_HOME, XDG_DATA_HOME and TMPDIR inside it, removed at the end.
// The cache root is configured inside it too, so nothing is written beside the test program.
class TempHome {
 public:
  TempHome() {
    if (const char* tmp = std::getenv("TMPDIR")) saved_tmpdir_ = tmp;
    std::string pattern = (std::filesystem::temp_directory_path() / "moravel-test-XXXXXX").string();
    root_ = std::filesystem::path(mkdtemp(pattern.data()));
    std::filesystem::create_directories(root_ / "home/.config/NabricMusicPlayer");
    std::filesystem::create_directories(root_ / "home/.local/share");
    std::filesystem::create_directories(root_ / "tmp");
    setenv("HOME", home().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home() / ".config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home() / ".local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home() / ".cache").c_str(), 1);
    setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    // A whole configuration: a partial file would read as the defaults (root beside the program).
    AppConfig config = default_app_config();
    config.cache_path = (root_ / "cache").string();
    EXPECT_TRUE(save_config(config));
  }
  ~TempHome() {
    if (saved_tmpdir_) setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
    else unsetenv("TMPDIR");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  std::filesystem::path root() const { return root_; }
  std::filesystem::path home() const { return root_ / "home"; }

 private:
  std::filesystem::path root_;
  std::optional<std::string> saved_tmpdir_;
};

}  // namespace moravel::test_support
