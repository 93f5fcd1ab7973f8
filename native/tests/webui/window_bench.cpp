// Benchmark (not a test): the interface's memory and the opening of its sub-windows, measured from
// outside on the real player under Xvfb (software rendering), signed in to the stand-in cloud.
//
//   window_bench STANDIN_STATE_DIR [--rounds N] [--only memory|opening] [--keep-logs DIR] [PLAYER...]
//
// --keep-logs copies each round's player log (its trace lines and the pages' console) into DIR.
//
// STANDIN_STATE_DIR is a running stand-in cloud's state folder (tools/standin-cloud/start). With
// several players (a build before and after a change) the rounds alternate between them.
//
// Memory: PSS and RSS of the player's whole process tree (the player, its web and network
// processes), each from /proc/<pid>/smaps_rollup: signed in with a song playing and only the main
// window, then with the karaoke stage open on it. PSS shares each library page among every process
// on the machine that maps it, so the same tree reads lower while others run WebKit; the tree's
// resident pages counted once (/proc/<pid>/pagemap, as root) are what its PSS reads when nothing
// else maps them, whatever else runs.
// Opening: every sub-window of the interface's window table, opened from the signed-in main
// window as the interface opens it (created hidden, shown by its own page once drawn), one after
// another on an otherwise idle player: the time from the shell's creation request to the page's
// show request and to the first frame on screen that holds the window's content (the shell's
// trace, MORAVEL_STARTUP_TRACE), and to the first visible sign that the window is coming.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <unordered_set>
#include <string>
#include <vector>

#include "stage_support.hpp"
#include "webui_support.hpp"

using namespace moravel::test;

namespace {

struct SubWindow {
  const char* label;
  const char* title;
  int width;
  int height;
  bool fixed;
};

// The interface's window table (web/src/bridge/windows.ts), opened with its options
// (web/src/bridge/bridge.ts, windowCreateOptions).
constexpr SubWindow kWindows[] = {
    {"karaoke", "Moravel · 演唱", 960, 720, true},      {"theme", "外观", 460, 640, true},
    {"skin-picker", "选择界面风格", 560, 480, true},     {"settings", "设置", 520, 660, true},
    {"audio", "DAW 插件配置", 460, 520, true},           {"convert", "音色转换", 540, 360, false},
    {"credit", "积分", 560, 640, true},                  {"account", "账号设置", 500, 700, true},
    {"about", "关于", 360, 200, true},                   {"runtime-logs", "运行日志", 720, 560, true},
    {"runtime-download", "配置本地转换环境", 560, 520, true}, {"message", "系统通知", 460, 620, true},
    {"update", "软件更新", 480, 420, true},              {"plugin-update", "插件更新", 600, 500, true},
    {"delete-confirm", "删除本地歌曲", 400, 220, true},  {"resing-confirm", "重新演唱", 360, 200, true},
    {"playlist-preview", "歌单海报预览", 480, 526, false}, {"playlist-history", "历史歌单", 440, 560, true},
};

std::string create_script(const SubWindow& w) {
  std::string limits = w.fixed ? fmt::format("minWidth: {0}, maxWidth: {0}, minHeight: {1}, maxHeight: {1}, ", w.width, w.height)
                               : std::string();
  // The ground of the placeholder and of the page until it draws: the theme's panel colour, read
  // as the interface reads it.
  return fmt::format(
      "const ink = document.createElement('canvas').getContext('2d');"
      "ink.fillStyle = getComputedStyle(document.documentElement).getPropertyValue('--panel').trim();"
      "ink.fillRect(0, 0, 1, 1);"
      "const background = '#' + [...ink.getImageData(0, 0, 1, 1).data.slice(0, 3)].map((v) => v.toString(16).padStart(2, '0')).join('');"
      "localStorage.setItem('moravel-window-focus:{0}', '1');"
      "await __MORAVEL__.window.create('{0}', {{title: {1}, width: {2}, height: {3}, {4}center: true, resizable: false,"
      " maximizable: false, decorations: false, alwaysOnTop: false, visible: false, focus: false, url: 'index.html',"
      " background}});",
      w.label, Json(std::string(w.title)).dump(), w.width, w.height, limits);
}

// ---- memory -------------------------------------------------------------------------------------

struct Memory {
  double pss_mib = 0;
  double rss_mib = 0;
  int processes = 0;
  double once_mib = -1;  // the tree's resident pages counted once; -1 where frame numbers are hidden
};

Memory memory_of(int pid) {
  std::ifstream in(fmt::format("/proc/{}/smaps_rollup", pid));
  Memory m;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string key;
    double kib = 0;
    fields >> key >> kib;
    if (key == "Pss:") m.pss_mib = kib / 1024;
    if (key == "Rss:") m.rss_mib = kib / 1024;
  }
  return m;
}

