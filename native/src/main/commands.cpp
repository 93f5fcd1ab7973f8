/*
 * Carries a call from an interface page to its native handler and turns the outcome into compact
 * JSON or an error text. One table pairs a command name with a mode and a function that reads the
 * arguments and runs the handler; dispatch, the argument check and the name queries all work from
 * it. dispatch_command finds the row, packs the call and its resolver into a job, and posts that
 * job to the player thread, the serial thread or a detached task. The job runs the row under a
 * catch-all and passes the reply to the resolver. Jobs refer to the application state without
 * owning it, so the state must outlive queued and running jobs.
 */
#include "main/commands.hpp"

#include <algorithm>
#include <future>
#include <memory>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "cache/commands.hpp"
#include "cloud/images.hpp"
#include "cloud/page_images.hpp"
#include "cloud/proxy.hpp"
#include "cloud/transfer.hpp"
#include "library/lyrics.hpp"
#include "library/scan.hpp"
#include "library/search.hpp"
#include "main/app_commands.hpp"
#include "core/client_log.hpp"
#include "main/system_toast.hpp"
#include "core/config_store.hpp"
#include "core/runtime.hpp"
#include "player/bridge.hpp"
#include "player/devices.hpp"
#include "playlist/cloud_import.hpp"
#include "playlist/my_playlist.hpp"
#include "playlist/queue.hpp"
#include "rack/installer.hpp"
#include "rack/test_tone.hpp"
#include "records/records.hpp"
#include "rvc/assets.hpp"
#include "rvc/commit.hpp"
#include "rvc/jobs.hpp"
#include "rvc/runtime_download.hpp"
#include "rvc/runtime_logs.hpp"
#include "rvc/sidecar.hpp"
#include "rvc/voice_models.hpp"
#include "waveform_cache/waveform_cache.hpp"

namespace moravel {

namespace {

// One call on its way through the router.
struct Call {
  // A reference, not a copy: the call is usually carried out on another thread after dispatch has
  // returned.
  AppState& state;
  // May be null, as it is when dispatch_command is called without a window handle.
  AppHandle app;
  // An owned copy, because the caller's view of the name may be gone by the time the job runs.
  std::string name;
  CommandArgs args;
  bool read_only = false;  // read the arguments, do not run the handler
};

// Lets read_arg decide at compile time whether a missing key is acceptable for T.
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Reads the argument under `key` as T. A missing key gives none for an optional T and the
// missing-key error otherwise; null is read as T (so it fails unless T is optional).
template <class T>
std::expected<T, std::string> read_arg(const Call& c, std::string_view key) {
  // Wraps the cause with key and command. For `player_seek` called with `{}` the text is: invalid
  // args `position` for command `player_seek`: command player_seek missing required key position.
  auto fail = [&](std::string_view cause) {
    return std::unexpected(fmt::format("invalid args `{}` for command `{}`: {}", key, c.name, cause));
  };
  // A byte body fails every argument read, optional ones included, since it has no keys to look
  // up.
  if (std::holds_alternative<std::vector<std::uint8_t>>(c.args.payload)) {
    return fail(fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                            c.name, key));
  }
  // The parse error surfaces here, at the first argument read. A command without arguments does
  // not get this far, so it runs even when its argument text did not parse.
  if (const auto* bad = std::get_if<CommandArgs::Unreadable>(&c.args.payload)) return fail(bad->error);
  // Safe to get without a check: the other two alternatives of the variant have returned above.
  const Json& object = std::get<Json>(c.args.payload);
  const Json* value = nullptr;
  // JSON that is not an object, such as `[1]` or `null`, leaves value unset and is treated like an
  // object without the key.
  if (object.is_object()) {
    if (auto it = object.find(std::string(key)); it != object.end()) value = &*it;
  }
  // Only an absent key is handled here. A key that is present with null goes on to read_value,
  // which decides by the type.
  if (value == nullptr) {
    if constexpr (IsOptional<T>::value) {
      return T{};
    } else {
      return fail(fmt::format("command {} missing required key {}", c.name, key));
    }
  }
  T out{};
  if (auto r = read_value(*value, out); !r) return fail(r.error());
  return out;
}

// Pairs a key with the type to read it as. The type lives only in the template parameter, which is
// how read_then deduces its list T... from the call.
template <class T>
struct Arg {
  std::string_view key;
};
template <class T>
constexpr Arg<T> arg(std::string_view key) {
  return {key};
}

// Chosen over the plain-value overload for a std::expected because it is the more specialised
// template. An error text passes through unchanged, and success without a value becomes the JSON
// text `null`.
template <class T>
CommandReply to_reply(std::expected<T, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  if constexpr (std::is_void_v<T>) {
    return std::string("null");
  } else {
    return to_compact_json(json_of(*result));
  }
}

// For handlers that cannot report failure and return the bare value. A handler returning plain
// void does not compile with read_then, as there is nothing to pass here; it has to return
// std::expected<void, std::string>.
template <class T>
CommandReply to_reply(T value) {
  return to_compact_json(json_of(value));
}

// Reads the arguments in order (the first that fails is answered) and calls f with them.
template <class F, class... T>
CommandReply read_then(Call& c, F&& f, Arg<T>... args) {
  // One slot per argument, empty until it has been read. For an optional argument the slot is an
  // optional inside an optional: the outer one says that the read succeeded, the inner one is the
  // value meant for the handler.
  std::tuple<std::optional<T>...> values;
  std::optional<std::string> error;
  auto read_one = [&](auto argument, auto& slot) {
    // Once one read has failed, the later arguments are skipped, so the first error is the one
    // that is kept.
    if (error) return;
    using U = typename std::remove_reference_t<decltype(slot)>::value_type;
    // Recovers the argument type from the slot, so key and slot cannot disagree about it.
    auto r = read_arg<U>(c, argument.key);
    if (!r) {
      error = std::move(r.error());
    } else {
      slot = std::move(*r);
    }
  };
  // The comma fold evaluates strictly left to right, which gives the reading order. With `{}`,
  // `track_set_volume` therefore reports `track` and not `volume`.
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (read_one(args, std::get<I>(values)), ...);
  }(std::index_sequence_for<T...>{});
  if (error) return std::unexpected(std::move(*error));
  // The check stops here, after the reads and before the handler. The empty text is only a success
  // marker for check_command_args, not JSON.
  if (c.read_only) return std::string();
  // Every slot is filled at this point, because an empty one would have set error. The values are
  // moved into the handler's parameters, so the slots must not be used afterwards.
  return std::apply([&](auto&... v) { return to_reply(f(std::move(*v)...)); }, values);
}

