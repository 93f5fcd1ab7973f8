/*
 * Runs a Python HTTP service as a child process on a loopback port and reports its state. A start
 * first tries the recorded service; failing that, it probes for an interpreter, fetches the model
 * assets, picks a port, spawns the script and polls until the child's process group listens there
 * and answers a health request. RvcState holds the process and the port, both set after the spawn
 * and cleared together by stop_sidecar. The rvc_ commands take the state's lock; the functions
 * that receive an RvcState expect it to be held.
 */
#include "rvc/sidecar.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/client_log.hpp"
#include "core/runtime.hpp"
#include "platform/paths.hpp"
#include "platform/port_owner.hpp"
#include "platform/process.hpp"
#include "rvc/assets.hpp"
#include "rvc/python_probe.hpp"
#include "core/runtime_dir.hpp"
#include "rvc/service_client.hpp"

namespace moravel {

namespace fs = std::filesystem;

const char* const kNoPythonRuntimeMessage =
    "未找到本地 RVC 环境。请到设置 →「配置本地 RVC 环境」一键安装，或重新安装Moravel并完成运行环境下载。";

namespace {

// Looks at the entry itself and does not follow a symbolic link, so a link whose target is gone
// still counts as present.
bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// A port that the system hands out for 127.0.0.1, free the moment it is read.
std::expected<std::uint16_t, std::string> free_loopback_port() {
  UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock) return std::unexpected(std::string(std::strerror(errno)));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the system to choose; getsockname below reads back the number it chose. The socket
  // is closed on return so that the service can bind the port itself.
  addr.sin_port = 0;
  if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return std::unexpected(std::string(std::strerror(errno)));
  socklen_t length = sizeof addr;
  if (::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&addr), &length) != 0)
    return std::unexpected(std::string(std::strerror(errno)));
  return ntohs(addr.sin_port);
}

// Fails a start: the line "[RVC] 启动失败: {}" and the message.
std::unexpected<std::string> start_failure(std::string message) {
  echo_client_log(fmt::format("[RVC] 启动失败: {}", message));
  return std::unexpected(std::move(message));
}

// Keeps the recorded port beside otherwise default capabilities, so a query can tell a silent
// service from one that was not started.
SidecarCapabilities no_answer(std::optional<std::uint16_t> port) {
  SidecarCapabilities caps;
  caps.port = port;
  return caps;
}

std::string foreign_port_message(std::uint16_t port) {
  return fmt::format("本地转换服务端口 {} 已被其他进程占用", port);
}

// Waits for the freshly spawned service to answer its health check. Only a listener of the
// service's own process group counts: another local process that took the port first would
// otherwise be handed the jobs' paths.
std::expected<SidecarCapabilities, std::string> await_readiness(RvcState& state, std::uint16_t port) {
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    // Checked once per round, so the wait can run past the limit by the length of one health
    // request and one sleep.
    if (std::chrono::steady_clock::now() - started > kReadinessLimit) {
      echo_client_log(fmt::format("[RVC] sidecar 启动超时，端口: {}", port));
      stop_sidecar(state);
      return std::unexpected(std::string("本地转换服务启动超时"));
    }
    // Asked before the port, so a service that dies at once is reported with its exit status
    // instead of after the full time limit. stop_sidecar then clears the process and port that
    // start_sidecar had already recorded.
    auto exited = state.process->try_wait();
    if (!exited) return std::unexpected(exited.error());
    if (*exited) {
      const std::string status = exit_status_text(**exited);
      echo_client_log(fmt::format("[RVC] sidecar 启动后提前退出，状态: {}", status));
      stop_sidecar(state);
      return std::unexpected(fmt::format("本地转换服务启动失败，退出状态：{}", status));
    }
    // Nobody listening yet just means another round, while a foreign listener ends the start at
    // once, since the service cannot get that port any more.
    const PortHolder holder = tcp_port_holder(port, state.process->pid());
    if (holder == PortHolder::Other) {
      echo_client_log(fmt::format("[RVC] sidecar 端口 {} 被其他进程监听，放弃启动", port));
      stop_sidecar(state);
      return std::unexpected(foreign_port_message(port));
    }
    if (holder == PortHolder::Group) {
      // A failed health request is no error here: the service may be listening before it can
      // answer, so the loop polls again.
      if (auto health = sidecar_health(port)) {
        echo_client_log(fmt::format("[RVC] sidecar 就绪，端口: {}, device: {}, cuda: {}", port,
                                    log_option_text(health->device), health->cuda_available));
        return health;
      }
    }
    std::this_thread::sleep_for(kReadinessPoll);
  }
}

}  // namespace

