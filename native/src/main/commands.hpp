// The command router: the one door from the interface to the native side.
//
// The shell hands every call to dispatch_command: the name, the arguments (a JSON object, or the
// raw byte body of the call), a resolver that answers once, and the calling window's application
// handle. A recognised name returns true at once; the call is answered later through the
// resolver, from another thread:
//   - mode S commands run one at a time, in arrival order, on the serial command thread; the
//     playback commands (loading, play, pause, seek, stop, restart, status, the track settings),
//     which only hand work to the audio thread, keep that rule on a command thread of their own,
//     so that no other synchronous command (a conversion-job query waiting for the conversion
//     service's start) can hold up a status read or a pause;
//   - mode A commands run as detached tasks, each call its own task.
// An unknown name returns false and nothing is answered: the shell answers
// command_not_found_message(name).
//
// Wiring a handler is a one-line change in the table of commands.cpp: each row reads its
// arguments with `read_then` and calls the handler with them, e.g.
//     [&](std::string song_id) { return queue_add(song_id, c.state); }
// A handler returns std::expected<T, std::string> (T: a record, a list, text, bool, Json, or void
// for null) or T itself; its error text is answered unchanged.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/app_state.hpp"
#include "records/json.hpp"

namespace moravel {

struct ShellApp;  // the running application shell; defined by the desktop shell
using AppHandle = ShellApp*;

// The arguments of one call.
struct CommandArgs {
  struct Unreadable {
    std::string error;  // why the argument text did not parse
  };
  // A JSON object keyed by argument name; a raw byte body (which no command reads); or argument
  // text that did not parse (every argument read then fails with its error).
  std::variant<Json, std::vector<std::uint8_t>, Unreadable> payload = Json::object();
};

// Parses the argument text of a call as the shell receives it: the last value of a repeated key
// wins; nesting deeper than kMaxJsonDepth does not parse.
CommandArgs parse_command_args(std::string_view json_text);

// The answer to a call: the result as compact JSON text, or the error message.
using CommandReply = std::expected<std::string, std::string>;
// Called exactly once per recognised call, from the command thread or a task.
using CommandResolver = std::move_only_function<void(CommandReply)>;

bool dispatch_command(AppState& state, std::string_view name, CommandArgs args, CommandResolver resolve,
                      AppHandle app = nullptr);

// dispatch_command with the arguments given as JSON text.
bool dispatch_command_json(AppState& state, std::string_view name, std::string_view args_json,
                           CommandResolver resolve, AppHandle app = nullptr);

// For tests: dispatches and waits for the answer. None when the name is not a command.
std::optional<CommandReply> call_command(AppState& state, std::string_view name, std::string_view args_json,
                                         AppHandle app = nullptr);
std::optional<CommandReply> call_command(AppState& state, std::string_view name, CommandArgs args,
                                         AppHandle app = nullptr);

// For tests: reads the arguments of a call exactly as the command would, without running its
// handler. None when the name is not a command; the argument error when one fails.
std::optional<std::expected<void, std::string>> check_command_args(AppState& state, std::string_view name,
                                                                   std::string_view args_json);

// The shell's answer for a name that is not a command: "Command {} not found".
std::string command_not_found_message(std::string_view name);

enum class CommandMode { Sync, Async };
// The 66 command names in table order, and the mode of a name (none: not a command).
std::vector<std::string_view> command_names();
std::optional<CommandMode> command_mode(std::string_view name);

}  // namespace moravel
