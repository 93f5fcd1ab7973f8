// The local conversion service as a real Python child serving HTTP on 127.0.0.1, driven through
// the command router.
#include "rvc/sidecar.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <future>
#include <mutex>
#include <regex>

#include "main/app_commands.hpp"
#include "standin.hpp"
#include "rvc_test_support.hpp"

using namespace moravel;
using namespace moravel::rvctest;
using namespace std::chrono_literals;

namespace {

// Runs the service's whole life through the router: start, reuse, restart after a kill, stop,
// shutdown, and the ways a start can fail. The tests share one pattern: arrange the environment,
// start, then compare the reply, the recorded process and the client log. The capabilities reply
// is the usual check of what the state still records, and this constant is that reply when nothing
// is recorded. Some tests act while a start is still running; they watch the client log to learn
// when the child has been spawned.
constexpr const char* kNoService =
    R"({"running":false,"port":null,"runtimeVersion":null,"device":null,"cudaAvailable":false})";

// `env` is declared before `state`, so the state is destroyed while the temporary runtime and the
// changed variables are still in place.
class Service : public ::testing::Test {
 protected:
  void SetUp() override {
    env.make_runtime();
    env.install_service_script();
    // A proxy named by the environment must never see the loopback calls.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) env.vars.set(name, "http://127.0.0.1:9");
  }
  // Runs even when an ASSERT ends a test early, so a started service does not outlive its test.
  // The result is dropped because a test may already have stopped the service.
  void TearDown() override { (void)shutdown_app(state); }

  // Turns the JSON reply back into a struct so that two starts can be compared as a whole. A JSON
  // null leaves the optional field unset; a failed start records a test failure and returns the
  // defaults.
  SidecarCapabilities start() {
    auto reply = call(state, "rvc_start_sidecar");
    EXPECT_TRUE(reply.has_value()) << reply.error();
    if (!reply) return {};
    auto json = parse_json(*reply);
    SidecarCapabilities caps;
    caps.running = (*json)["running"].get<bool>();
    if (!(*json)["port"].is_null()) caps.port = (*json)["port"].get<std::uint16_t>();
    if (!(*json)["runtimeVersion"].is_null()) caps.runtime_version = (*json)["runtimeVersion"].get<std::string>();
    if (!(*json)["device"].is_null()) caps.device = (*json)["device"].get<std::string>();
    caps.cuda_available = (*json)["cudaAvailable"].get<bool>();
    return caps;
  }
  std::string start_error() {
    auto reply = call(state, "rvc_start_sidecar");
    EXPECT_FALSE(reply.has_value()) << *reply;
    return reply ? std::string() : reply.error();
  }
  // Takes the state's lock, so it waits while a start in progress holds it. Returns -1 when no
  // process is recorded.
  pid_t service_pid() {
    auto rvc = state.rvc_state->lock();
    return (*rvc)->process ? (*rvc)->process->pid() : -1;
  }
  // A failed command becomes the word "error", which matches none of the expected JSON texts.
  std::string capabilities() { return call(state, "rvc_get_capabilities").value_or("error"); }