// Where a process's PSS lies, from /proc/<pid>/smaps: MiB by kind of mapping.
std::map<std::string, double> pss_by_kind(int pid, const fs::path& player) {
  std::map<std::string, double> out;
  std::ifstream in(fmt::format("/proc/{}/smaps", pid));
  std::string kind;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 17) {
      std::istringstream fields(line);
      std::string range, perms, offset, dev, inode, path;
      fields >> range >> perms >> offset >> dev >> inode;
      std::getline(fields >> std::ws, path);
      if (path.empty() || path == "[heap]" || path.starts_with("[anon")) kind = "heap and anonymous";
      else if (path.find("/fonts/") != std::string::npos || path.ends_with(".ttc") || path.ends_with(".ttf")) kind = "system fonts";
      else if (path.starts_with("/memfd:") || path.starts_with("/dev/shm") || path.starts_with("/SYSV")) kind = "shared buffers";
      else if (fs::path(path).filename() == fs::path(player).filename() || path.find("(deleted)") != std::string::npos) kind = "program file";
      else if (path.find("libLLVM") != std::string::npos || path.find("/dri/") != std::string::npos) kind = "software GL";
      else if (path.starts_with("/")) kind = "libraries";
      else kind = "other";
    } else if (line.starts_with("Pss:")) {
      out[kind] += std::stod(line.substr(4)) / 1024;
    }
  }
  return out;
}

// The resident pages of the processes, each counted once: the page frames of every mapping that
// holds any, from /proc/<pid>/pagemap. -1 when the frame numbers read as 0 (not root).
double resident_once_mib(const std::vector<ProcessInfo>& tree) {
  constexpr uint64_t kPage = 4096, kChunk = 65536;
  std::unordered_set<uint64_t> frames;
  bool hidden = false;
  std::vector<uint64_t> entries(kChunk);
  for (const ProcessInfo& p : tree) {
    const int fd = ::open(fmt::format("/proc/{}/pagemap", p.pid).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    std::ifstream smaps(fmt::format("/proc/{}/smaps", p.pid));
    uint64_t start = 0, end = 0;
    for (std::string line; std::getline(smaps, line);) {
      if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 17) {
        start = std::stoull(line.substr(0, line.find('-')), nullptr, 16);
        end = std::stoull(line.substr(line.find('-') + 1), nullptr, 16);
      } else if (line.starts_with("Rss:") && std::stoull(line.substr(4)) > 0) {
        for (uint64_t page = start / kPage; page < end / kPage; page += kChunk) {
          const uint64_t n = std::min(kChunk, end / kPage - page);
          const ssize_t got = ::pread(fd, entries.data(), n * 8, static_cast<off_t>(page * 8));
          for (ssize_t i = 0; i < got / 8; ++i) {
            if ((entries[i] >> 63) == 0) continue;  // not present
            const uint64_t frame = entries[i] & ((uint64_t{1} << 55) - 1);
            if (frame == 0) hidden = true;
            else frames.insert(frame);
          }
        }
      }
    }
    ::close(fd);
  }
  return hidden ? -1 : static_cast<double>(frames.size() * kPage) / (1024 * 1024);
}