using Mode = CommandMode;
// Short names that keep the mode column of the table narrow.
constexpr Mode S = Mode::Sync;
constexpr Mode A = Mode::Async;

// One command of the table. run is a plain function pointer, so the outer lambda of a row must not
// capture anything; whatever the handler needs has to come through Call.
struct Row {
  std::string_view name;
  Mode mode;
  CommandReply (*run)(Call&);
};

using Text = std::string;
using OptText = std::optional<std::string>;
using OptU32 = std::optional<std::uint32_t>;
using OptBool = std::optional<bool>;
using OptF32 = std::optional<float>;

// The interface's commands, and the two that bring images to its pages. Each row reads the
// arguments of its command, in the order they are reported, and calls the handler.
const Row kRows[] = {
    {"cache_clear", A, [](Call& c) { return read_then(c, [&] { return cache_clear(c.state); }); }},
    {"cache_get_info", A, [](Call& c) { return read_then(c, [&] { return cache_get_info(c.state); }); }},
    {"cache_open_dir", S, [](Call& c) { return read_then(c, [&] { return cache_open_dir(c.state); }); }},
    {"cache_set_path", A,
     [](Call& c) { return read_then(c, [&](Text path) { return cache_set_path(path, c.state); }, arg<Text>("path")); }},
    {"clipboard_read_text", S, [](Call& c) { return read_then(c, [&] { return clipboard_read_text(c.app); }); }},
    {"cloud_api_multipart_request", A,
     [](Call& c) {
       return read_then(c, [&](CloudApiMultipartRequest r) { return cloud::cloud_api_multipart_request(r); },
                        arg<CloudApiMultipartRequest>("request"));
     }},
    {"cloud_api_request", A,
     [](Call& c) {
       return read_then(c, [&](CloudApiProxyRequest r) { return cloud::cloud_api_request(r); },
                        arg<CloudApiProxyRequest>("request"));
     }},
    {"cloud_track_import", A,
     [](Call& c) {
       return read_then(c, [&](CloudTrackImport track) { return cloud_track_import(c.state, track); },
                        arg<CloudTrackImport>("track"));
     }},
    {"config_get", S, [](Call& c) { return read_then(c, [&] { return config_get(c.state); }); }},
    {"config_save", S,
     [](Call& c) {
       // The configuration is moved on because the lambda owns its copy and has no further use for
       // it.
       return read_then(c, [&](AppConfig config) { return config_save(std::move(config), c.state); },
                        arg<AppConfig>("config"));
     }},
    {"device_play_test_tone", S,
     [](Call& c) {
       // `deviceId` may be absent or null, but `frequencyHz` is required. The rack tone commands
       // further down accept a call without a frequency.
       return read_then(c, [&](OptU32 id, float hz) { return device_play_test_tone(id, hz); },
                        arg<OptU32>("deviceId"), arg<float>("frequencyHz"));
     }},
    {"devices_list", S, [](Call& c) { return read_then(c, [&] { return devices_list(); }); }},
    {"download_remote_image", A,
     [](Call& c) {
       return read_then(c, [&](Text url, Text path) { return cloud::download_remote_image(url, path); },
                        arg<Text>("url"), arg<Text>("path"));
     }},
    {"fetch_remote_image", A,
     [](Call& c) { return read_then(c, [&](Text url) { return cloud::fetch_remote_image(url); }, arg<Text>("url")); }},
    {"input_devices_list", S, [](Call& c) { return read_then(c, [&] { return input_devices_list(); }); }},
    {"library_scan", A,
     [](Call& c) {
       return read_then(c, [&](Text path) { return library_scan(c.state, path); }, arg<Text>("path"));
     }},
    {"library_search", S,
     [](Call& c) {
       // A call without `query` is valid and reaches the handler as an empty optional, which is
       // distinct from an empty search text.
       return read_then(c, [&](OptText query) { return library_search(c.state, query); }, arg<OptText>("query"));
     }},
    {"my_playlist_list", S, [](Call& c) { return read_then(c, [&] { return my_playlist_list(c.state); }); }},
    {"my_playlist_remove", A,
     [](Call& c) {
       return read_then(c, [&](Text id) { return my_playlist_remove(c.state, id); }, arg<Text>("songId"));
     }},
    {"my_playlist_search", S,
     [](Call& c) {
       return read_then(c, [&](OptText query) { return my_playlist_search(c.state, query); }, arg<OptText>("query"));
     }},
    {"player_pause", S, [](Call& c) { return read_then(c, [&] { return player_pause(c.state); }); }},
    {"player_play", S, [](Call& c) { return read_then(c, [&] { return player_play(c.state); }); }},
    {"player_restart", S, [](Call& c) { return read_then(c, [&] { return player_restart(c.state); }); }},
    {"player_seek", S,
     [](Call& c) {
       return read_then(c, [&](double position) { return player_seek(c.state, position); }, arg<double>("position"));
     }},
    {"player_status", S, [](Call& c) { return read_then(c, [&] { return player_status(c.state); }); }},
    {"player_stop", S, [](Call& c) { return read_then(c, [&] { return player_stop(c.state); }); }},
    {"queue_add", S,
     [](Call& c) { return read_then(c, [&](Text id) { return queue_add(c.state, id); }, arg<Text>("songId")); }},
    {"queue_list", S, [](Call& c) { return read_then(c, [&] { return queue_list(c.state); }); }},
    {"queue_remove", S,
     [](Call& c) { return read_then(c, [&](Text id) { return queue_remove(c.state, id); }, arg<Text>("queueId")); }},
    {"read_local_image_preview", S,
     [](Call& c) {
       return read_then(c, [&](Text path) { return cloud::read_local_image_preview(path); }, arg<Text>("path"));
     }},
    {"read_local_image_size", S,
     [](Call& c) {
       return read_then(c, [&](Text path) { return cloud::read_local_image_size(path); }, arg<Text>("path"));
     }},
    {"rvc_append_client_log", S,
     [](Call& c) {
       return read_then(c, [&](Text message) { return rvc_append_client_log(message); }, arg<Text>("message"));
     }},
    {"rvc_cancel_job", S,
     [](Call& c) {
       return read_then(c, [&](Text job_id) { return rvc_cancel_job(c.state, job_id); }, arg<Text>("jobId"));
     }},
    {"rvc_commit_job", A,
     [](Call& c) {
       return read_then(c, [&](RvcCommitJobRequest r) { return rvc_commit_job(c.state, r); },
                        arg<RvcCommitJobRequest>("request"));
     }},
    {"rvc_create_job", A,
     [](Call& c) {
       return read_then(c, [&](RvcJobRequest request) { return rvc_create_job(c.state, request); },
                        arg<RvcJobRequest>("request"));
     }},
    {"rvc_download_voice_model", A,
     [](Call& c) {
       return read_then(c, [&](VoiceModelDownloadRequest r) { return rvc_download_voice_model(r); },
                        arg<VoiceModelDownloadRequest>("request"));
     }},
    {"rvc_get_capabilities", S, [](Call& c) { return read_then(c, [&] { return rvc_get_capabilities(c.state); }); }},
    {"rvc_get_install_state", S, [](Call& c) { return read_then(c, [&] { return rvc_get_install_state(c.state); }); }},
    {"rvc_get_job", S,
     [](Call& c) { return read_then(c, [&](Text job_id) { return rvc_get_job(c.state, job_id); }, arg<Text>("jobId")); }},
    {"rvc_get_runtime_download_status", A,
     [](Call& c) {
       // `probeRemote` may be left out; the handler then sees no value rather than false, and what
       // that means is its own decision.
       return read_then(c, [&](OptBool probe) { return rvc_get_runtime_download_status(probe); },
                        arg<OptBool>("probeRemote"));
     }},
    {"rvc_import_remote_result", A,
     [](Call& c) {
       return read_then(c, [&](RemoteRvcImportRequest r) { return rvc_import_remote_result(c.state, r); },
                        arg<RemoteRvcImportRequest>("request"));
     }},
    {"rvc_list_voice_models", A, [](Call& c) { return read_then(c, [&] { return rvc_list_voice_models(); }); }},
    {"rvc_open_runtime_logs_dir", S, [](Call& c) { return read_then(c, [&] { return rvc_open_runtime_logs_dir(); }); }},
    {"rvc_prepare_runtime", A, [](Call& c) { return read_then(c, [&] { return rvc_prepare_runtime(c.state); }); }},
    {"rvc_read_runtime_logs", S, [](Call& c) { return read_then(c, [&] { return rvc_read_runtime_logs(); }); }},
    {"rvc_runtime_assets_present", S, [](Call& c) { return read_then(c, [&] { return rvc_runtime_assets_present(); }); }},
    {"rvc_start_runtime_download", S, [](Call& c) { return read_then(c, [&] { return rvc_start_runtime_download(); }); }},
    {"rvc_start_sidecar", A, [](Call& c) { return read_then(c, [&] { return rvc_start_sidecar(c.state); }); }},
    {"rvc_stop_sidecar", S, [](Call& c) { return read_then(c, [&] { return rvc_stop_sidecar(c.state); }); }},
    {"rvc_uninstall_runtime", A, [](Call& c) { return read_then(c, [&] { return rvc_uninstall_runtime(c.state); }); }},
    {"save_image_data", A,
     [](Call& c) {
       return read_then(c, [&](Text path, Text data) { return cloud::save_image_data(path, data); },
                        arg<Text>("path"), arg<Text>("data"));
     }},
    {"shutdown_app", S, [](Call& c) { return read_then(c, [&] { return shutdown_app(c.state); }); }},
    {"song_load_for_preview", S,
     [](Call& c) {
       // Both keys are required. Leaving out `limitSeconds` is an argument error and does not
       // stand for an unlimited preview.
       return read_then(c, [&](Text id, double limit) { return song_load_for_preview(c.state, id, limit); },
                        arg<Text>("songId"), arg<double>("limitSeconds"));
     }},
    {"song_load_for_singing", S,
     [](Call& c) {
       return read_then(c, [&](Text id) { return song_load_for_singing(c.state, id); }, arg<Text>("songId"));
     }},
    {"song_lyrics_get", S,
     [](Call& c) { return read_then(c, [&](Text id) { return song_lyrics_get(c.state, id); }, arg<Text>("songId")); }},
    {"startup_complete", S, [](Call& c) { return read_then(c, [&] { return startup_complete(c.app); }); }},
    {"system_toast_show", S,
     [](Call& c) {
       // One of the few rows that pass the window handle on instead of the application state.
       return read_then(
           c, [&](SystemToastRequest r) { return system_toast_show(c.app, r); }, arg<SystemToastRequest>("request"));
     }},
    {"track_full_waveform_get", A,
     [](Call& c) {
       return read_then(c, [&](TrackName track) { return track_full_waveform_get(c.state, track); },
                        arg<TrackName>("track"));
     }},
    {"track_output_target_set", S,
     [](Call& c) {
       // The keys are listed in the order in which errors are reported: a bad `track` hides a bad
       // `target`.
       return read_then(
           c, [&](TrackName track, TrackOutputTarget target) { return track_output_target_set(c.state, track, target); },
           arg<TrackName>("track"), arg<TrackOutputTarget>("target"));
     }},
    {"track_set_device", S,
     [](Call& c) {
       // An absent `deviceId` and a null one both arrive as no device, so the page has no way to
       // make the handler tell them apart.
       return read_then(c, [&](TrackName track, OptU32 device) { return track_set_device(c.state, track, device); },
                        arg<TrackName>("track"), arg<OptU32>("deviceId"));
     }},
    {"track_set_muted", S,
     [](Call& c) {
       return read_then(c, [&](TrackName track, bool muted) { return track_set_muted(c.state, track, muted); },
                        arg<TrackName>("track"), arg<bool>("muted"));
     }},
    {"track_set_volume", S,
     [](Call& c) {
       return read_then(c, [&](TrackName track, float volume) { return track_set_volume(c.state, track, volume); },
                        arg<TrackName>("track"), arg<float>("volume"));
     }},
    {"upload_file_to_signed_url", A,
     [](Call& c) {
       // The keys are the page's spelling and differ from the parameter names here: `uploadUrl`
       // fills url and `contentType` fills type. As all three are texts, swapping two would still
       // compile.
       return read_then(
           c, [&](Text url, Text path, Text type) { return cloud::upload_file_to_signed_url(url, path, type); },
           arg<Text>("uploadUrl"), arg<Text>("path"), arg<Text>("contentType"));
     }},
    {"vocal_output_target_set", S,
     [](Call& c) {
       return read_then(c, [&](TrackOutputTarget target) { return vocal_output_target_set(c.state, target); },
                        arg<TrackOutputTarget>("target"));
     }},
    {"vocal_rack_install", S, [](Call& c) { return read_then(c, [] { return vocal_rack_install(); }); }},
    {"vocal_rack_open_dir", S, [](Call& c) { return read_then(c, [] { return vocal_rack_open_dir(); }); }},
    {"vocal_rack_status", S, [](Call& c) { return read_then(c, [] { return vocal_rack_status(); }); }},
    // The rack test tone of the vocal ring: 880 Hz when no frequency is given, 0.6 seconds.
    {"vocal_rack_test_tone", S,
     [](Call& c) {
       return read_then(
           c, [&](OptF32 frequency_hz) { return rack_test_tone_command(c.state, frequency_hz); },
           arg<OptF32>("frequencyHz"));
     }},
    {"vocal_rack_test_tone_track", S,
     [](Call& c) {
       // Both arguments are optional, so `{}` is a complete call and leaves both choices to the
       // handler.
       return read_then(
           c, [&](OptText track, OptF32 frequency_hz) { return rack_test_tone_track_command(c.state, track, frequency_hz); },
           arg<OptText>("track"), arg<OptF32>("frequencyHz"));
     }},
};

