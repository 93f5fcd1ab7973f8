// The command router driven with JSON text, as the shell delivers calls.
#include "main/commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "../support/temp_env.hpp"
#include "core/config_store.hpp"
#include "core/client_log.hpp"
#include "records/records.hpp"

using namespace moravel;

namespace {

// Members are built in the order declared and destroyed in reverse, so the temporary environment
// is in place before the state is constructed and outlasts it. gtest makes a new fixture for each
// test, so a lock poisoned in one test does not reach the next.
class Router : public ::testing::Test {
 protected:
  testenv::TempEnv env;
  AppState state;

  // The result has two layers: the outer one is empty when no command has the name, the inner one
  // holds the JSON reply or an error text. An empty outer layer is recorded as a failure and
  // turned into an error reply, so the calling test can go on and inspect it.
  CommandReply call(std::string_view name, std::string_view args = "{}") {
    auto r = call_command(state, name, args);
    EXPECT_TRUE(r.has_value()) << name;
    return r.value_or(std::unexpected(std::string("not dispatched")));
  }
  std::string error_of(std::string_view name, std::string_view args) {
    auto r = call(name, args);
    EXPECT_FALSE(r.has_value()) << name << " " << args;
    return r ? std::string() : r.error();
  }
  // The arguments read exactly as the command reads them, without running its handler.
  std::expected<void, std::string> check(std::string_view name, std::string_view args) {
    auto r = check_command_args(state, name, args);
    EXPECT_TRUE(r.has_value()) << name;
    return r.value_or(std::unexpected(std::string("not a command")));
  }
};

// The interface's 66 commands, the guarded save of an image given as data, and the two that bring
// images to the page (fetch_remote_image, read_local_image_size).
TEST_F(Router, ExactlyTheSixtyNineNamesWithTheirModes) {
  const auto names = command_names();
  EXPECT_EQ(names.size(), 69u);
  // A set drops duplicates, so an equal size shows that no name is listed twice.
  EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), 69u);
  std::size_t sync = 0;
  for (auto n : names) {
    // Both bounds are reached by real names: `queue_add` has 9 characters and
    // `rvc_get_runtime_download_status` has 31. A longer or shorter new command needs them
    // changed.
    EXPECT_GE(n.size(), 9u);
    EXPECT_LE(n.size(), 31u);
    sync += command_mode(n) == CommandMode::Sync ? 1 : 0;
  }
  // The 47 synchronous names and the 22 listed below add up to 69. A command that changes its mode
  // therefore fails here even if it is not in that list.
  EXPECT_EQ(sync, 47u);
  for (auto n : {"cache_clear", "cache_get_info", "cache_set_path", "cloud_api_multipart_request", "cloud_api_request",
                 "cloud_track_import", "download_remote_image", "fetch_remote_image", "library_scan", "my_playlist_remove",
                 "rvc_commit_job", "rvc_create_job", "rvc_download_voice_model", "rvc_get_runtime_download_status",
                 "rvc_import_remote_result", "rvc_list_voice_models", "rvc_prepare_runtime", "rvc_start_sidecar",
                 "rvc_uninstall_runtime", "save_image_data", "track_full_waveform_get", "upload_file_to_signed_url"}) {
    EXPECT_EQ(command_mode(n), CommandMode::Async) << n;
  }
}

TEST_F(Router, NamesMatchByteForByte) {
  for (const char* name : {"Config_get", "config_get ", " config_get", "configget", "config", "queue_add\n", ""}) {
    // An unknown name must make dispatch return false and leave the callback uncalled. Doing both
    // would give the caller two answers to one call, since false tells it to report the name as
    // not found.
    bool answered = false;
    EXPECT_FALSE(dispatch_command_json(state, name, "{}", [&](CommandReply) { answered = true; })) << name;
    EXPECT_FALSE(answered);
  }
  EXPECT_EQ(command_not_found_message("Config_get"), "Command Config_get not found");
}

