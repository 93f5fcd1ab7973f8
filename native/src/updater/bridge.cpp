/*
 * Turns the page's "check" and "install" requests into updater calls and their results into JSON
 * replies. The shorter run_updater_operation fills in the built settings and program path; the
 * longer one parses the arguments and queues a job, whose result or exception text goes to
 * `reply`. An install rebuilds the offer from the page's JSON, forwards the observer's callbacks
 * as progress events and records the restart program before it answers. One process-wide flag
 * keeps two installs from running at once in this process.
 */
#include "updater/bridge.hpp"

#include <atomic>
#include <memory>

#include <fmt/format.h>

#include "core/runtime.hpp"
#include "platform/paths.hpp"
#include "records/json.hpp"

namespace moravel::updater {

namespace {

constexpr auto kDefaultCheckTimeout = std::chrono::milliseconds(15000);

std::atomic<bool>& install_running() {
  static std::atomic<bool> running{false};
  return running;
}

std::optional<std::string> text_at(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Takes the running version from the settings, not from the page, and leaves date and body empty,
// since an install reads neither.
std::expected<UpdateOffer, std::string> offer_of(const Json& update, const UpdateSettings& settings) {
  auto version = text_at(update, "version");
  auto url = text_at(update, "url");
  auto signature = text_at(update, "signature");
  if (!version || !url || !signature) return std::unexpected(std::string("未发现可用更新，请重新检查"));
  std::optional<std::uint64_t> size;
  // `update` is an object by now, as text_at found strings in it. A size that is negative,
  // fractional or text counts as absent, so the download falls back to the settings' cap.
  if (auto it = update.find("size"); it != update.end() && it->is_number_unsigned()) size = it->get<std::uint64_t>();
  return UpdateOffer{*version, settings.current_version, std::nullopt, std::nullopt, *url, *signature, size};
}

void install(const Json& args, BridgeEmit emit, BridgeReply reply, const UpdateSettings& settings,
             const std::filesystem::path& executable) {
  auto offer = offer_of(args.is_object() && args.contains("update") ? args["update"] : Json(), settings);
  if (!offer) return reply(std::unexpected(offer.error()));
  Json channel = args.is_object() && args.contains("channel") ? args["channel"] : Json();
  // exchange sets the flag and tells its former value in one step, so of two jobs arriving
  // together just one goes on.
  if (install_running().exchange(true)) return reply(std::unexpected(std::string("已有一个更新正在安装")));
  auto send = [&](const char* event, Json data) {
    emit("updater://progress", to_compact_json(Json{{"channel", channel}, {"event", event}, {"data", std::move(data)}}));
  };
  InstallObserver observer{
      .on_started =
          [&](std::optional<std::uint64_t> length) {
            send("Started", Json{{"contentLength", length ? Json(*length) : Json()}});
          },
      .on_progress = [&](std::uint64_t chunk) { send("Progress", Json{{"chunkLength", chunk}}); },
      .on_finished = [&] { send("Finished", Json::object()); },
  };
  // Declared after the exchange, so a job refused there does not clear the flag of the one at
  // work; from here on a return and an exception both clear it.
  struct Release {
    ~Release() { install_running() = false; }
  } release;
  auto installed = install_update(settings, *offer, executable, observer);
  if (!installed) return reply(std::unexpected(installed.error()));
  // Set before the reply, so that a page restarting on the answer finds the new program.
  set_pending_restart_program(*installed);
  reply(std::string("null"));
}

}  // namespace

std::string offer_json(const UpdateOffer& offer) {
  Json j{{"version", offer.version}, {"currentVersion", offer.current_version}};
  j["date"] = offer.date ? Json(*offer.date) : Json();
  j["body"] = offer.body ? Json(*offer.body) : Json();
  j["url"] = offer.url;
  j["signature"] = offer.signature;
  j["size"] = offer.size ? Json(*offer.size) : Json();
  return to_compact_json(j);
}

void run_updater_operation(const std::string& action, const std::string& args_json, BridgeEmit emit,
                           BridgeReply reply) {
  run_updater_operation(action, args_json, std::move(emit), std::move(reply), build_update_settings(),
                        paths::executable_path().value_or(std::filesystem::path()));
}

void run_updater_operation(const std::string& action, const std::string& args_json, BridgeEmit emit,
                           BridgeReply reply, UpdateSettings settings, std::filesystem::path executable) {
  auto parsed = parse_json(args_json, {});
  // Unreadable arguments count as an empty object: a check then uses the default timeout and an
  // install fails for want of an offer.
  Json args = parsed ? std::move(*parsed) : Json::object();
  if (action == "check") {
    auto timeout = kDefaultCheckTimeout;
    // Zero, negative and non-numeric timeouts keep the default; fractions are cut, so 2500.9
    // becomes 2500 ms.
    if (args.is_object() && args.contains("timeout") && args["timeout"].is_number() && args["timeout"].get<double>() > 0) {
      timeout = std::chrono::milliseconds(static_cast<long long>(args["timeout"].get<double>()));
    }
    spawn_blocking_job([settings = std::move(settings), timeout, reply = std::move(reply)] {
      try {
        auto offer = check_for_update(settings, timeout);
        if (!offer) return reply(std::unexpected(offer.error()));
        reply(*offer ? offer_json(**offer) : std::string("null"));
      } catch (...) {
        reply(std::unexpected(fmt::format("检查更新任务失败: {}", current_exception_text())));
      }
    });
  } else if (action == "install") {
    spawn_blocking_job([args = std::move(args), emit = std::move(emit), reply = std::move(reply),
                        settings = std::move(settings), executable = std::move(executable)] {
      try {
        // emit and reply are passed as copies, so the catch below still has a reply to call.
        install(args, emit, reply, settings, executable);
      } catch (...) {
        reply(std::unexpected(fmt::format("软件更新任务失败: {}", current_exception_text())));
      }
    });
  } else {
    reply(std::unexpected(fmt::format("unknown updater operation: {}", action)));
  }
}

}  // namespace moravel::updater
