// Python discovery: the candidates' order and labels, the probe's attempt lines over interpreters
// that fail in every way a real one can, and the environment rule.
#include "rvc/python_probe.hpp"

#include <gtest/gtest.h>

#include "rvc/sidecar.hpp"
#include "rvc_test_support.hpp"

using namespace moravel;
using namespace moravel::rvctest;

namespace {

// Follows Python discovery from the list of candidates, through running each one, to the
// environment an interpreter is started with and the message shown when none will do. Candidates
// are tried in list order, and each one that fails leaves an attempt line, until one has the
// required modules. The tests mix empty files, shell scripts that imitate broken interpreters, and
// the machine's real python3. RvcEnv clears the variables that steer discovery, so a test sees
// just the ones it sets itself.
std::vector<std::string> labels(const std::vector<PythonCandidate>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.label);
  return out;
}

TEST(PythonCandidates, OrderLabelsAndFirstOccurrenceWins) {
  RvcEnv env;
  const fs::path rt = env.runtime();
  const fs::path home = env.home();
  // The files are empty and not executable: candidates are listed because the path exists, and
  // nothing is run at this stage.
  for (const char* rel : {"python/bin/python3", ".venv/bin/python3", "bin/python3"}) write_file(rt / rel, "");
  write_file(env.work() / "native/rvc-runtime/.venv/bin/python3", "");
  write_file(home / "miniconda3/bin/python", "");
  write_file(home / ".conda/envs/rvc/bin/python", "");
  // A dangling link is an entry too.
  fs::create_directories(home / "anaconda3/envs/rvc/bin");
  fs::create_symlink(env.root() / "nowhere", home / "anaconda3/envs/rvc/bin/python");
  // A command name (not a path) in the variable; the same interpreter reached through
  // CONDA_PREFIX and the home folder's conda.
  env.vars.set("NABRIC_RVC_PYTHON", "python3");
  // miniconda3/bin/python is now reachable in two ways, yet it is listed once, under the
  // CONDA_PREFIX label that comes first.
  env.vars.set("CONDA_PREFIX", (home / "miniconda3").string());

  const auto list = find_python_candidates(rt);
  // The bare command "python3" would normally stand before python3.10. It is missing at the end
  // here because the variable already supplied the same program as the first entry.
  const std::vector<std::string> expected = {
      "NABRIC_RVC_PYTHON=python3",
      (rt / "python/bin/python3").string(),
      (rt / ".venv/bin/python3").string(),
      (rt / "bin/python3").string(),
      "源码本地转换 Python: " + (env.work() / "native/rvc-runtime/.venv/bin/python3").string(),
      "CONDA_PREFIX=" + (home / "miniconda3").string(),
      "常见本地转换 Python: " + (home / ".conda/envs/rvc/bin/python").string(),
      "常见本地转换 Python: " + (home / "anaconda3/envs/rvc/bin/python").string(),
      "python3.10",
      "python3.11",
  };
  EXPECT_EQ(labels(list), expected);
  EXPECT_EQ(list.front().program, "python3");
  // The label names the prefix folder, while the program is the interpreter inside it.
  EXPECT_EQ(list[5].program, (home / "miniconda3/bin/python").string());
  for (const auto& c : list) EXPECT_TRUE(c.arguments.empty()) << c.label;

  // Blank variables count as unset.
  env.vars.set("NABRIC_RVC_PYTHON", " \t");
  env.vars.set("CONDA_PREFIX", "  ");
  fs::remove_all(rt);
  fs::remove_all(env.work() / "native");
  fs::remove_all(home);
  // With the variable blank, "python3" is no longer a duplicate and returns under its own name.
  EXPECT_EQ(labels(find_python_candidates(rt)), (std::vector<std::string>{"python3", "python3.10", "python3.11"}));
}

