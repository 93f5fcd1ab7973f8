/*
 * Looks for a Python interpreter that has the required modules. find_python_candidates lists
 * programs in order of preference, and probe_python_candidates runs a short script with one after
 * another until one reports nothing missing. The script prints a JSON object that
 * parse_python_probe reads back. The two environment helpers set up the run so that a bundled
 * installation finds its own standard library and the runtime's packages. A candidate that is
 * passed over leaves a line in `attempts`, so the report can explain a search that found nothing.
 */
#include "rvc/python_probe.hpp"

#include <string.h>

#include <cstdlib>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/client_log.hpp"
#include "platform/paths.hpp"
#include "records/json.hpp"
#include "records/text.hpp"
#include "core/runtime_dir.hpp"

namespace moravel {

namespace fs = std::filesystem;

namespace {

// A variable that is set, not empty and valid UTF-8 (anything else counts as unset).
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  std::string text(v);
  if (utf8_lossy(text) != text) return std::nullopt;
  return text;
}

// Any kind of entry counts, a dangling link included.
bool entry_exists(const fs::path& p) {
  std::error_code ec;
  // symlink_status looks at the link itself rather than its target, which is why a dangling link
  // counts. An error such as a missing parent folder reads as not existing.
  return fs::exists(fs::symlink_status(p, ec));
}

// The interpreters a runtime folder may hold: a portable installation in `python`, a virtual
// environment in `.venv`, or the folder itself as an installation.
constexpr std::string_view kRuntimeInterpreters[] = {"python/bin/python3", ".venv/bin/python3", "bin/python3"};

// Conda installations in the home folder.
constexpr std::string_view kHomeCondaInterpreters[] = {"miniconda3/bin/python", "anaconda3/bin/python",
                                                       ".conda/envs/rvc/bin/python", "miniconda3/envs/rvc/bin/python",
                                                       "anaconda3/envs/rvc/bin/python"};

// Asks the import system where each module would come from, importing none of them.
std::string build_probe_script() {
  std::string names;
  // The trailing comma after each name keeps the Python parentheses a tuple even with a single
  // module; without it the loop would walk over the letters of one string.
  for (std::string_view n : kRequiredPythonModules) names += fmt::format("'{}', ", n);
  return fmt::format(
      "import importlib.util, json, sys\n"
      "missing = [n for n in ({}) if importlib.util.find_spec(n) is None]\n"
      "print(json.dumps({{'executable': sys.executable, 'version': sys.version.split()[0], 'missing': missing}},"
      " ensure_ascii=False))\n",
      names);
}

// Empty pieces are kept, so joining gives back the same text: "a::b" splits into "a", "" and "b".
// An empty text gives no entries at all, not one empty entry, which in PATH would mean the current
// folder.
std::vector<std::string> split_path_list(std::string_view text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  size_t start = 0;
  for (;;) {
    size_t colon = text.find(':', start);
    out.emplace_back(text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) return out;
    start = colon + 1;
  }
}

// Joined with ':'; none when an entry holds the separator itself.
std::optional<std::string> join_path_list(const std::vector<std::string>& entries) {
  std::string out;
  for (size_t i = 0; i < entries.size(); ++i) {
    // Pieces from split_path_list never hold a ':', so for the callers here only the folder they
    // put in front can cause this.
    if (entries[i].find(':') != std::string::npos) return std::nullopt;
    if (i > 0) out.push_back(':');
    out += entries[i];
  }
  return out;
}

// A full Python installation at prefix: its standard library is there (lib/python3.N/os.py), and
// it is not a virtual environment (no pyvenv.cfg beside the interpreter or at the prefix).
bool is_full_installation(const fs::path& bin_dir) {
  const fs::path prefix = bin_dir.parent_path();
  // The prefix is empty for a relative program such as "bin/python3", which is therefore not
  // treated as a full installation. A virtual environment must be left out because its standard
  // library lives in the base installation, and a PYTHONHOME pointing at it would keep Python from
  // starting.
  if (prefix.empty() || entry_exists(bin_dir / "pyvenv.cfg") || entry_exists(prefix / "pyvenv.cfg")) return false;
  std::error_code ec;
  // A missing or unreadable lib folder sets `ec` and ends the loop without an exception, so the
  // answer is false.
  for (fs::directory_iterator it(prefix / "lib", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with("python3") && entry_exists(it->path() / "os.py")) return true;
  }
  return false;
}

std::string trimmed_lossy(std::string_view bytes) {
  return std::string(trim_unicode_whitespace(utf8_lossy(bytes)));
}

}  // namespace

