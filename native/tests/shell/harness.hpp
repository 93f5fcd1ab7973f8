// Real parts for the shell's tests: a private X server (Xvfb), a private D-Bus session, a
// temporary HOME with its XDG folders, WebKitWebDriver driving the real player, and a small
// WebDriver client on libcurl.
#pragma once

#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/process.hpp"

namespace moravel::test {

namespace fs = std::filesystem;
using Json = nlohmann::json;  // key order of objects does not matter to the tests
using namespace std::chrono_literals;

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Waits until `ready` holds, at most `limit`.
template <typename F>
bool eventually(F ready, std::chrono::milliseconds limit = 20s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(25ms);
  }
  return ready();
}

inline int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

inline std::string read_line(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// ---- processes --------------------------------------------------------------------------------

struct ProcessInfo {
  int pid = 0;
  int parent = 0;
  std::string name;  // the kernel's short name (/proc/<pid>/comm, at most 15 bytes)
  fs::path exe;
};

inline std::vector<ProcessInfo> all_processes() {
  std::vector<ProcessInfo> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string id = entry.path().filename().string();
    if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) continue;
    ProcessInfo p;
    p.pid = std::stoi(id);
    const std::string stat = slurp(entry.path() / "stat");
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;  // gone meanwhile
    p.name = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    rest >> state >> p.parent;
    p.exe = fs::read_symlink(entry.path() / "exe", ec);
    out.push_back(std::move(p));
  }
  return out;
}

// The running `player` started below this process, and every process below it (its web and
// network processes), the player first; empty when it is not running.
inline std::vector<ProcessInfo> player_processes(const fs::path& player) {
  const auto all = all_processes();
  auto parent_of = [&](int pid) {
    for (const auto& p : all) {
      if (p.pid == pid) return p.parent;
    }
    return 0;
  };
  auto descends_from = [&](int pid, int ancestor) {
    for (int p = pid; p > 1; p = parent_of(p)) {
      if (p == ancestor) return true;
    }
    return false;
  };
  std::error_code ec;
  const fs::path wanted = fs::canonical(player, ec);
  std::vector<ProcessInfo> tree;
  for (const auto& p : all) {
    if (p.exe == wanted && descends_from(p.pid, ::getpid())) tree.push_back(p);
  }
  if (tree.empty()) return tree;
  const int root = tree.front().pid;
  for (const auto& p : all) {
    if (p.pid != root && descends_from(p.pid, root)) tree.push_back(p);
  }
  return tree;
}