TEST(PythonProbe, AttemptLinesUntilAnInterpreterHasEveryModule) {
  RvcEnv env;
  env.make_runtime();
  const fs::path bin = env.root() / "fake";
  // The cases show where an attempt line takes its text. A failed run reports trimmed stderr
  // first, so "  boom  " gives "boom" and stdout is ignored; without stderr it reports stdout, and
  // without either the exit status or signal. A successful run must print one JSON object: blank
  // space around it is accepted, a trailing "warning" is not. Modules listed as missing are joined
  // with "、".
  struct Case {
    const char* script;    // nullptr: the program does not exist
    const char* attempt;   // the attempt line after "label -> "; a prefix when it ends with "…"
  } cases[] = {
      {nullptr, "{program}: No such file or directory"},
      {"echo '  boom  ' >&2; echo ignored; exit 3", "boom"},
      {"echo only-stdout; exit 4", "only-stdout"},
      {"exit 2", "探测失败，退出状态：exit code: 2"},
      {"kill -9 $$", "探测失败，退出状态：signal: 9 (SIGKILL)"},
      {"echo 'Python 3.10.11'", "Python 探测结果解析失败: …"},
      {"echo '{\"executable\":\"/x/py\",\"version\":\"3.10.11\",\"missing\":[]}'; echo warning",
       "Python 探测结果解析失败: …"},
      {"printf '\\n {\"executable\":\"/x/py\",\"version\":\"3.10.11\",\"missing\":[\"pyworld\",\"fairseq\"]}\\n'",
       "/x/py (3.10.11) 缺少 pyworld、fairseq"},
  };
  std::vector<PythonCandidate> candidates;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const fs::path program = bin / ("python-" + std::to_string(i));
    // Case 0 writes no script, so starting its program fails with the system's "No such file or
    // directory".
    if (cases[i].script != nullptr) write_script(program, cases[i].script);
    candidates.push_back({program.string(), {}, "fake " + std::to_string(i)});
  }
  // The real interpreter can succeed because make_runtime put an empty package for each required
  // module into python-packages.
  candidates.push_back({"python3", {}, "python3"});
  candidates.push_back({"python3.11", {}, "never reached"});

  const auto report = probe_python_candidates(candidates, env.runtime());
  // There are as many attempts as failing cases: the interpreter that succeeds adds no line, and
  // the candidate after it is not tried.
  ASSERT_EQ(report.attempts.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string expected = "fake " + std::to_string(i) + " -> " + cases[i].attempt;
    // "{program}" is nine characters long; it gives way to the candidate's full path, which is
    // known only at run time.
    if (auto pos = expected.find("{program}"); pos != std::string::npos) expected.replace(pos, 9, candidates[i].program);
    if (expected.ends_with("…")) {
      // The ellipsis takes three bytes in UTF-8, so its byte size is removed rather than one
      // character.
      expected.resize(expected.size() - std::string("…").size());
      EXPECT_TRUE(report.attempts[i].starts_with(expected)) << report.attempts[i];
      EXPECT_GT(report.attempts[i].size(), expected.size()) << "the reader's error follows";
    } else {
      EXPECT_EQ(report.attempts[i], expected);
    }
  }
  ASSERT_TRUE(report.selected.has_value());
  EXPECT_EQ(report.selected->first.label, "python3");
  EXPECT_TRUE(report.selected->second.missing.empty());
  EXPECT_TRUE(fs::exists(report.selected->second.executable)) << report.selected->second.executable;
  EXPECT_TRUE(report.found_interpreter);
  EXPECT_NE(env.client_log_text().find("[RVC] RVC Python 可用，candidate: python3, executable: " +
                                       report.selected->second.executable),
            std::string::npos);
}

TEST(PythonProbe, RealInterpreterLackingOneModuleAndMachineWithoutPython) {
  RvcEnv env;
  env.make_runtime();
  // make_runtime created seven packages; taking one away leaves a working interpreter that must be
  // refused for exactly that module.
  fs::remove_all(env.runtime() / "python-packages/fairseq");
  auto report = probe_python_candidates({{"python3", {}, "python3"}}, env.runtime());
  ASSERT_EQ(report.attempts.size(), 1u);
  EXPECT_FALSE(report.selected);
  // An interpreter that answers counts as found even when it is not selected. This is what
  // separates an incomplete runtime from a machine without Python.
  EXPECT_TRUE(report.found_interpreter);
  // The line begins with an absolute path because the interpreter reports its own executable, not
  // the command name it was started by.
  EXPECT_TRUE(report.attempts[0].starts_with("python3 -> /")) << report.attempts[0];
  EXPECT_TRUE(report.attempts[0].ends_with(") 缺少 fairseq")) << report.attempts[0];

  // No interpreter anywhere: the three commands are tried, none answers.
  const fs::path empty = env.root() / "empty-bin";
  fs::create_directories(empty);
  env.vars.set("PATH", empty.string());
  report = probe_python_modules(env.runtime());
  EXPECT_FALSE(report.selected);
  EXPECT_FALSE(report.found_interpreter);
  EXPECT_EQ(report.attempts, (std::vector<std::string>{"python3 -> python3: No such file or directory",
                                                       "python3.10 -> python3.10: No such file or directory",
                                                       "python3.11 -> python3.11: No such file or directory"}));
}

