// The plug-in log: where the file lives, the line and its echo, and the cap on its size.
#include "plugin_test_support.hpp"

#include "lib/identity.hpp"
#include "lib/plugin_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace moravel::testing {
namespace {

using plugin::accompaniment_build;
using plugin::vocal_build;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs f with standard error going to a file; returns what was written there.
template <class F>
std::string capture_stderr(const fs::path& file, F&& f) {
  int saved = ::dup(STDERR_FILENO);
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
  f();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  return read_file(file);
}

class PluginLog : public PluginTest {};

TEST_F(PluginLog, PathFollowsLocalAppDataThenTempThenTheLocalDataFolder) {
  struct Case {
    const char* local_app_data;  // nullptr: unset
    const char* temp;
    std::string expected_base;
  };
  const std::string data = data_home.string();
  const Case cases[] = {
      {"/srv/lad", "/srv/tmp", "/srv/lad"},
      {nullptr, "/srv/tmp", "/srv/tmp"},
      {"", "/srv/tmp", ""},  // set but empty counts as set: relative to the current folder
      {nullptr, nullptr, data},
  };
  for (const auto& c : cases) {
    c.local_app_data ? ::setenv("LOCALAPPDATA", c.local_app_data, 1) : ::unsetenv("LOCALAPPDATA");
    c.temp ? ::setenv("TEMP", c.temp, 1) : ::unsetenv("TEMP");
    EXPECT_EQ(plugin::plugin_log_path(accompaniment_build),
              fs::path(c.expected_base) / "Moravel" / "logs" / "MoravelAccomp-vst3.log");
    EXPECT_EQ(plugin::plugin_log_path(vocal_build).filename(), "MoravelVocal-vst3.log");
  }
}

TEST_F(PluginLog, LineIsAppendedAndEchoedWithThePrefix) {
  const fs::path log = data_home / "Moravel" / "logs" / "MoravelVocal-vst3.log";
  const std::string echo = capture_stderr(home / "stderr", [] {
    plugin::plugin_log(vocal_build, "initialize 版本");
    plugin::plugin_log(vocal_build, "second");
  });
  const std::string file = read_file(log);
  const std::regex line(R"(\d{13} \[Local\\MoravelVocalRing\] initialize 版本\n\d{13} \[Local\\MoravelVocalRing\] second\n)");
  EXPECT_TRUE(std::regex_match(file, line)) << file;
  // The echo: the prefix, the whole line with its own break, and one more.
  const auto first = file.substr(0, file.find('\n') + 1);
  EXPECT_EQ(echo.substr(0, echo.find("\n\n") + 2), "[MoravelVST3] " + first + "\n");
  EXPECT_EQ(echo.size(), 2 * std::string("[MoravelVST3] ").size() + file.size() + 2);
}

TEST_F(PluginLog, EchoStillHappensWhenTheFolderCannotBeMade) {
  // A file where the Moravel folder must be.
  ::setenv("LOCALAPPDATA", home.c_str(), 1);
  std::ofstream(home / "Moravel") << "not a folder";
  const std::string echo = capture_stderr(home / "stderr", [] { plugin::plugin_log(accompaniment_build, "still here"); });
  EXPECT_NE(echo.find("[MoravelVST3] "), std::string::npos);
  EXPECT_NE(echo.find("[Local\\MoravelAccompRing] still here\n\n"), std::string::npos);
  EXPECT_FALSE(fs::is_directory(home / "Moravel"));
}

TEST_F(PluginLog, FilePastItsCapKeepsItsNewestWholeLines) {
  const fs::path log = plugin::plugin_log_path(accompaniment_build);
  fs::create_directories(log.parent_path());
  {
    std::ofstream out(log, std::ios::binary);
    std::string filler(99, 'x');
    for (std::uint64_t n = 0; n * 100 <= plugin::log_rotate_above; ++n) out << filler << '\n';
  }
  ASSERT_GT(fs::file_size(log), plugin::log_rotate_above);
  capture_stderr(home / "stderr", [] { plugin::plugin_log(accompaniment_build, "after the cut"); });
  const std::string text = read_file(log);
  EXPECT_LE(text.size(), plugin::log_keep_after_rotation + 200);
  EXPECT_GE(text.size(), plugin::log_keep_after_rotation - 200);
  EXPECT_EQ(text.substr(0, 100), std::string(99, 'x') + "\n") << "starts with a whole line";
  EXPECT_NE(text.find("after the cut\n"), std::string::npos);
  EXPECT_EQ(text.rfind("after the cut\n"), text.size() - std::string("after the cut\n").size());
  // No temporary file is left beside it.
  int files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(log.parent_path())) ++files;
  EXPECT_EQ(files, 1);
}

TEST(PluginLogText, InvalidUtf8IsReplacedPerBrokenSequence) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"版本", "版本"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE7\x89" "x", "\xEF\xBF\xBD" "x"},           // truncated sequence: one replacement
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is not text
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},       // overlong
      {"\xF0\x9F\x8E\xA4", "\xF0\x9F\x8E\xA4"},       // outside the BMP
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(plugin::sanitize_utf8(in), out);
}

}  // namespace
}  // namespace moravel::testing