std::string_view python_probe_script() {
  // Built once and kept for the life of the program, so the returned view stays valid.
  static const std::string script = build_probe_script();
  return script;
}

std::string exit_status_text(const ExitStatus& status) {
  if (status.code) return fmt::format("exit code: {}", *status.code);
  if (status.signal) {
    // Gives the name without "SIG", or null for a number it does not know: signal 9 reads "signal:
    // 9 (SIGKILL)".
    const char* abbrev = ::sigabbrev_np(*status.signal);
    return abbrev != nullptr ? fmt::format("signal: {} (SIG{})", *status.signal, abbrev)
                             : fmt::format("signal: {}", *status.signal);
  }
  return "unknown exit status";
}

// The order is the preference, as probing stops at the first complete interpreter: the explicit
// setting, the runtime folder, the source tree, conda, then plain commands. Fixed paths are listed
// only when something stands there, while command names go in unchecked and show at the probe
// whether they exist.
std::vector<PythonCandidate> find_python_candidates(const fs::path& runtime_dir) {
  std::vector<PythonCandidate> all;
  if (auto value = env_text("NABRIC_RVC_PYTHON"); value && !trim_unicode_whitespace(*value).empty()) {
    // A path or a command name: either way the program is the value as set.
    all.push_back({*value, {}, fmt::format("NABRIC_RVC_PYTHON={}", *value)});
  }
  auto add_present = [&](const fs::path& path, std::string label) {
    if (entry_exists(path)) all.push_back({path.string(), {}, std::move(label)});
  };
  for (std::string_view rel : kRuntimeInterpreters) {
    const fs::path p = runtime_dir / rel;
    add_present(p, p.string());
  }
  std::error_code ec;
  if (fs::path cwd = fs::current_path(ec); !ec) {
    for (std::string_view rel : kRuntimeInterpreters) {
      const fs::path p = cwd / "native" / "rvc-runtime" / rel;
      add_present(p, fmt::format("源码本地转换 Python: {}", p.string()));
    }
  }
  if (auto conda = env_text("CONDA_PREFIX"); conda && !trim_unicode_whitespace(*conda).empty()) {
    add_present(fs::path(*conda) / "bin" / "python", fmt::format("CONDA_PREFIX={}", *conda));
  }
  if (auto home = paths::home_dir()) {
    for (std::string_view rel : kHomeCondaInterpreters) {
      const fs::path p = *home / rel;
      add_present(p, fmt::format("常见本地转换 Python: {}", p.string()));
    }
  }
  for (const char* command : {"python3", "python3.10", "python3.11"}) all.push_back({command, {}, command});

  // The first occurrence of a program with its arguments wins, with its label.
  std::vector<PythonCandidate> out;
  std::set<std::string> seen;
  for (auto& c : all) {
    // With NABRIC_RVC_PYTHON=python3 the later plain "python3" has the same key and is dropped, so
    // the log names the setting as the source. Likewise an active conda in ~/miniconda3 keeps its
    // CONDA_PREFIX label.
    std::string key = c.program + " ";
    for (size_t i = 0; i < c.arguments.size(); ++i) key += (i > 0 ? " " : "") + c.arguments[i];
    if (seen.insert(std::move(key)).second) out.push_back(std::move(c));
  }
  return out;
}