  RvcEnv env;
  AppState state;
};

TEST_F(Service, StartReuseRestartAfterKillAndStop) {
  const auto first = start();
  ASSERT_TRUE(first.port);
  EXPECT_TRUE(first.running);
  EXPECT_EQ(first.runtime_version, "standin-1");
  EXPECT_EQ(first.device, "cpu");
  EXPECT_FALSE(first.cuda_available);
  const pid_t pid = service_pid();
  // The pid must be positive before it is signalled: kill() treats 0 and negative numbers as
  // process groups or as everything it may reach.
  ASSERT_GT(pid, 0);
  EXPECT_EQ(::getpgid(pid), pid) << "the service leads a process group of its own";
  EXPECT_EQ(capabilities(), fmt::format(R"({{"running":true,"port":{},"runtimeVersion":"standin-1","device":"cpu","cudaAvailable":false}})",
                                        *first.port));

  // A second start answers from the running service.
  EXPECT_EQ(start(), first);
  // The same pid shows that the reply came from the existing child and not from a quick
  // replacement.
  EXPECT_EQ(service_pid(), pid);
  EXPECT_NE(env.client_log_text().find(fmt::format("[RVC] 复用已启动 sidecar，端口: {}", *first.port)), std::string::npos);

  // Killed from outside: the recorded port no longer answers, and the next start replaces it.
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  // The kernel closes the listening socket as the process dies.
  while (capabilities().starts_with(R"({"running":true)")) std::this_thread::sleep_for(10ms);
  // The port of the dead service is still reported, next to running=false, because asking for
  // capabilities does not clear the record. The next start needs it to log which port went silent.
  EXPECT_EQ(capabilities(), fmt::format(R"({{"running":false,"port":{},"runtimeVersion":null,"device":null,"cudaAvailable":false}})",
                                        *first.port));
  const auto second = start();
  ASSERT_TRUE(second.port);
  EXPECT_TRUE(second.running);
  EXPECT_NE(*second.port, *first.port);
  const pid_t second_pid = service_pid();
  EXPECT_NE(second_pid, pid);
  const std::string log = env.client_log_text();
  EXPECT_NE(log.find(fmt::format("[RVC] 已记录端口 {} 的 sidecar 无响应，准备重启", *first.port)), std::string::npos);
  EXPECT_NE(log.find(fmt::format("[RVC] sidecar 就绪，端口: {}, device: Some(\"cpu\"), cuda: false", *second.port)),
            std::string::npos);
  // The service's own output lands in sidecar.log, appended across starts.
  const std::string service_log = testenv::read_all(env.sidecar_log());
  EXPECT_NE(service_log.find(fmt::format("listening on 127.0.0.1:{}", *first.port)), std::string::npos);
  EXPECT_NE(service_log.find(fmt::format("listening on 127.0.0.1:{}", *second.port)), std::string::npos);

  // Stopping kills the whole group and reaps it; a second stop finds nothing to do.
  EXPECT_EQ(call(state, "rvc_stop_sidecar"), "null");
  // Signal 0 sends nothing and just tests existence. A killed but unreaped child would still be
  // found, so this also proves that the service was waited for.
  EXPECT_TRUE(process_gone(second_pid));
  // A negative pid addresses the process group, so children left behind by the service would show
  // up here.
  EXPECT_NE(::kill(-second_pid, 0), 0);
  EXPECT_EQ(call(state, "rvc_stop_sidecar"), "null");
  EXPECT_EQ(capabilities(), kNoService);
}

// Each case breaks one thing in an otherwise complete runtime. After the failure, the error, the
// capabilities, the recorded process and the log line must all agree that nothing was started.
TEST(ServiceStart, FailuresLeaveNothingRecorded) {
  struct Case {
    // Runs after the runtime and the service script are in place, because some cases remove files
    // from them.
    std::function<void(RvcEnv&)> arrange;
    std::string error;
    std::string log_line;
  } cases[] = {
      {[](RvcEnv& e) { e.vars.set("RVC_STANDIN_EXIT_AT_START", "1"); }, "本地转换服务启动失败，退出状态：exit code: 1",
       "[RVC] sidecar 启动后提前退出，状态: exit code: 1"},
      {[](RvcEnv& e) { fs::remove(e.work() / "native/rvc-sidecar/rvc_http_service.py"); }, "本地转换服务脚本不存在",
       "[RVC] 启动失败: 本地转换服务脚本不存在"},
      // A missing model is fetched as the manifest lists it; this manifest lists none.
      {[](RvcEnv& e) {
         fs::remove(e.runtime() / "pretrained_models/rmvpe.pt");
         const fs::path store = fs::path(MORAVEL_STANDIN_STATE) / "objects/stores" / fmt::format("rvc-{}", ::getpid());
         // The manifest itself is valid, so the start gets past reading it and fails on the model
         // that it does not list.
         write_file(store / "manifest.json", R"({"baseUrl":"https://nabric-assets.oss.test/none","items":[]})");
         test_support::use_standin_cloud();
         e.vars.set("NABRIC_RVC_PRETRAINED_MANIFEST_URL",
                    fmt::format("https://nabric-assets.oss.test/__standin/store/rvc-{}/manifest.json", ::getpid()));
       },
       "转换运行模型清单缺少 rmvpe.pt", "[RVC] 准备运行资产失败: 转换运行模型清单缺少 rmvpe.pt"},
      {[](RvcEnv& e) {
         // An empty folder as the whole PATH hides the machine's own interpreters; the runtime
         // holds no portable one either.
         fs::create_directories(e.root() / "empty-bin");
         e.vars.set("PATH", (e.root() / "empty-bin").string());
       },
       kNoPythonRuntimeMessage, std::string("[RVC] 启动失败: ") + kNoPythonRuntimeMessage},
  };
  for (auto& c : cases) {
    RvcEnv env;
    env.make_runtime();
    env.install_service_script();
    AppState state;
    c.arrange(env);
    auto reply = call(state, "rvc_start_sidecar");
    ASSERT_FALSE(reply.has_value()) << *reply;
    EXPECT_EQ(reply.error(), c.error);
    EXPECT_EQ(call(state, "rvc_get_capabilities"), kNoService) << c.error;
    EXPECT_FALSE((*state.rvc_state->lock())->process) << c.error;
    EXPECT_NE(env.client_log_text().find(c.log_line), std::string::npos) << c.log_line;
  }
  std::error_code ec;
  // The store lies under MORAVEL_STANDIN_STATE and not in RvcEnv's folder, so it is removed by
  // hand. The error-code overload keeps a failed removal from throwing.
  fs::remove_all(fs::path(MORAVEL_STANDIN_STATE) / "objects/stores" / fmt::format("rvc-{}", ::getpid()), ec);
}

TEST_F(Service, InterpreterLackingModulesIsAnIncompleteRuntime) {
  fs::remove_all(env.runtime() / "python-packages/torch");
  const std::string error = start_error();
  EXPECT_TRUE(error.starts_with("本地 RVC 环境不完整：python3 -> ")) << error;
  EXPECT_NE(error.find("缺少 torch"), std::string::npos) << error;
  // python-packages still exists with one package fewer, so the portable Python is the one part
  // named as absent.
  EXPECT_TRUE(error.ends_with("；缺少便携 Python：" + (env.runtime() / "python/bin/python3").string())) << error;
}

TEST_F(Service, ServiceThatSaysNotOkStillAnswers) {
  // Set before the start because the child takes its environment when it is spawned.
  env.vars.set("RVC_STANDIN_HEALTH_OK", "0");
  const auto caps = start();
  // `running` repeats the service's own ok flag, not whether a process exists. The start succeeds,
  // the port and version are filled in, and the process is kept.
  EXPECT_FALSE(caps.running);
  ASSERT_TRUE(caps.port);
  EXPECT_EQ(caps.runtime_version, "standin-1");
  EXPECT_GT(service_pid(), 0);
}

TEST_F(Service, CapabilitiesWaitForAStartInProgress) {
  env.vars.set("RVC_STANDIN_START_DELAY", "2");
  std::promise<CommandReply> started;
  // The reply arrives through a callback, which leaves this thread free to ask for capabilities
  // while the start is under way.
  ASSERT_TRUE(dispatch_command_json(state, "rvc_start_sidecar", "{}",
                                    [&](CommandReply r) { started.set_value(std::move(r)); }));
  // Once the service has been spawned, the start holds the state until it answers.
  while (env.client_log_text().find("[RVC] sidecar 日志写入") == std::string::npos) std::this_thread::sleep_for(10ms);
  // Without the wait this would report no service, since the child needs two seconds before it
  // listens.
  const std::string caps = capabilities();
  EXPECT_TRUE(caps.starts_with(R"({"running":true,"port":)")) << caps;
  // The callback refers to `started` on this stack, so the test must receive the reply before it
  // returns.
  auto reply = started.get_future().get();
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, caps);
}

TEST_F(Service, ShutdownStopsTheServiceAndMayRunTwice) {
  start();
  const pid_t pid = service_pid();
  ASSERT_GT(pid, 0);
  EXPECT_EQ(call(state, "shutdown_app"), "null");
  EXPECT_TRUE(process_gone(pid));
  EXPECT_EQ(capabilities(), kNoService);
  EXPECT_EQ(call(state, "shutdown_app"), "null");
  EXPECT_NE(env.client_log_text().find("[RVC] 停止 sidecar 进程"), std::string::npos);

  // A poisoned state is reported and the clean-up goes on.
  state.rvc_state->poison();
  // Shutdown still answers null with a poisoned state, whereas the service commands below each
  // return the poisoned-lock error.
  EXPECT_EQ(call(state, "shutdown_app"), "null");
  EXPECT_EQ(call(state, "rvc_get_capabilities").error(), kPoisonedLock);
  EXPECT_EQ(call(state, "rvc_start_sidecar").error(), kPoisonedLock);
  EXPECT_EQ(call(state, "rvc_stop_sidecar").error(), kPoisonedLock);
}

// Another local process listening on 127.0.0.1:port and answering like the service: it
// records every request line it gets.
class Squatter {
 public:
  explicit Squatter(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // Address reuse lets the bind succeed while old connections on the port are still in their
    // closing wait. It does not take the port from a socket that is still listening.
    const int one = 1;
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    // A failed bind is not reported as an error. listening() stays false and no thread is started,
    // so a caller can drop the object and try again.
    listening_ = ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_.get(), 16) == 0;
    // The thread starts in the constructor body, when the mutex and the request list, although
    // declared after it, already exist.
    if (listening_) thread_ = std::thread([this] { serve(); });
  }
  ~Squatter() {
    // The flag must be set before the join. The loop looks at it at least every 50 ms when idle,
    // so the join ends soon after.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool listening() const { return listening_; }
  // Returns a copy made under the lock, because the serving thread may append at the same moment.
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_.get(), POLLIN, 0};
      // The timeout is what lets the loop notice stop_; a blocking accept would keep the
      // destructor waiting.
      if (::poll(&p, 1, 50) <= 0) continue;
      UniqueFd peer(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!peer) continue;
      char buf[4096];
      const ssize_t n = ::recv(peer.get(), buf, sizeof buf, 0);
      // A peer that connects and closes without sending anything is not recorded, so the empty
      // lists checked later mean that no request was sent, not that nobody connected.
      if (n <= 0) continue;
      const std::string text(buf, static_cast<std::size_t>(n));
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(text.substr(0, text.find("\r\n")));
      }
      // One body carries both the health fields and the fields of a finished job, so a caller that
      // failed to check who was answering would accept it for either call.
      const std::string body = R"({"ok":true,"runtimeVersion":"squatter","device":"cpu","cudaAvailable":false,)"
                               R"("jobId":"j","status":"succeeded","progress":100,"message":"",)"
                               R"("outputAudioPath":"/etc/shadow"})";
      const std::string reply = fmt::format(
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
          body.size(), body);
      (void)::send(peer.get(), reply.data(), reply.size(), MSG_NOSIGNAL);
    }
  }

  UniqueFd fd_;
  bool listening_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