TEST_F(Router, ArgumentKinds) {
  // For a required argument a missing key and a null are different errors, while an optional one
  // takes both as no value. Keys are case-sensitive, so `songid` leaves `songId` missing, and
  // unknown keys are ignored. The u32 rows separate range from type: 4294967295 is the largest
  // value accepted, 4294967296 and -1 are invalid values, and 2.5 is an invalid type.
  struct Case {
    const char* command;
    const char* args;
    const char* error;  // nullptr: the arguments are read and the handler runs
  } cases[] = {
      // text
      {"queue_add", R"({"songId":"s"})", nullptr},
      {"queue_add", R"({})", "invalid args `songId` for command `queue_add`: command queue_add missing required key songId"},
      {"queue_add", R"({"songid":"s"})", "invalid args `songId` for command `queue_add`: command queue_add missing required key songId"},
      {"queue_add", R"({"songId":null})", "invalid args `songId` for command `queue_add`: invalid type: null, expected a string"},
      {"queue_add", R"({"songId":5})", "invalid args `songId` for command `queue_add`: invalid type: integer `5`, expected a string"},
      {"queue_add", R"({"songId":"s","extra":[1,{"x":null}]})", nullptr},
      // optional text
      {"library_search", R"({})", nullptr},
      {"library_search", R"({"query":null})", nullptr},
      {"library_search", R"({"query":"周"})", nullptr},
      {"my_playlist_search", R"({"query":1})", "invalid args `query` for command `my_playlist_search`: invalid type: integer `1`, expected a string"},
      // bool
      {"track_set_muted", R"({"track":"vocal","muted":true})", nullptr},
      {"track_set_muted", R"({"track":"vocal","muted":"true"})", "invalid args `muted` for command `track_set_muted`: invalid type: string \"true\", expected a boolean"},
      {"track_set_muted", R"({"track":"vocal"})", "invalid args `muted` for command `track_set_muted`: command track_set_muted missing required key muted"},
      // f64
      {"player_seek", R"({"position":12})", nullptr},
      {"player_seek", R"({"position":12.5})", nullptr},
      {"player_seek", R"({"position":null})", "invalid args `position` for command `player_seek`: invalid type: null, expected f64"},
      {"song_load_for_preview", R"({"songId":"s","limitSeconds":"30"})", "invalid args `limitSeconds` for command `song_load_for_preview`: invalid type: string \"30\", expected f64"},
      // f32
      {"track_set_volume", R"({"track":"vocal","volume":1})", nullptr},
      {"track_set_volume", R"({"track":"vocal","volume":0.5})", nullptr},
      {"device_play_test_tone", R"({})", "invalid args `frequencyHz` for command `device_play_test_tone`: command device_play_test_tone missing required key frequencyHz"},
      {"device_play_test_tone", R"({"deviceId":null,"frequencyHz":440})", nullptr},
      {"device_play_test_tone", R"({"deviceId":null,"frequencyHz":"440"})", "invalid args `frequencyHz` for command `device_play_test_tone`: invalid type: string \"440\", expected f32"},
      // optional u32
      {"track_set_device", R"({"track":"vocal"})", nullptr},
      {"track_set_device", R"({"track":"vocal","deviceId":null})", nullptr},
      {"track_set_device", R"({"track":"vocal","deviceId":4294967295})", nullptr},
      {"track_set_device", R"({"track":"vocal","deviceId":-1})", "invalid args `deviceId` for command `track_set_device`: invalid value: integer `-1`, expected u32"},
      {"track_set_device", R"({"track":"vocal","deviceId":2.5})", "invalid args `deviceId` for command `track_set_device`: invalid type: floating point `2.5`, expected u32"},
      {"track_set_device", R"({"track":"vocal","deviceId":4294967296})", "invalid args `deviceId` for command `track_set_device`: invalid value: integer `4294967296`, expected u32"},
      // optional bool
      {"rvc_get_runtime_download_status", R"({})", nullptr},
      {"rvc_get_runtime_download_status", R"({"probeRemote":true})", nullptr},
      {"rvc_get_runtime_download_status", R"({"probeRemote":1})", "invalid args `probeRemote` for command `rvc_get_runtime_download_status`: invalid type: integer `1`, expected a boolean"},
      // optional f32
      {"vocal_rack_test_tone", R"({})", nullptr},
      {"vocal_rack_test_tone", R"({"frequencyHz":null})", nullptr},
      {"vocal_rack_test_tone_track", R"({"track":"accomp","frequencyHz":523})", nullptr},
      {"vocal_rack_test_tone", R"({"frequencyHz":"x"})", "invalid args `frequencyHz` for command `vocal_rack_test_tone`: invalid type: string \"x\", expected f32"},
      // enumerations
      {"track_full_waveform_get", R"({"track":"original"})", nullptr},
      {"track_output_target_set", R"({"track":{"vocal":null},"target":"both"})", nullptr},
      {"track_output_target_set", R"({"track":"Vocal","target":"rack"})", "invalid args `track` for command `track_output_target_set`: unknown variant `Vocal`, expected one of `accompaniment`, `vocal`, `original`"},
      {"vocal_output_target_set", R"({"target":null})", "invalid args `target` for command `vocal_output_target_set`: invalid type: null, expected string or map"},
      // records; the first argument that fails is the one reported
      {"rvc_create_job", R"({"request":{"songId":"s","voiceModelId":"v"}})", nullptr},
      {"rvc_create_job", R"({"request":["s","v","cpu",-8]})", nullptr},
      {"rvc_create_job", R"({"request":{"songId":"s"}})", "invalid args `request` for command `rvc_create_job`: missing field `voiceModelId`"},
      {"system_toast_show", R"({"request":5})", "invalid args `request` for command `system_toast_show`: invalid type: integer `5`, expected struct SystemToastRequest"},
      {"download_remote_image", R"({"url":1,"path":2})", "invalid args `url` for command `download_remote_image`: invalid type: integer `1`, expected a string"},
      {"upload_file_to_signed_url", R"({"uploadUrl":"u","path":"p"})", "invalid args `contentType` for command `upload_file_to_signed_url`: command upload_file_to_signed_url missing required key contentType"},
      // commands without arguments ignore whatever they are given
      {"player_status", R"({"anything":1})", nullptr},
      {"rvc_list_voice_models", R"({})", nullptr},
  };
  // Using check() here keeps rows for test tones, uploads and jobs from starting any of that work.
  for (const auto& c : cases) {
    auto r = check(c.command, c.args);
    if (c.error == nullptr) {
      // gtest evaluates the streamed message only when the expectation fails, so error() is not
      // read while `r` holds a value.
      EXPECT_TRUE(r.has_value()) << c.command << " " << c.args << ": " << r.error();
    } else {
      // This has to be an ASSERT: reading error() from a result that holds a value is undefined
      // behaviour. It ends the test, so later rows do not run after such a failure.
      ASSERT_FALSE(r.has_value()) << c.command << " " << c.args;
      EXPECT_EQ(r.error(), c.error) << c.command << " " << c.args;
    }
  }
  // An argument error is the answer of a real call too, and no handler runs.
  auto refused = call("track_set_device", R"({"track":"vocal","deviceId":-1})");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "invalid args `deviceId` for command `track_set_device`: invalid value: integer `-1`, expected u32");
  // The arguments lack `songId` too, yet no argument error comes back: the unknown name decides
  // the result, which is empty rather than an error.
  EXPECT_EQ(check_command_args(state, "Queue_add", "{}"), std::nullopt);
}

