// One running player per user.
//
// The first start takes an exclusive lock on "<id>.lock" and listens on the Unix socket
// "<id>.sock", both in $XDG_RUNTIME_DIR (else the application data folder). A later start finds
// the lock taken, sends its arguments and working folder over the socket, waits for the running
// instance to confirm, and ends. The check comes before the program touches anything shared
// (configuration, audio thread, shared-memory rings), so a second start changes nothing.
//
// Only processes of the same user are heard: the listener checks the peer's credentials.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"

namespace moravel {

struct SecondStart {
  std::vector<std::string> args;
  std::string working_dir;
};

// Held by the first instance for its whole life; the lock goes with the process.
struct InstanceGuard {
  UniqueFd lock;
  UniqueFd listener;
  std::filesystem::path socket_path;
};

// The folder of the lock and the socket.
std::optional<std::filesystem::path> single_instance_dir();

// The first start gets its guard; a later start hands `args` and `working_dir` over to the
// running instance and gets nothing (it should exit). Errors: the folder cannot be used, or the
// running instance does not answer.
std::expected<std::optional<InstanceGuard>, std::string> claim_single_instance(
    std::string_view app_id, const std::vector<std::string>& args, const std::string& working_dir);

// Hears later starts on a thread of its own; `on_second_start` runs on that thread.
void listen_for_second_starts(InstanceGuard& guard, std::function<void(SecondStart)> on_second_start);

}  // namespace moravel