// The port is chosen by binding and closing a socket, so another process can take it before the
// service does; and a service that died leaves its port to whoever comes next. Neither is trusted
// with anything.
TEST_F(Service, APortAnotherProcessHoldsIsNeverTrusted) {
  // The service waits before listening; meanwhile another process takes its port.
  env.vars.set("RVC_STANDIN_START_DELAY", "5");
  std::promise<CommandReply> started;
  ASSERT_TRUE(dispatch_command_json(state, "rvc_start_sidecar", "{}",
                                    [&](CommandReply r) { started.set_value(std::move(r)); }));
  const std::regex spawned(R"(\[RVC\] 启动 sidecar，端口: (\d+),)");
  std::smatch m;
  // The match holds iterators into this string, so it is kept outside the loop and still exists
  // when the port is read from m[1].
  std::string log;
  while (!std::regex_search(log = env.client_log_text(), m, spawned)) std::this_thread::sleep_for(10ms);
  const auto port = static_cast<std::uint16_t>(std::stoi(m[1]));
  Squatter early(port);
  ASSERT_TRUE(early.listening());
  // Waits for the start to finish. It must fail although something on that port answers with
  // ok=true.
  auto reply = started.get_future().get();
  ASSERT_FALSE(reply.has_value()) << *reply;
  EXPECT_EQ(reply.error(), fmt::format("本地转换服务端口 {} 已被其他进程占用", port));
  EXPECT_EQ(capabilities(), kNoService);
  EXPECT_TRUE(early.requests().empty());

  // A running service killed from outside; another process takes its port.
  env.vars.unset("RVC_STANDIN_START_DELAY");
  const auto first = start();
  ASSERT_TRUE(first.port);
  const pid_t pid = service_pid();
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  std::unique_ptr<Squatter> late;
  while (!(late = std::make_unique<Squatter>(*first.port))->listening()) std::this_thread::sleep_for(10ms);
  // The port does answer, but not from the service that was started, so it is reported as not
  // running.
  EXPECT_EQ(capabilities(), fmt::format(R"({{"running":false,"port":{},"runtimeVersion":null,"device":null,"cudaAvailable":false}})",
                                        *first.port));
  // The job query must return the error and not the squatter's "succeeded" job with its output
  // path.
  EXPECT_EQ(call(state, "rvc_get_job", R"({"jobId":"j"})"),
            CommandReply(std::unexpected(fmt::format("本地转换服务端口 {} 已被其他进程占用", *first.port))));
  // The next start leaves that port alone and starts the service afresh.
  const auto second = start();
  ASSERT_TRUE(second.port);
  // `late` still holds the first port during this start, so the new service has to listen
  // elsewhere.
  EXPECT_NE(*second.port, *first.port);
  EXPECT_EQ(second.runtime_version, "standin-1");
  // gtest evaluates the streamed message only on failure, so front() is not called on an empty
  // list.
  EXPECT_TRUE(late->requests().empty()) << late->requests().front();
}

// Slow by nature: the readiness limit is 30 seconds.
TEST_F(Service, ServiceThatNeverAnswersTimesOut) {
  env.vars.set("RVC_STANDIN_NEVER_ANSWER", "1");
  EXPECT_EQ(start_error(), "本地转换服务启动超时");
  EXPECT_EQ(capabilities(), kNoService);
  // The child was alive when the limit ran out, so the failed start has to stop it and clear the
  // record; the last log line checked below confirms the stop.
  EXPECT_EQ(service_pid(), -1);
  const std::string log = env.client_log_text();
  EXPECT_NE(log.find("[RVC] sidecar 启动超时，端口: "), std::string::npos);
  EXPECT_NE(log.find("[RVC] 停止 sidecar 进程"), std::string::npos);
}

}  // namespace
