// The local conversion service: a Python program (rvc_http_service.py) that the player runs as a
// child process and reaches over plain HTTP on 127.0.0.1.
//
// All of it runs with RvcState locked by the caller, so a start (probe, asset check, up to 30 s of
// readiness polling), a job request, a capability query and a stop never overlap:
//
//   auto lock = app.rvc_state->lock();
//   auto caps = start_sidecar(**lock);   // reuses a service that answers, else starts one
//   ...
//   stop_sidecar(**lock);                // kills the service's process group and waits for it
//
// The service is started in a process group of its own with its input from /dev/null and its
// output appended to logs/sidecar.log of the runtime folder; stopping it kills the whole group
// (whatever it started itself included) and reaps it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/app_state.hpp"
#include "records/rvc.hpp"

namespace moravel {

inline constexpr std::chrono::milliseconds kHealthTimeout{1500};
inline constexpr std::chrono::seconds kReadinessLimit{30};
inline constexpr std::chrono::milliseconds kReadinessPoll{500};

// "未找到本地 RVC 环境。…": no interpreter answered the probe.
extern const char* const kNoPythonRuntimeMessage;

// rvc_http_service.py: beside the executable in `rvc-sidecar-protected`, then `rvc-sidecar`;
// then the same two under `native` in the current folder. The first that exists, else the
// third place (which then fails the existence check).
std::filesystem::path locate_sidecar_script();

// The message for interpreters that lack modules: the probe's attempt lines, and what the
// runtime folder is missing (its private packages, its portable Python).
std::string runtime_incomplete_message(const std::vector<std::string>& attempts,
                                       const std::filesystem::path& runtime_dir);

// One health request; the capabilities with `port` set, or the HTTP client's error text.
std::expected<SidecarCapabilities, std::string> sidecar_health(std::uint16_t port);

// Reuses the recorded service while it answers and its port is held by its own process group;
// otherwise starts one on a new port. A port that another process listens on is never used:
// "本地转换服务端口 {} 已被其他进程占用".
std::expected<SidecarCapabilities, std::string> start_sidecar(RvcState& state);
// The recorded service's port, while the service's own process group listens on it:
// "本地转换服务未启动" without one, "本地转换服务未响应" when nothing listens on it any more,
// "本地转换服务端口 {} 已被其他进程占用" when another process holds it (the service died and
// something else took the port).
std::expected<std::uint16_t, std::string> trusted_service_port(const RvcState& state);
// Stops the recorded process, if any, and clears the port. Never fails.
void stop_sidecar(RvcState& state);

// "None", or Some("text") with the text's quotes and backslashes escaped, as log lines write an
// optional value.
std::string log_option_text(const std::optional<std::string>& value);

// Commands.
std::expected<SidecarCapabilities, std::string> rvc_start_sidecar(AppState& app);
std::expected<void, std::string> rvc_stop_sidecar(AppState& app);
std::expected<SidecarCapabilities, std::string> rvc_get_capabilities(AppState& app);

}  // namespace moravel