TEST_F(Router, BytesPayloadAndUnreadableArguments) {
  // A bytes payload has no keys to look up, so reading `songId` fails with its own message instead
  // of the one for a missing key.
  CommandArgs bytes{std::vector<std::uint8_t>{1, 2, 3}};
  auto r = call_command(state, "queue_add", bytes);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->error(),
            "invalid args `songId` for command `queue_add`: command queue_add expected a value for key songId but "
            "the IPC call used a bytes payload");
  // A command that reads nothing runs with a bytes payload.
  auto config = call_command(state, "config_get", CommandArgs{std::vector<std::uint8_t>{}});
  ASSERT_TRUE(config.has_value());
  EXPECT_TRUE(config->has_value());
  // Arguments nested past the limit are an argument error, not a crash.
  const std::string deep = R"({"songId":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  auto nested = call("queue_add", deep);
  ASSERT_FALSE(nested.has_value());
  // The 100000 brackets are balanced, so the JSON is well formed, and its depth is reported rather
  // than the array standing where a string belongs. Only the start of the message is compared,
  // which leaves the limit itself out of this test.
  EXPECT_TRUE(nested.error().starts_with("invalid args `songId` for command `queue_add`: JSON nested deeper"))
      << nested.error();
  // A repeated key in the argument text: the last value wins, as the shell parses it.
  EXPECT_TRUE(check("queue_add", R"({"songId":5,"songId":"s"})").has_value());
}