// Built once, on first use; the language makes that initialisation safe when several threads
// arrive together. The map is not freed, so lookups made while the process is exiting still work.
// Its keys and pointers refer to the static table and stay valid.
const std::unordered_map<std::string_view, const Row*>& row_index() {
  static const auto* index = [] {
    auto* m = new std::unordered_map<std::string_view, const Row*>();
    // emplace keeps the existing entry, so if a name were listed twice the first row would answer,
    // while command_names would still list both.
    for (const Row& row : kRows) m->emplace(row.name, &row);
    return m;
  }();
  return *index;
}

// Exact, case-sensitive match; null means that the name is not a command.
const Row* find_row(std::string_view name) {
  const auto& index = row_index();
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

// Turns an exception from reading, handling or serialising into an error reply, so that the
// resolver still gets its answer and the command thread goes on. Errors returned as values pass
// through without this prefix.
CommandReply run_row(const Row& row, Call& call) {
  try {
    return row.run(call);
  } catch (...) {
    // The exception text has to be taken inside the catch block, while the exception is still the
    // current one.
    return std::unexpected(fmt::format("命令 {} 执行失败: {}", call.name, current_exception_text()));
  }
}

// The playback commands, in a lane of their own (see commands.hpp).
constexpr std::string_view kPlayerLane[] = {
    "player_pause", "player_play", "player_restart", "player_seek", "player_status", "player_stop",
    "song_load_for_preview", "song_load_for_singing", "track_output_target_set", "track_set_device",
    "track_set_muted", "track_set_volume",
};

// Consulted only for rows of mode S; listing an async command here would not change where it runs.
// `vocal_output_target_set` is not in the list and so goes to the serial thread.
bool on_player_lane(std::string_view name) { return std::ranges::find(kPlayerLane, name) != std::end(kPlayerLane); }

}  // namespace

