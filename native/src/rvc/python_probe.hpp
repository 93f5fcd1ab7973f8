// Finding a Python interpreter that can run the local conversion service.
//
// The candidates come in a fixed order (the variable NABRIC_RVC_PYTHON, the runtime's own
// interpreter, the development tree's runtime, the active conda environment, the usual conda
// folders in the home folder, then the commands python3, python3.10 and python3.11). Each is run
// with a short script that only asks the import system whether the service's modules can be
// found and prints one JSON line; the first interpreter that lacks none is selected.
//
//   auto report = probe_python_modules(rvc_runtime_dir());
//   if (report.selected) { auto& [candidate, probe] = *report.selected; ... }
//
// Every Python process of the player gets the same environment rule: a full Python installation
// runs with PYTHONHOME at its prefix and its bin folder first on PATH (a virtual environment gets
// neither: it finds its base installation itself, and PYTHONHOME would break it), and the
// runtime's private packages lead PYTHONPATH.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process.hpp"
#include "records/rvc.hpp"

namespace moravel {

struct PythonCandidate {
  std::string program;              // a path, or a command name looked up in PATH
  std::vector<std::string> arguments;  // placed before any others
  std::string label;                // how the candidate is named in messages and logs
  bool operator==(const PythonCandidate&) const = default;
};

struct PythonProbeReport {
  std::vector<std::string> attempts;  // one line per candidate tried and not selected
  std::optional<std::pair<PythonCandidate, PythonProbe>> selected;
  bool found_interpreter = false;  // some candidate answered with a readable probe
};

// The modules the service needs, in the order the probe reports them missing.
inline constexpr std::string_view kRequiredPythonModules[] = {"torch",    "numpy",   "librosa", "soundfile",
                                                              "pyworld",  "fairseq", "scipy"};

// Longest wait for one probe process; one that runs longer is killed and counts as failed.
inline constexpr std::chrono::seconds kProbeTimeout{60};

// The ordered, de-duplicated candidates for this runtime folder. Reads the environment, the
// home folder and the current folder, and tests which paths exist; starts nothing.
std::vector<PythonCandidate> find_python_candidates(const std::filesystem::path& runtime_dir);

// Probes the candidates one by one until one has every module.
PythonProbeReport probe_python_modules(const std::filesystem::path& runtime_dir);
// The same over a given list (the probe of a single candidate included).
PythonProbeReport probe_python_candidates(const std::vector<PythonCandidate>& candidates,
                                          const std::filesystem::path& runtime_dir);

// The script passed after "-c".
std::string_view python_probe_script();

// Adds PYTHONHOME and PATH for the interpreter to a command being built.
void apply_python_environment(SpawnOptions& command, std::string_view program);

// PYTHONPATH for the runtime's Python processes: its `python-packages` folder when it exists,
// then the entries of our own PYTHONPATH. None when that is empty or cannot be joined.
std::optional<std::string> sidecar_python_path(const std::filesystem::path& runtime_dir);

// How a child ended, as the conversion messages write it: "exit code: 1"; a child killed by a
// signal: "signal: 9 (SIGKILL)".
std::string exit_status_text(const ExitStatus& status);

}  // namespace moravel