// PSS and RSS per process of the tree, by process name; "total" for the whole tree, with its
// resident pages counted once.
std::map<std::string, Memory> tree_memory(const fs::path& player) {
  std::map<std::string, Memory> out;
  const std::vector<ProcessInfo> tree = player_processes(player);
  out["total"].once_mib = resident_once_mib(tree);
  for (const ProcessInfo& p : tree) {
    const Memory m = memory_of(p.pid);
    for (auto* slot : {&out[p.name], &out["total"]}) {
      slot->pss_mib += m.pss_mib;
      slot->rss_mib += m.rss_mib;
      slot->processes += 1;
    }
  }
  return out;
}

// ---- the trace ----------------------------------------------------------------------------------

// The shell's trace lines of the latest window with `label` in the player's log: event ->
// monotonic seconds.
std::map<std::string, double> trace_of(const std::string& log, const std::string& label) {
  std::map<std::string, double> events;
  static const std::regex line(R"(\[StartupTrace\] ([\d.]+) (\S+) (\S+))");
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
    if ((*it)[2] != label) continue;
    if ((*it)[3] == "create-requested") events.clear();
    events[(*it)[3]] = std::stod((*it)[1]);
  }
  return events;
}

// The real-shell suites' sign-in, as a user does it.
struct SignIn : WebUiTest {
  using WebUiTest::sign_in;
};

struct Opening {
  double to_feedback_ms = -1;
  double to_loaded_ms = -1;
  double to_show_ms = -1;
  double to_content_ms = -1;
};

struct Round {
  std::map<std::string, Memory> playing, stage;
  std::vector<std::pair<std::string, std::map<std::string, double>>> stage_kinds;  // per process
  std::map<std::string, Opening> openings;
};

// Main window only, a song playing; then the stage open on the same song.
void measure_memory(Driver& d, const fs::path& player, const fs::path& library, Round& round) {
  Json songs = d.eval(fmt::format("return await __MORAVEL__.invoke('library_scan', {{path: {}}});", Json(library.string()).dump()));
  const std::string id = songs.at(0).at("id").get<std::string>();
  d.eval(fmt::format("await __MORAVEL__.invoke('song_load_for_singing', {{songId: {}}});"
                     "await __MORAVEL__.invoke('player_play');",
                     Json(id).dump()));
  if (!eventually([&] { return d.eval("return (await __MORAVEL__.invoke('player_status')).is_playing;") == true; })) {
    throw std::runtime_error("the player did not start: " + d.player_log());
  }
  std::this_thread::sleep_for(8s);
  round.playing = tree_memory(player);

  // The stage open on the same song.
  d.eval(fmt::format("localStorage.setItem('moravel-window-focus:karaoke', '1');"
                     "await __MORAVEL__.window.create('karaoke', {});",
                     kKaraokeWindowOptions));
  if (!eventually([&] { return d.switch_to("karaoke"); }) ||
      !eventually([&] { return d.eval("return document.querySelectorAll('.lyric-line').length > 1;") == true; })) {
    throw std::runtime_error("the stage did not draw: " + d.player_log());
  }
  std::this_thread::sleep_for(8s);
  round.stage = tree_memory(player);
  for (const ProcessInfo& p : player_processes(player)) round.stage_kinds.emplace_back(p.name, pss_by_kind(p.pid, player));
  if (!d.switch_to("main")) throw std::runtime_error("no main window");
  d.eval("await __MORAVEL__.invoke('player_stop'); await __MORAVEL__.window.close('karaoke');");
  if (!eventually([&] { return d.eval("return await __MORAVEL__.window.exists('karaoke');") == false; })) {
    throw std::runtime_error("the stage did not close");
  }

}