// Does not fail by itself: a parse error is stored in the result. That way an unknown name is
// still reported as unknown, and a known command names the argument it could not read.
CommandArgs parse_command_args(std::string_view json_text) {
  auto parsed = parse_json(json_text, {.duplicates = DuplicateKeys::LastWins});
  if (!parsed) return CommandArgs{CommandArgs::Unreadable{std::move(parsed.error())}};
  return CommandArgs{std::move(*parsed)};
}

// The two command threads keep order only within themselves. A `queue_add` followed by
// `player_play` may overlap or finish in the other order, and handlers on both can use the state
// at the same time.
bool dispatch_command(AppState& state, std::string_view name, CommandArgs args, CommandResolver resolve,
                      AppHandle app) {
  const Row* row = find_row(name);
  // Nothing has been posted yet, and the resolver is dropped without being called; answering is
  // left to the caller.
  if (row == nullptr) return false;
  // The job owns the name, the arguments and the resolver, but only refers to the state and the
  // window handle. It is mutable because running a row and calling the resolver both need
  // non-const access, and move-only because the resolver is.
  auto job = [row, call = Call{state, app, std::string(name), std::move(args), false},
              resolve = std::move(resolve)]() mutable { resolve(run_row(*row, call)); };
  // The mode is tested first, then the lane: `player_pause` goes to the player thread, `queue_add`
  // to the serial thread and `library_scan` to a task of its own.
  if (row->mode == S && on_player_lane(row->name)) {
    post_player(std::move(job));
  } else if (row->mode == S) {
    post_serial(std::move(job));
  } else {
    spawn_task(std::move(job));
  }
  // True means accepted, not finished. The resolver may run before or after this return.
  return true;
}