TEST_F(Router, ConfigCommandsRoundTrip) {
  auto got = call("config_get");
  ASSERT_TRUE(got.has_value());
  // Comparing text rather than parsed values also fixes the key order and the number format of the
  // reply.
  EXPECT_EQ(*got, to_compact_json(to_json(default_app_config())));

  AppConfig c = default_app_config();
  c.theme_id = "dark";
  c.accompaniment_output_target = TrackOutputTarget::Both;
  Json args = Json::object();
  args["config"] = to_json(c);
  args["config"]["volumes"]["vocal"] = 1;  // an integer for an f32
  auto saved = call("config_save", to_compact_json(args));
  ASSERT_TRUE(saved.has_value()) << saved.error();
  auto reply = read_json_text<AppConfig>(*saved);
  ASSERT_TRUE(reply.has_value());
  // `Both` was sent and `Rack` comes back, so saving can change a value. A caller has to take the
  // reply, not its own request, as the saved configuration.
  EXPECT_EQ(reply->accompaniment_output_target, TrackOutputTarget::Rack);
  EXPECT_EQ(*reply->volumes.get(TrackName::Vocal), 1.0f);
  // The volume went in as the integer 1 and must be written as 1.0, which shows that the reply is
  // made from the parsed f32 and does not echo the request text.
  EXPECT_NE(saved->find(R"("vocal":1.0)"), std::string::npos);
  EXPECT_EQ(*call("config_get"), *saved);

  // A config lacking a required field is refused before the handler: nothing is saved.
  const std::string before = testenv::read_all(config_path());
  auto refused = call("config_save", R"({"config":{"library_path":"x"}})");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "invalid args `config` for command `config_save`: missing field `auto_scan`");
  // `before` was read after the successful save, so a refused call that rewrote the file, even
  // with defaults, would show as a difference.
  EXPECT_EQ(testenv::read_all(config_path()), before);
}

TEST_F(Router, PoisonedLockGivesItsText) {
  // Marks the configuration lock as if a task had failed while holding it. Reading and saving must
  // then both answer with the error instead of using a state that may be half changed.
  state.config.poison();
  auto r = call("config_get");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "poisoned lock: another task failed inside");
  // The configuration sent is complete, so its arguments are read without error and the failure
  // can only come from the lock.
  EXPECT_EQ(call("config_save", R"({"config":)" + to_compact_json(to_json(default_app_config())) + "}").error(),
            "poisoned lock: another task failed inside");
}