std::string log_option_text(const std::optional<std::string>& value) {
  if (!value) return "None";
  std::string out = "Some(\"";
  for (char c : *value) {
    // The backslash goes in ahead of the character it protects, so the value a"b is written as
    // Some("a\"b").
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\")";
}

fs::path locate_sidecar_script() {
  std::vector<fs::path> candidates;
  if (auto exe = paths::executable_dir()) {
    candidates.push_back(*exe / "rvc-sidecar-protected" / "rvc_http_service.py");
    candidates.push_back(*exe / "rvc-sidecar" / "rvc_http_service.py");
  }
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  // Without a known current folder the last two candidates become relative paths starting with
  // ".".
  if (ec) cwd = ".";
  const fs::path fallback = cwd / "native" / "rvc-sidecar-protected" / "rvc_http_service.py";
  candidates.push_back(fallback);
  candidates.push_back(cwd / "native" / "rvc-sidecar" / "rvc_http_service.py");
  for (const auto& c : candidates) {
    if (fs::exists(c, ec)) return c;
  }
  return fallback;
}

std::string runtime_incomplete_message(const std::vector<std::string>& attempts, const fs::path& runtime_dir) {
  std::string message = fmt::format("本地 RVC 环境不完整：{}。请重新安装Moravel，并确保安装过程完成运行环境下载。",
                                    fmt::join(attempts, "；"));
  // Each part is added only for what is absent: with both in place, the message holds the probe's
  // attempts alone.
  if (const fs::path packages = runtime_packages_dir(runtime_dir); !entry_exists(packages))
    message += fmt::format("；缺少私有依赖目录：{}", packages.string());
  if (const fs::path python = runtime_python_path(runtime_dir); !entry_exists(python))
    message += fmt::format("；缺少便携 Python：{}", python.string());
  return message;
}

// Success means that a reply came and could be parsed. The service's own `ok` value is handed on
// in the result, not judged here.
std::expected<SidecarCapabilities, std::string> sidecar_health(std::uint16_t port) {
  auto body = service_request(kHealthTimeout, "GET", port, "/v1/health");
  if (!body) return std::unexpected(body.error());
  auto health = read_json_text<HealthResponse>(*body);
  if (!health) return std::unexpected(body_error_text(health.error()));
  return SidecarCapabilities{health->ok, port, std::move(health->runtime_version), std::move(health->device),
                             health->cuda_available};
}

// Asks the system again on each call, because a recorded port does not tell who listens on it now.
// The child's pid identifies the process group to compare with.
std::expected<std::uint16_t, std::string> trusted_service_port(const RvcState& state) {
  if (!state.port || !state.process) return std::unexpected(std::string("本地转换服务未启动"));
  switch (tcp_port_holder(*state.port, state.process->pid())) {
    case PortHolder::Group: return *state.port;
    case PortHolder::Nobody: return std::unexpected(std::string("本地转换服务未响应"));
    case PortHolder::Other: break;
  }
  echo_client_log(fmt::format("[RVC] sidecar 端口 {} 被其他进程监听", *state.port));
  return std::unexpected(foreign_port_message(*state.port));
}

void stop_sidecar(RvcState& state) {
  // The state is emptied before the kill, so a second call finds no process and only clears the
  // port again. The wait after SIGKILL reaps the child, which would otherwise stay as a zombie;
  // both results are dropped because the process may already be gone.
  if (auto process = std::exchange(state.process, nullptr)) {
    echo_client_log("[RVC] 停止 sidecar 进程");
    (void)process->kill_group(SIGKILL);
    (void)process->wait();
  }
  state.port.reset();
}

std::expected<SidecarCapabilities, std::string> start_sidecar(RvcState& state) {
  // Reuse takes two proofs, the right listener and a health reply. If either is missing, the old
  // process is stopped before a new one starts, so two services never share one state.
  if (state.port) {
    // Reused only while its port is still held by the service's own processes.
    if (auto port = trusted_service_port(state); port) {
      if (auto health = sidecar_health(*port)) {
        echo_client_log(fmt::format("[RVC] 复用已启动 sidecar，端口: {}", *port));
        return health;
      }
    }
    echo_client_log(fmt::format("[RVC] 已记录端口 {} 的 sidecar 无响应，准备重启", *state.port));
    stop_sidecar(state);
  }

  const fs::path runtime = rvc_runtime_dir();
  auto report = probe_python_modules(runtime);
  if (!report.selected) {
    // An interpreter that was found but not usable gets the detailed list of attempts; no
    // interpreter at all gets the advice to install one.
    return start_failure(report.found_interpreter ? runtime_incomplete_message(report.attempts, runtime)
                                                  : std::string(kNoPythonRuntimeMessage));
  }
  // These names refer into `report`, which therefore has to outlive the building of the command
  // below.
  const auto& [python, probe] = *report.selected;

  if (auto assets = download_pretrained_models(runtime); !assets) {
    echo_client_log(fmt::format("[RVC] 准备运行资产失败: {}", assets.error()));
    return std::unexpected(assets.error());
  }

  const fs::path script = locate_sidecar_script();
  if (!entry_exists(script)) return start_failure("本地转换服务脚本不存在");

  // The port is not reserved between this call and the moment the service binds it, so slow work
  // such as the asset download belongs above this line.
  auto port = free_loopback_port();
  if (!port) return std::unexpected(port.error());

  const fs::path numba_cache = runtime / "numba-cache";
  std::error_code ignored;
  // A cache folder that cannot be created does not stop the start, unlike the log folder further
  // down.
  fs::create_directories(numba_cache, ignored);

  echo_client_log(fmt::format("[RVC] 启动 sidecar，端口: {}, python: {} ({}), runtime: {}, script: {}", *port,
                              probe.executable, probe.version, runtime.string(), script.string()));

  // The interpreter's own arguments come first, then the script, then the script's options. With
  // port 50123 the tail reads: script --port 50123 --runtime-dir folder.
  SpawnOptions command{.program = python.program, .args = python.arguments};
  for (std::string arg : {script.string(), std::string("--port"), std::to_string(*port), std::string("--runtime-dir"),
                          runtime.string()}) {
    command.args.push_back(std::move(arg));
  }
  // The assignment replaces the whole list, so later additions must follow it. The Python settings
  // force UTF-8 whatever the locale, keep the user's site-packages out of the private runtime and
  // send output to the log without buffering. The OMP and MKL values hold the numeric libraries to
  // one thread, and the KMP one lets a process load more than one copy of the OpenMP runtime.
  command.env_overrides = {{"PYTHONUTF8", "1"},
                           {"PYTHONIOENCODING", "utf-8"},
                           {"PYTHONNOUSERSITE", "1"},
                           {"NUMBA_CACHE_DIR", numba_cache.string()},
                           {"KMP_DUPLICATE_LIB_OK", "TRUE"},
                           {"OMP_NUM_THREADS", "1"},
                           {"MKL_NUM_THREADS", "1"},
                           {"PYTHONUNBUFFERED", "1"}};
  apply_python_environment(command, python.program);
  // PYTHONPATH is set only when there is something to put in it.
  if (auto python_path = sidecar_python_path(runtime); python_path && !python_path->empty())
    command.env_overrides.emplace_back("PYTHONPATH", std::move(*python_path));

  const fs::path logs = runtime_logs_dir(runtime);
  std::error_code ec;
  fs::create_directories(logs, ec);
  if (ec) return std::unexpected(fmt::format("创建本地转换日志目录失败: {}", ec.message()));
  const fs::path log = logs / "sidecar.log";
  {
    // Opened just to create the file and to report a failure in its own words before anything is
    // spawned. O_APPEND without truncation leaves the lines of earlier runs in place.
    UniqueFd probe_open(::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!probe_open) return std::unexpected(fmt::format("打开本地转换日志失败: {}", std::strerror(errno)));
  }
  echo_client_log(fmt::format("[RVC] sidecar 日志写入: {}", log.string()));
  // Both streams append to the one file: their lines interleave as the service writes them.
  command.stdout_to = Stdio::file(log, true);
  command.stderr_to = Stdio::file(log, true);

  auto child = spawn(command);
  if (!child) return std::unexpected(fmt::format("启动本地转换服务失败: {}", child.error()));
  // Recorded before the wait, because await_readiness reads the process from the state and its
  // failure paths rely on stop_sidecar finding it there.
  state.process = std::make_shared<ChildProcess>(std::move(*child));
  state.port = *port;
  return await_readiness(state, *port);
}

std::expected<SidecarCapabilities, std::string> rvc_start_sidecar(AppState& app) {
  auto shared = app.rvc_state;
  // The lock is taken inside the job and held until the start has succeeded or failed, so a stop
  // or a query made meanwhile waits for it. The job holds its own copy of the state handle and
  // does not refer to `app`.
  return run_blocking("启动本地转换服务任务中断", [shared]() -> std::expected<SidecarCapabilities, std::string> {
    auto state = shared->lock();
    if (!state) return std::unexpected(state.error());
    return start_sidecar(**state);
  });
}

std::expected<void, std::string> rvc_stop_sidecar(AppState& app) {
  auto state = app.rvc_state->lock();
  if (!state) return std::unexpected(state.error());
  stop_sidecar(**state);
  return {};
}

std::expected<SidecarCapabilities, std::string> rvc_get_capabilities(AppState& app) {
  auto state = app.rvc_state->lock();
  if (!state) return std::unexpected(state.error());
  const auto port = (*state)->port;
  if (!port) return no_answer(std::nullopt);
  // A foreign listener or a failed health request is an answer here, not an error; only a failed
  // lock is. The query neither stops nor restarts the service.
  if (!trusted_service_port(**state)) return no_answer(port);
  auto health = sidecar_health(*port);
  return health ? *health : no_answer(port);
}

}  // namespace moravel