void measure_openings(Driver& d, Round& round) {
  // Each sub-window opened on an idle player, then closed.
  for (const SubWindow& w : kWindows) {
    std::this_thread::sleep_for(1500ms);  // the closed window's process winds down
    d.eval(create_script(w));
    const bool drawn = eventually([&] { return trace_of(d.player_log(), w.label).count("content-drawn") > 0; }, 60s);
    auto t = trace_of(d.player_log(), w.label);
    Opening o;
    if (drawn) {
      const double t0 = t["create-requested"];
      o.to_content_ms = (t["content-drawn"] - t0) * 1000;
      if (t.count("page-loaded")) o.to_loaded_ms = (t["page-loaded"] - t0) * 1000;
      if (t.count("show-requested")) o.to_show_ms = (t["show-requested"] - t0) * 1000;
      if (t.count("feedback")) o.to_feedback_ms = (t["feedback"] - t0) * 1000;
    }
    round.openings[w.label] = o;
    d.eval(fmt::format("await __MORAVEL__.window.close('{}');", w.label));
    eventually([&] { return d.eval(fmt::format("return await __MORAVEL__.window.exists('{}');", w.label)) == false; });
  }
}

// Which halves of the benchmark a run measures.
struct Parts {
  bool memory = true;
  bool opening = true;
  fs::path keep_logs;  // where each round's player log is copied; empty for none
};

Round run_round(const fs::path& player, const std::map<std::string, std::string>& standin, Parts parts) {
  Desktop desktop;
  for (const char* key : {"MORAVEL_DEV_CA_FILE", "MORAVEL_DEV_HOST_MAP"}) setenv(key, standin.at(key).c_str(), 1);
  setenv("MORAVEL_STARTUP_TRACE", "1", 1);
  AudioServer audio(desktop.root() / "audio");
  const fs::path library = make_stage_library(desktop.root(), 600);
  PluginStandIn rack;
  Driver d(desktop, player);
  SignIn::sign_in(d);
  if (d.eval("return !!document.querySelector('.app-frame');") != true) throw std::runtime_error("sign-in failed");
  Round round;
  if (parts.memory) measure_memory(d, player, library, round);
  if (parts.opening) measure_openings(d, round);
  unsetenv("MORAVEL_STARTUP_TRACE");
  if (!parts.keep_logs.empty()) {
    static int kept = 0;
    fs::create_directories(parts.keep_logs);
    std::ofstream(parts.keep_logs / fmt::format("round-{}-{}.log", ++kept, player.filename().string())) << d.player_log();
  }
  return round;
}

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

void print_memory(const std::vector<Round>& results) {
  std::printf("memory, MiB, each round    %-34s %-34s\n", "main window, song playing", "stage open");
  std::set<std::string> names;
  for (const auto& round : results) {
    for (const auto& [name, m] : round.playing) names.insert(name);
    for (const auto& [name, m] : round.stage) names.insert(name);
  }
  for (const auto& name : names) {
    std::string cells[2];
    for (const auto& round : results) {
      int i = 0;
      for (const auto* side : {&round.playing, &round.stage}) {
        auto m = side->find(name);
        cells[i++] += m == side->end() ? "      -      "
                                       : fmt::format(" {:4.0f}/{:4.0f}{:<4}", m->second.pss_mib, m->second.rss_mib,
                                                     m->second.processes > 1 && name != "total"
                                                         ? fmt::format(" x{}", m->second.processes)
                                                         : "");
      }
    }
    std::printf("  PSS/RSS %-18s %-34s %-34s\n", name.c_str(), cells[0].c_str(), cells[1].c_str());
  }
  std::printf("where the PSS lies with the stage open (first round), MiB:\n");
  for (const auto& [name, kinds] : results.front().stage_kinds) {
    std::string cells;
    for (const auto& [kind, mib] : kinds) cells += fmt::format("  {} {:.1f}", kind, mib);
    std::printf("  %-18s%s\n", name.c_str(), cells.c_str());
  }
  std::vector<double> main_pss, stage_pss, main_once, stage_once;
  for (const auto& round : results) {
    main_pss.push_back(round.playing.at("total").pss_mib);
    stage_pss.push_back(round.stage.at("total").pss_mib);
    main_once.push_back(round.playing.at("total").once_mib);
    stage_once.push_back(round.stage.at("total").once_mib);
  }
  std::printf("the tree's resident pages counted once (its PSS with nothing else mapping them), MiB: main window "
              "%.0f, stage open %.0f\n",
              median(main_once), median(stage_once));
  std::printf("goal: main window plus stage <= 200 MiB PSS for the whole tree: median %.0f MiB -> %s "
              "(main window only: %.0f MiB)\n",
              median(stage_pss), median(stage_pss) <= 200 ? "met" : "NOT met", median(main_pss));
}