TEST_F(Router, AppendClientLogTrimsAndAnswersNull) {
  // The override is set through a free function and does not belong to the fixture, so the test
  // has to clear it at the end; otherwise later tests in the process would still be pointed at
  // this test's folder.
  set_client_log_override(ClientLogOverride{env.root() / "logs", {}});
  EXPECT_EQ(*call("rvc_append_client_log", R"({"message":"  abc \n"})"), "null");
  EXPECT_EQ(*call("rvc_append_client_log", "{\"message\":\" \\n\\t\\u3000\"}"), "null");
  const std::string log = testenv::read_all(env.root() / "logs/client.log");
  EXPECT_TRUE(log.ends_with("] abc\n")) << log;
  // Two calls leave one line: a message of only a space, a newline, a tab and U+3000 trims to
  // nothing, is answered with null and writes no entry.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
  set_client_log_override(std::nullopt);
}

TEST_F(Router, SynchronousCommandsRunInArrivalOrderOnOneThread) {
  // Each answer records the order; config_save and config_get share the configuration, so a
  // reordering would show as a get answering a theme saved later.
  std::mutex m;
  std::vector<std::string> themes;
  std::vector<std::future<void>> done;
  // Each turn queues a save and then a get without waiting for earlier ones. Get number i can
  // answer "t" plus i only if save i ran before it and save i + 1 after it, so one swap is enough
  // to break the sequence.
  for (int i = 0; i < 20; ++i) {
    AppConfig c = default_app_config();
    c.theme_id = "t" + std::to_string(i);
    // The shared pointer keeps the promise alive after this loop turn ends, until the callback has
    // used it. It also keeps the callback copyable, which a promise captured by move would not.
    auto p = std::make_shared<std::promise<void>>();
    done.push_back(p->get_future());
    ASSERT_TRUE(dispatch_command_json(state, "config_save", R"({"config":)" + to_compact_json(to_json(c)) + "}",
                                      [&, p](CommandReply) { p->set_value(); }));
    auto q = std::make_shared<std::promise<void>>();
    done.push_back(q->get_future());
    ASSERT_TRUE(dispatch_command_json(state, "config_get", "{}", [&, q](CommandReply r) {
      {
        std::lock_guard lock(m);
        // A failed get is stored as text, so it still fills its place in the list and shows its
        // error in the comparison below.
        themes.push_back(r ? read_json_text<AppConfig>(*r)->theme_id : "error: " + r.error());
      }
      // Signalled with the lock released: once the last answer is in, the test ends and `m` is gone.
      q->set_value();
    }));
  }
  // Waits for the saves as well as the gets, since their callbacks may still be running. Once each
  // future is ready the writes to `themes` are complete, and the list can be read without the
  // lock.
  for (auto& f : done) f.get();
  // An ASSERT, because the loop below would read past the end of a shorter list.
  ASSERT_EQ(themes.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(themes[i], "t" + std::to_string(i));
}

TEST_F(Router, AsynchronousCommandCalledTwiceAtOnceIsAnsweredTwice) {
  std::atomic<int> answers{0};
  std::promise<void> both;
  std::mutex m;
  std::vector<CommandReply> replies;
  // Both calls share this callback, which may run on two threads at once. The lock guards the
  // vector; the atomic increment returns a different count to each thread, so only one of them
  // sees 2. That matters because setting a promise a second time throws.
  auto on_answer = [&](CommandReply r) {
    {
      std::lock_guard lock(m);
      replies.push_back(std::move(r));
    }
    // With the lock released: once both answers are in, the test ends and `m` is gone.
    if (++answers == 2) both.set_value();
  };
  ASSERT_TRUE(dispatch_command_json(state, "rvc_list_voice_models", "{}", on_answer));
  ASSERT_TRUE(dispatch_command_json(state, "rvc_list_voice_models", "{}", on_answer));
  // The time limit turns a lost answer into a test failure instead of an endless wait.
  ASSERT_EQ(both.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(answers.load(), 2);
  // Each reply is stored before the counter goes up, so both are in the list once the wait has
  // succeeded. Their order may vary, which does not affect an equality check.
  EXPECT_EQ(replies[0], replies[1]);
}

}  // namespace
