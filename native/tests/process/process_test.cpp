/*
 * Runs real programs, mostly sh and sleep, to check how child processes are started, waited for
 * and ended. run_to_end covers a whole run with captured output and a time limit; spawn gives a
 * handle whose pipes are read and which is finished by wait, wait_for or terminate; spawn_detached
 * gives only a pid. A child that exits with a code or dies by a signal is reported as a status,
 * while a failed start or an overrun limit is an error text. Every test has a scratch folder of
 * its own.
 */
#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "../support/eventually.hpp"

namespace fs = std::filesystem;
using namespace moravel;
using namespace std::chrono_literals;

namespace {

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("moravel-process-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // A file that does not exist reads as empty text, so callers can poll for one still to be
  // written.
  std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_;
};

// Signal 0 sends nothing and only tests whether the pid can be signalled. A zombie still counts,
// so false for our own child also means it was reaped.
bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0; }

// The word after the script becomes $0, so the two awkward texts are $1 and $2. ${DROP-unset}
// prints its fallback only for a variable that is not set, so an empty DROP would fail.
TEST_F(ProcessTest, ArgumentsEnvironmentFolderAndStdinReachTheChild) {
  // Arguments are passed verbatim: quotes, spaces and $ are not interpreted by anything.
  auto out = run_to_end({.program = "sh",
                         .args = {"-c",
                                  "printf '%s|' \"$1\" \"$2\"; printf '%s|' \"$KEEP\" \"${DROP-unset}\" "
                                  "\"$NEW\"; pwd; cat; echo end",
                                  "sh", "a b", "$HOME;'\""},
                         .env_overrides = {{"KEEP", "kept"}, {"DROP", std::nullopt}, {"NEW", "新"}},
                         .working_dir = dir_},
                        10s);
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(out->status.success());
  // stdin is /dev/null: `cat` ends at once with nothing.
  EXPECT_EQ(out->stdout_text, "a b|$HOME;'\"|kept|unset|新|" + fs::canonical(dir_).string() + "\nend\n");
}

TEST_F(ProcessTest, CompleteEnvironmentReplacesOurs) {
  // Set in our environment, so the child would print 1 if its list were merely added to ours.
  setenv("MORAVEL_PARENT_ONLY", "1", 1);
  auto out = run_to_end({.program = "/bin/sh",
                         .args = {"-c", "echo \"${MORAVEL_PARENT_ONLY-none} $ONLY\""},
                         .env = std::vector<std::string>{"ONLY=x", "PATH=/usr/bin:/bin"}},
                        10s);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->stdout_text, "none x\n");
}

TEST_F(ProcessTest, RunToEndDrainsBothPipesTogether) {
  // 200 KiB on standard error before anything on standard output: more than a pipe holds, so a
  // reader of standard output alone would wait for ever.
  auto out = run_to_end({.program = "sh",
                         .args = {"-c", "head -c 204800 /dev/zero | tr '\\0' e >&2; echo out; exit 3"},
                         .stderr_to = Stdio::pipe()},
                        10s);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->status, ExitStatus{.code = 3});
  EXPECT_EQ(out->stdout_text, "out\n");
  EXPECT_EQ(out->stderr_text, std::string(204800, 'e'));
}

TEST_F(ProcessTest, OutputsToFilesTruncateOrAppend) {
  fs::path log = dir_ / "log.txt";
  std::ofstream(log) << "old\n";
  // Both streams append to one file, so err lands after one instead of over it.
  auto a = spawn({.program = "sh", .args = {"-c", "echo one; echo err >&2"},
                  .stdout_to = Stdio::file(log, true), .stderr_to = Stdio::file(log, true)});
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(a->wait()->success());
  EXPECT_EQ(slurp(log), "old\none\nerr\n");

  auto b = spawn({.program = "sh", .args = {"-c", "echo two; echo hidden >&2"},
                  .stdout_to = Stdio::file(log), .stderr_to = Stdio::null()});
  ASSERT_TRUE(b) << b.error();
  ASSERT_TRUE(b->wait()->success());
  EXPECT_EQ(slurp(log), "two\n");
}

TEST_F(ProcessTest, PipesCarryBothStreams) {
  auto c = spawn({.program = "sh", .args = {"-c", "echo out; echo err >&2"},
                  .stdout_to = Stdio::pipe(), .stderr_to = Stdio::pipe()});
  ASSERT_TRUE(c) << c.error();
  // Reading one pipe to its end before the other works only because the output is so short: a
  // child blocked on a full error pipe would not close the first.
  EXPECT_EQ(*read_all(c->stdout_fd()), "out\n");
  EXPECT_EQ(*read_all(c->stderr_fd()), "err\n");
  EXPECT_TRUE(c->wait()->success());
}

TEST_F(ProcessTest, StartFailuresAreErrors) {
  // Each error is "<program as given>: <system reason>".
  struct Case {
    const char* what;
    SpawnOptions options;
  };
  std::ofstream(dir_ / "not-a-folder") << "x";
  std::vector<Case> cases;
  cases.push_back({"missing bare name", {.program = "moravel-no-such-program"}});
  cases.push_back({"missing path", {.program = dir_ / "nope"}});
  cases.push_back({"working folder is a file", {.program = "true", .working_dir = dir_ / "not-a-folder"}});
  cases.push_back({"output into a file where a folder must be",
                   {.program = "true", .stdout_to = Stdio::file(dir_ / "not-a-folder" / "log")}});
  for (auto& c : cases) {
    auto r = spawn(c.options);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().rfind(c.options.program.string() + ": ", 0), 0u) << c.what << ": " << r.error();
    // After the program and the two characters of ": " there must be a reason; for true, that
    // means more than 6 characters.
    EXPECT_GT(r.error().size(), c.options.program.string().size() + 2) << c.what;
  }
}