// A temporary HOME and XDG folders, a private X display and D-Bus session, all in the
// environment of this process (children inherit them) and all removed at the end.
class Desktop {
 public:
  Desktop() {
    char tmpl[] = "/tmp/moravel-shell-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    for (auto sub : {"home", "config", "data", "cache", "run"}) fs::create_directories(root_ / sub);
    fs::permissions(root_ / "run", fs::perms::owner_all);
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    // The player's shared rings and timeline under names of this test alone, removed at the end.
    shm_prefix_ = "moravel-shelltest-" + std::to_string(::getpid()) + "-";
    setenv("MORAVEL_SHM_PREFIX", shm_prefix_.c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GDK_BACKEND", "x11", 1);
    // Software rendering: the machine has no GPU. The web renderer is the player's own choice, as
    // on a user's machine.
    unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    unsetenv("WAYLAND_DISPLAY");

    auto x = spawn({.program = "Xvfb",
                    .args = {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x800x24"},
                    .stdout_to = Stdio::pipe(),
                    .stderr_to = Stdio::file(root_ / "xvfb.log")});
    if (!x) throw std::runtime_error(x.error());
    xvfb_.emplace(std::move(*x));
    std::string display = read_line(xvfb_->stdout_fd());
    if (display.empty()) throw std::runtime_error("Xvfb did not start: " + slurp(root_ / "xvfb.log"));
    setenv("DISPLAY", (":" + display).c_str(), 1);

    auto bus = spawn({.program = "dbus-daemon",
                      .args = {"--session", "--nofork", "--print-address=1"},
                      .stdout_to = Stdio::pipe(),
                      .stderr_to = Stdio::file(root_ / "dbus.log")});
    if (!bus) throw std::runtime_error(bus.error());
    dbus_.emplace(std::move(*bus));
    std::string address = read_line(dbus_->stdout_fd());
    if (address.empty()) throw std::runtime_error("dbus-daemon did not start: " + slurp(root_ / "dbus.log"));
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  ~Desktop() {
    dbus_.reset();
    xvfb_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
    for (const auto& entry : fs::directory_iterator("/dev/shm", ec)) {
      if (entry.path().filename().string().starts_with(shm_prefix_)) fs::remove(entry.path(), ec);
    }
  }
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
  std::string shm_prefix_;
  std::optional<ChildProcess> xvfb_;
  std::optional<ChildProcess> dbus_;
};

// A WebDriver session on the real player, started through WebKitWebDriver. The player runs
// through a small wrapper that records its standard error and exit status.
class Driver {
 public:
  Driver(const Desktop& desktop, const fs::path& player, std::vector<std::string> extra_args = {})
      : dir_(desktop.root()) {
    wrapper_ = dir_ / "player.sh";
    std::ofstream(wrapper_) << "#!/bin/sh\n\"" << player.string() << "\" \"$@\" 2>>\"" << (dir_ / "player.log").string()
                            << "\"\necho $? > \"" << (dir_ / "exit-code.tmp").string() << "\"\nmv \""
                            << (dir_ / "exit-code.tmp").string() << "\" \"" << (dir_ / "exit-code").string() << "\"\n";
    fs::permissions(wrapper_, fs::perms::owner_all);
    int port = free_port();
    base_ = fmt::format("http://127.0.0.1:{}", port);
    auto d = spawn({.program = "WebKitWebDriver",
                    .args = {fmt::format("--port={}", port)},
                    .stdout_to = Stdio::file(dir_ / "webdriver.log"),
                    .stderr_to = Stdio::file(dir_ / "webdriver.log", true)});
    if (!d) throw std::runtime_error(d.error());
    driver_.emplace(std::move(*d));
    if (!eventually([&] { return request("GET", "/status", nullptr).has_value(); }, 10s)) {
      throw std::runtime_error("WebKitWebDriver did not answer");
    }
    std::vector<std::string> args = {"--automation"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    Json caps = {{"capabilities",
                  {{"alwaysMatch",
                    {{"webkitgtk:browserOptions", {{"binary", wrapper_.string()}, {"args", args}}}}}}}};
    auto created = request("POST", "/session", caps);
    if (!created || !created->contains("value") || !(*created)["value"].contains("sessionId")) {
      throw std::runtime_error("no WebDriver session: " + (created ? created->dump() : std::string("no answer")) +
                               "\n" + slurp(dir_ / "player.log") + slurp(dir_ / "webdriver.log"));
    }
    session_ = (*created)["value"]["sessionId"].get<std::string>();
  }
  ~Driver() {
    if (!session_.empty()) request("DELETE", "/session/" + session_, nullptr);
    driver_.reset();
  }
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // Runs `body` (the body of an async function; `return` gives the result) in the current window.
  Json run(const std::string& body) {
    std::string script = "const done = arguments[arguments.length - 1];"
                         "(async () => {" + body + "})().then((v) => done({ok: v === undefined ? null : v}),"
                         " (e) => done({err: typeof e === 'string' ? e : {notAString: String(e)}}));";
    auto r = session_request("POST", "/execute/async", Json{{"script", script}, {"args", Json::array()}});
    if (!r.contains("ok") && !r.contains("err")) throw std::runtime_error("script failed: " + r.dump());
    return r;
  }
  // The value of an expression that must not fail.
  Json eval(const std::string& body) {
    Json r = run(body);
    if (!r.contains("ok")) throw std::runtime_error("script rejected: " + r.dump() + " for " + body);
    return r["ok"];
  }

  std::vector<std::string> handles() {
    std::vector<std::string> out;
    for (auto& h : session_request("GET", "/window/handles", nullptr)) out.push_back(h.get<std::string>());
    return out;
  }
  // Switches to the window whose page has this label; false when there is none.
  bool switch_to(const std::string& label) {
    for (const auto& h : handles()) {
      // A window that closes while the walk passes it (a dialog that just answered) is skipped.
      try {
        session_request("POST", "/window", Json{{"handle", h}});
        if (eval("return window.__MORAVEL__ ? window.__MORAVEL__.label : null;") == label) return true;
      } catch (const std::exception&) {
        continue;
      }
    }
    return false;
  }
  void close_current() { session_request("DELETE", "/window", nullptr); }

  // WebDriver elements: found by CSS selector in the current window, typed into and clicked
  // as a user would (real key and mouse events).
  std::optional<std::string> find(const std::string& css) {
    auto r = request("POST", "/session/" + session_ + "/element", Json{{"using", "css selector"}, {"value", css}});
    if (!r || !(*r)["value"].is_object()) return std::nullopt;
    for (auto& [key, id] : (*r)["value"].items()) {
      if (key.starts_with("element-")) return id.get<std::string>();
    }
    return std::nullopt;
  }
  void type(const std::string& element, const std::string& text) {
    session_request("POST", "/element/" + element + "/value", Json{{"text", text}});
  }
  void click(const std::string& element) { session_request("POST", "/element/" + element + "/click", Json::object()); }
  // Replaces a field's text as a user does: select all with Control+A, then type over it. (The
  // WebDriver "clear" sets the value from script, which a controlled React field does not take
  // as an edit: a re-render before the typing puts the old text back and the typing appends.)
  // Two key sequences: WebKitGTK's driver keeps Control down through a sequence, null key or not.
  void replace_text(const std::string& element, const std::string& text) {
    type(element, "\ue009a");
    type(element, text);
  }
  // The page's open alert or confirm dialog: its text (none while no dialog is open), and answers.
  std::optional<std::string> alert_text() {
    auto r = request("GET", "/session/" + session_ + "/alert/text", nullptr);
    if (!r || !r->contains("value") || !(*r)["value"].is_string()) return std::nullopt;
    return (*r)["value"].get<std::string>();
  }
  void accept_alert() { session_request("POST", "/alert/accept", Json::object()); }
  void dismiss_alert() { session_request("POST", "/alert/dismiss", Json::object()); }
  void navigate(const std::string& url) { session_request("POST", "/url", Json{{"url", url}}); }

  std::string player_log() const { return slurp(dir_ / "player.log"); }
  std::optional<int> exit_code() const {
    if (!fs::exists(dir_ / "exit-code")) return std::nullopt;
    return std::stoi(slurp(dir_ / "exit-code"));
  }
  // The session is over once the player has gone; nothing to delete then.
  void forget_session() { session_.clear(); }

 private:
  Json session_request(const std::string& method, const std::string& path, const Json& body) {
    auto r = request(method, "/session/" + session_ + path, body);
    if (!r) throw std::runtime_error("WebDriver did not answer " + path);
    if ((*r).contains("value") && (*r)["value"].is_object() && (*r)["value"].contains("error")) {
      throw std::runtime_error("WebDriver error on " + path + ": " + r->dump());
    }
    return (*r)["value"];
  }

  std::optional<Json> request(const std::string& method, const std::string& path, const Json& body) {
    CURL* curl = curl_easy_init();
    std::string url = base_ + path;
    std::string payload = body.is_null() ? std::string() : body.dump();
    std::string response;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (method == "POST") curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* out) {
      static_cast<std::string*>(out)->append(p, s * n);
      return s * n;
    });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
    CURLcode rc = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK) return std::nullopt;
    auto parsed = Json::parse(response, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
  }

  fs::path dir_;
  fs::path wrapper_;
  std::string base_;
  std::string session_;
  std::optional<ChildProcess> driver_;
};

}  // namespace moravel::test