// Text that does not parse is still dispatched; a known command then answers with the argument
// error through the resolver.
bool dispatch_command_json(AppState& state, std::string_view name, std::string_view args_json,
                           CommandResolver resolve, AppHandle app) {
  return dispatch_command(state, name, parse_command_args(args_json), std::move(resolve), app);
}

// Blocks until the resolver has run. It must not be called from a command thread for a command of
// that same thread, because the job would wait behind its own caller.
std::optional<CommandReply> call_command(AppState& state, std::string_view name, CommandArgs args, AppHandle app) {
  // Shared with the resolver, so the promise stays alive until set_value has returned, even if the
  // waiting side wakes and leaves first.
  auto promise = std::make_shared<std::promise<CommandReply>>();
  auto answer = promise->get_future();
  if (!dispatch_command(state, name, std::move(args), [promise](CommandReply r) { promise->set_value(std::move(r)); },
                        app)) {
    // No job was posted, so waiting on the future here would bring no reply.
    return std::nullopt;
  }
  return answer.get();
}

std::optional<CommandReply> call_command(AppState& state, std::string_view name, std::string_view args_json,
                                         AppHandle app) {
  return call_command(state, name, parse_command_args(args_json), app);
}

// Runs on the calling thread and uses the same row as a real call, so keys, types and order cannot
// drift from what the command reads. The outer optional tells whether the name exists, the inner
// result whether the arguments were readable.
std::optional<std::expected<void, std::string>> check_command_args(AppState& state, std::string_view name,
                                                                   std::string_view args_json) {
  const Row* row = find_row(name);
  if (row == nullptr) return std::nullopt;
  // The null window handle does no harm, since the last field, read_only, keeps the handler from
  // being called.
  Call call{state, nullptr, std::string(name), parse_command_args(args_json), true};
  // The reply text of a successful read is empty and is dropped. A command without arguments
  // succeeds for any text, as it reads nothing.
  if (auto r = row->run(call); !r) return std::unexpected(std::move(r.error()));
  return std::expected<void, std::string>{};
}

std::string command_not_found_message(std::string_view name) { return fmt::format("Command {} not found", name); }

// The views point at string literals in the table, so they stay valid after the vector is gone.
std::vector<std::string_view> command_names() {
  std::vector<std::string_view> names;
  for (const Row& row : kRows) names.push_back(row.name);
  return names;
}

// Reports the table's mode only; the player thread and the serial thread both show as Sync.
std::optional<CommandMode> command_mode(std::string_view name) {
  if (const Row* row = find_row(name)) return row->mode;
  return std::nullopt;
}

}  // namespace moravel