void print_openings(const std::vector<Round>& results, int rounds) {
  std::printf("opening, ms from the creation request (median of %d)  %10s %12s %10s %14s\n", rounds, "feedback",
              "page loaded", "shown", "content drawn");
  std::vector<double> worst;
  for (const SubWindow& w : kWindows) {
    std::vector<double> fb, loaded, show, content;
    for (const auto& round : results) {
      const Opening& o = round.openings.at(w.label);
      if (o.to_feedback_ms >= 0) fb.push_back(o.to_feedback_ms);
      if (o.to_loaded_ms >= 0) loaded.push_back(o.to_loaded_ms);
      if (o.to_show_ms >= 0) show.push_back(o.to_show_ms);
      if (o.to_content_ms >= 0) content.push_back(o.to_content_ms);
    }
    auto cell = [](const std::vector<double>& v) { return v.empty() ? std::string("-") : fmt::format("{:.0f}", median(v)); };
    std::printf("  %-18s %-33s %10s %12s %10s %14s\n", w.label, w.title, cell(fb).c_str(), cell(loaded).c_str(),
                cell(show).c_str(), cell(content).c_str());
    worst.push_back(content.empty() ? 1e9 : median(content));
  }
  const double slowest = *std::max_element(worst.begin(), worst.end());
  std::printf("goal: every sub-window drawn within 300 ms of the request: slowest median %.0f ms -> %s\n", slowest,
              slowest <= 300 ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) try {
  if (argc < 2) {
    std::fprintf(stderr, "usage: window_bench STANDIN_STATE_DIR [--rounds N] [--only memory|opening] [--keep-logs DIR] [PLAYER...]\n");
    return 2;
  }
  std::map<std::string, std::string> standin;
  std::ifstream env(fs::path(argv[1]) / "env");
  for (std::string line; std::getline(env, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) standin[line.substr(0, eq)] = line.substr(eq + 1);
  }
  if (!standin.contains("MORAVEL_DEV_HOST_MAP")) throw std::runtime_error("no stand-in cloud at " + std::string(argv[1]));
  int rounds = 2;
  std::vector<fs::path> players;
  Parts parts;
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]) == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    else if (std::string(argv[i]) == "--keep-logs" && i + 1 < argc) parts.keep_logs = argv[++i];
    else if (std::string(argv[i]) == "--only" && i + 1 < argc) {
      const std::string only = argv[++i];
      parts.memory = only == "memory";
      parts.opening = only == "opening";
      if (!parts.memory && !parts.opening) throw std::runtime_error("--only takes memory or opening");
    }
    else players.emplace_back(argv[i]);
  }
  if (players.empty()) players.emplace_back(MORAVEL_PLAYER);
  ::signal(SIGPIPE, SIG_IGN);

  std::vector<std::vector<Round>> results(players.size());
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t k = 0; k < players.size(); ++k) {
      const std::size_t p = r % 2 == 0 ? k : players.size() - 1 - k;
      std::printf("round %d, %s, load %s\n", r + 1, players[p].c_str(), load_average().c_str());
      std::fflush(stdout);
      results[p].push_back(run_round(players[p], standin, parts));
    }
  }

  for (std::size_t p = 0; p < players.size(); ++p) {
    std::printf("\n== %s (%d rounds)\n", players[p].c_str(), rounds);
    if (parts.memory) print_memory(results[p]);
    if (parts.opening) print_openings(results[p], rounds);
  }
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "window_bench: %s\n", e.what());
  return 1;
}