TEST(PythonEnvironment, HomeOnlyForAFullInstallationAndPackagesFirst) {
  RvcEnv env;
  // A fixed PATH lets the expected overrides below be written out literally.
  env.vars.set("PATH", "/usr/bin:/bin");
  const fs::path full = env.root() / "full";
  write_file(full / "bin/python3", "");
  // An os.py under lib/python3.x beside bin makes the folder look like a full installation.
  write_file(full / "lib/python3.10/os.py", "");
  const fs::path venv = env.root() / "venv";
  write_file(venv / "bin/python3", "");
  write_file(venv / "lib/python3.10/os.py", "");
  // This file is the one difference from the full installation above, and it must be enough to
  // suppress the overrides.
  write_file(venv / "pyvenv.cfg", "home = /usr/bin\n");
  const fs::path colon = env.root() / "a:b";
  write_file(colon / "bin/python3", "");
  write_file(colon / "lib/python3.11/os.py", "");

  using Overrides = std::vector<std::pair<std::string, std::optional<std::string>>>;
  // Overrides are compared as a list, so their order counts too: PYTHONHOME comes before PATH.
  struct Case {
    std::string program;
    Overrides expected;
  } cases[] = {
      {(full / "bin/python3").string(),
       {{"PYTHONHOME", full.string()}, {"PATH", (full / "bin").string() + ":/usr/bin:/bin"}}},
      {(venv / "bin/python3").string(), {}},  // PYTHONHOME would keep a virtual environment from starting
      {"python3", {}},
      {(env.root() / "nothing/bin/python3").string(), {}},
      {(colon / "bin/python3").string(), {{"PYTHONHOME", colon.string()}}},  // PATH cannot hold a ':' folder
  };
  for (const auto& c : cases) {
    // A fresh SpawnOptions for each case ensures that the overrides seen come from this one call.
    SpawnOptions command;
    apply_python_environment(command, c.program);
    EXPECT_EQ(command.env_overrides, c.expected) << c.program;
  }

  // With neither a python-packages folder nor PYTHONPATH there is no value at all, rather than an
  // empty one.
  EXPECT_EQ(sidecar_python_path(env.runtime()), std::nullopt);
  env.vars.set("PYTHONPATH", "/p/one:/p/two");
  EXPECT_EQ(sidecar_python_path(env.runtime()), "/p/one:/p/two");
  fs::create_directories(env.runtime() / "python-packages");
  // The runtime's own packages go in front of the inherited entries, so they win when both hold a
  // module of the same name.
  EXPECT_EQ(sidecar_python_path(env.runtime()), (env.runtime() / "python-packages").string() + ":/p/one:/p/two");
}

TEST(PythonEnvironment, VirtualEnvironmentRunsWithTheRule) {
  // A real virtual environment (without pip, offline) starts with what the rule gives it.
  RvcEnv env;
  const fs::path venv = env.root() / "venv";
  auto made = run_to_end({.program = "python3", .args = {"-m", "venv", "--without-pip", venv.string()},
                          .stderr_to = Stdio::pipe()},
                         std::chrono::seconds(60));
  ASSERT_TRUE(made && made->status.success()) << (made ? made->stderr_text : made.error());
  // sys.prefix is the environment's folder only if the interpreter recognised its virtual
  // environment, so the printed path proves more than a clean exit would.
  SpawnOptions command{.program = venv / "bin/python3", .args = {"-c", "import sys; print(sys.prefix)"}};
  apply_python_environment(command, command.program.string());
  auto out = run_to_end(command, std::chrono::seconds(60));
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(out->status.success());
  EXPECT_EQ(out->stdout_text, venv.string() + "\n");
}

TEST(PythonProbe, RuntimeIncompleteMessageNamesWhatTheRuntimeLacks) {
  RvcEnv env;
  const fs::path rt = env.runtime();
  // Attempts are joined with "；", and each absent part of the runtime adds a clause of its own
  // after the advice to reinstall.
  EXPECT_EQ(runtime_incomplete_message({"a -> x", "b -> y"}, rt),
            "本地 RVC 环境不完整：a -> x；b -> y。请重新安装Moravel，并确保安装过程完成运行环境下载。"
            "；缺少私有依赖目录：" + (rt / "python-packages").string() +
                "；缺少便携 Python：" + (rt / "python/bin/python3").string());
  // An empty folder and an empty file are enough to drop both clauses: the message looks at
  // existence, not content.
  fs::create_directories(rt / "python-packages");
  write_file(rt / "python/bin/python3", "");
  EXPECT_EQ(runtime_incomplete_message({"a -> x"}, rt),
            "本地 RVC 环境不完整：a -> x。请重新安装Moravel，并确保安装过程完成运行环境下载。");
}

}  // namespace