void apply_python_environment(SpawnOptions& command, std::string_view program) {
  // A command name is found through PATH: there is no installation folder to point at.
  const fs::path bin_dir = fs::path(program).parent_path();
  if (bin_dir.empty() || !is_full_installation(bin_dir)) return;
  // For /opt/py/bin/python3 this sets PYTHONHOME to /opt/py and puts /opt/py/bin at the front of
  // PATH, ahead of the inherited entries.
  command.env_overrides.emplace_back("PYTHONHOME", bin_dir.parent_path().string());
  std::vector<std::string> entries{bin_dir.string()};
  if (const char* own = std::getenv("PATH")) {
    for (auto& e : split_path_list(own)) entries.push_back(std::move(e));
  }
  // An entry that cannot be joined leaves PATH as inherited.
  if (auto joined = join_path_list(entries)) command.env_overrides.emplace_back("PATH", std::move(*joined));
}

std::optional<std::string> sidecar_python_path(const fs::path& runtime_dir) {
  std::vector<std::string> entries;
  // The runtime's packages go before the user's own PYTHONPATH entries, so its versions of a
  // module win the import.
  if (const fs::path packages = runtime_packages_dir(runtime_dir); entry_exists(packages)) {
    entries.push_back(packages.string());
  }
  if (const char* own = std::getenv("PYTHONPATH")) {
    for (auto& e : split_path_list(own)) entries.push_back(std::move(e));
  }
  if (entries.empty()) return std::nullopt;
  return join_path_list(entries);
}

PythonProbeReport probe_python_candidates(const std::vector<PythonCandidate>& candidates, const fs::path& runtime_dir) {
  PythonProbeReport report;
  const auto python_path = sidecar_python_path(runtime_dir);
  for (const PythonCandidate& c : candidates) {
    SpawnOptions command{.program = c.program, .args = c.arguments, .stderr_to = Stdio::pipe()};
    // The candidate's own arguments stay in front; Python hands everything after the -c script to
    // the script itself.
    command.args.push_back("-c");
    command.args.emplace_back(python_probe_script());
    // The script prints paths unescaped, so its output must be UTF-8 whatever the locale.
    // PYTHONNOUSERSITE keeps packages from the user's home site folder from making an incomplete
    // interpreter look complete.
    command.env_overrides = {{"PYTHONUTF8", "1"}, {"PYTHONIOENCODING", "utf-8"}, {"PYTHONNOUSERSITE", "1"}};
    apply_python_environment(command, c.program);
    // With no joined list there is no override, and an inherited PYTHONPATH is left alone.
    if (python_path) command.env_overrides.emplace_back("PYTHONPATH", *python_path);

    auto out = run_to_end(std::move(command), kProbeTimeout);
    if (!out) {
      report.attempts.push_back(fmt::format("{} -> {}", c.label, out.error()));
      continue;
    }
    if (!out->status.success()) {
      // The best explanation comes first: stderr, which holds Python's traceback, then stdout,
      // then the bare exit status when both are blank.
      std::string reason = trimmed_lossy(out->stderr_text);
      if (reason.empty()) reason = trimmed_lossy(out->stdout_text);
      if (reason.empty()) reason = fmt::format("探测失败，退出状态：{}", exit_status_text(out->status));
      report.attempts.push_back(fmt::format("{} -> {}", c.label, reason));
      continue;
    }
    auto probe = parse_python_probe(out->stdout_text);
    if (!probe) {
      report.attempts.push_back(fmt::format("{} -> Python 探测结果解析失败: {}", c.label, probe.error()));
      continue;
    }
    // Set as soon as an interpreter has answered, even with modules missing. True without
    // `selected` thus means that Python is there but incomplete, as opposed to no working Python
    // at all.
    report.found_interpreter = true;
    if (probe->missing.empty()) {
      echo_client_log(fmt::format("[RVC] RVC Python 可用，candidate: {}, executable: {}, version: {}", c.label,
                                  probe->executable, probe->version));
      // The probe is moved from here, so the log line above must come before it.
      report.selected.emplace(c, std::move(*probe));
      return report;
    }
    report.attempts.push_back(fmt::format("{} -> {} ({}) 缺少 {}", c.label, probe->executable, probe->version,
                                          fmt::join(probe->missing, "、")));
  }
  return report;
}

PythonProbeReport probe_python_modules(const fs::path& runtime_dir) {
  return probe_python_candidates(find_python_candidates(runtime_dir), runtime_dir);
}

}  // namespace moravel