TEST_F(ProcessTest, ExitCodesAndSignalsAreReported) {
  auto three = spawn({.program = "sh", .args = {"-c", "exit 3"}});
  ASSERT_TRUE(three);
  EXPECT_EQ(*three->wait(), (ExitStatus{3, std::nullopt}));
  auto killed = spawn({.program = "sh", .args = {"-c", "kill -9 $$"}});
  ASSERT_TRUE(killed);
  EXPECT_EQ(*killed->wait(), (ExitStatus{std::nullopt, SIGKILL}));
  // The system hands out a child's status once, so the handle must keep it for a second wait.
  EXPECT_EQ(killed->wait()->describe(), "signal 9");
}

TEST_F(ProcessTest, WaitForTimesOutThenSeesTheEnd) {
  auto c = spawn({.program = "sleep", .args = {"0.3"}});
  ASSERT_TRUE(c);
  auto early = c->wait_for(20ms);
  // The outer value says that waiting worked; the inner one is empty because the child still runs.
  // The handle stays usable.
  ASSERT_TRUE(early);
  EXPECT_FALSE(*early);
  auto late = c->wait_for(10s);
  ASSERT_TRUE(late && *late);
  EXPECT_TRUE((*late)->success());
}

TEST_F(ProcessTest, KillingTheGroupEndsGrandchildren) {
  // The child starts a grandchild and reports its pid; ending the group must end both.
  auto c = spawn({.program = "sh", .args = {"-c", "sleep 60 & echo $!; wait"}, .stdout_to = Stdio::pipe()});
  ASSERT_TRUE(c) << c.error();
  std::string line;
  // Read byte by byte up to the newline: the grandchild holds the pipe open too, so reading to the
  // end would last as long as its sleep.
  char ch;
  while (::read(c->stdout_fd(), &ch, 1) == 1 && ch != '\n') line += ch;
  pid_t grandchild = std::stoi(line);
  // The child leads a group numbered by its own pid, and the grandchild inherits it; that is how
  // ending the group reaches both.
  EXPECT_EQ(::getpgid(grandchild), c->pid());
  auto status = c->terminate(2s);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->signal, SIGTERM);
  // The grandchild is not our child: it is gone once init has reaped it.
  EXPECT_TRUE(testenv::eventually([&] { return !process_exists(grandchild); }));
}

TEST_F(ProcessTest, TerminateEscalatesToKillForAChildIgnoringTerm) {
  auto c = spawn({.program = "sh", .args = {"-c", "trap '' TERM; echo ready; while :; do sleep 0.05; done"},
                  .stdout_to = Stdio::pipe()});
  ASSERT_TRUE(c);
  char buf[6];
  // These six bytes, ready and its newline, show that the trap is set. Ending the child sooner
  // could let SIGTERM kill it, and the status would not be SIGKILL.
  ASSERT_EQ(::read(c->stdout_fd(), buf, 6), 6);
  auto status = c->terminate(100ms);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);
}

TEST_F(ProcessTest, DroppingAHandleKillsAndReapsTheChild) {
  pid_t pid;
  {
    auto c = spawn({.program = "sleep", .args = {"60"}});
    ASSERT_TRUE(c);
    pid = c->pid();
  }
  // Reaped, not a zombie: the pid no longer exists for us.
  EXPECT_FALSE(process_exists(pid));
}

TEST_F(ProcessTest, RunToEndKillsAtTheLimit) {
  auto r = run_to_end({.program = "sleep", .args = {"60"}}, 100ms);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();
}

TEST_F(ProcessTest, DetachedChildRunsOnAndIsReaped) {
  fs::path mark = dir_ / "mark";
  auto pid = spawn_detached({.program = "sh", .args = {"-c", "sleep 0.1; echo done > \"$0\"", mark.string()}});
  ASSERT_TRUE(pid) << pid.error();
  // Once the pid is gone the script has finished, so the mark can be read without further waiting.
  EXPECT_TRUE(testenv::eventually([&] { return !process_exists(*pid); }))
      << "a zombie stays visible to kill(pid, 0) until reaped";
  EXPECT_EQ(slurp(mark), "done\n");
}

TEST_F(ProcessTest, OpenInFileManagerRunsXdgOpenWithThePath) {
  // A stand-in xdg-open early in PATH records what it was asked to open.
  fs::path bin = dir_ / "bin";
  fs::create_directories(bin);
  fs::path fake = bin / "xdg-open";
  // The temporary stream closes at the end of this statement; a script still open for writing
  // could not be executed.
  std::ofstream(fake) << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << (dir_ / "opened").string() << "\"\n";
  fs::permissions(fake, fs::perms::owner_all);
  // Copied because setenv may invalidate the text getenv points to.
  std::string old_path = std::getenv("PATH");
  setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
  fs::path folder = dir_ / "带 空格";
  auto r = open_in_file_manager(folder);
  // Restored before the assertion, which on failure would leave the test with the changed PATH
  // still set.
  setenv("PATH", old_path.c_str(), 1);
  ASSERT_TRUE(r) << r.error();
  // The file exists as soon as the shell opened it, before printf wrote the path into it.
  testenv::eventually([&] { return slurp(dir_ / "opened") == folder.string(); });
  EXPECT_EQ(slurp(dir_ / "opened"), folder.string());
}

}  // namespace
