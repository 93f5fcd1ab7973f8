// The updater operations of the interface's bridge: "check" ({timeout} in ms, 15000 when none)
// answers the offer or null; "install" ({update, channel}) downloads, verifies and installs the
// offer the page holds, sending its progress to the calling page as "updater://progress"
// {channel, event: "Started" | "Progress" | "Finished", data: {contentLength} | {chunkLength} | {}}.
// After an install the restart starts the new version (pending_restart_program).
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "updater/updater.hpp"

namespace moravel::updater {

using BridgeReply = std::function<void(std::expected<std::string, std::string>)>;
// Sends one event (name, JSON payload) to the calling page.
using BridgeEmit = std::function<void(std::string event, std::string payload_json)>;

// Runs the operation on the blocking pool and replies there; never blocks the caller.
void run_updater_operation(const std::string& action, const std::string& args_json, BridgeEmit emit,
                           BridgeReply reply);

// The same with explicit settings and program path (tests).
void run_updater_operation(const std::string& action, const std::string& args_json, BridgeEmit emit,
                           BridgeReply reply, UpdateSettings settings, std::filesystem::path executable);

// The offer as the bridge answers it.
std::string offer_json(const UpdateOffer& offer);

}  // namespace moravel::updater
