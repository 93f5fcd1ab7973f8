// The command bridge and the audio thread's life: waits and time-outs, seek numbers and log lines,
// settings saved before a request, the load commands, and how the thread ends (Shutdown, a failing
// handler, every sender gone).
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "moravel_vocal_ipc/reader.hpp"
#include "player/bridge.hpp"
#include "player_support.hpp"

using namespace moravel;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

class Bridge : public ::testing::Test {
 protected:
  test::PlayerEnv env;
  // Declared after env because its initializer uses env.root(), and members are initialized in
  // order of declaration.
  Song song = test::make_song(env.root() / "library" / "a", "song-a", 3.0);

  // The reply wait is shared by the whole process; without this reset, a test that fails while it
  // is 0 ms would make later commands time out.
  void TearDown() override { set_player_reply_wait(8s); }

  std::vector<std::string> lines_with(std::string_view part) {
    std::vector<std::string> out;
    for (auto& line : env.log_lines()) {
      if (line.find(part) != std::string::npos) out.push_back(line);
    }
    return out;
  }
};

// The header sits at the start of the mapped view, so the tests can read flags and host_pid
// straight from shared memory.
RingHeader& header_of(const RingReader& reader) { return *static_cast<RingHeader*>(reader.mapping().view); }

TEST_F(Bridge, ARequestThatTimedOutStillTakesEffect) {
  EXPECT_EQ(player_reply_wait(), 8s);
  test::Player player(test::quiet_config(TrackOutputTarget::System), {song});
  player.ok("song_load_for_singing", R"({"songId":"song-a"})");

  // Only the caller's wait is cut short; the play request is already queued and stays there.
  set_player_reply_wait(0ms);  // the audio thread cannot answer before the wait is over
  EXPECT_EQ(player.error("player_play"), "音频命令 play 执行超时，请查看运行日志");
  auto timed_out = lines_with("[PlayerCommand] play 超时 elapsed=");
  ASSERT_EQ(timed_out.size(), 1u);
  EXPECT_TRUE(timed_out[0].ends_with("ms；音频线程仍可能阻塞在前一阶段")) << timed_out[0];

  // Restored before polling, since player_status goes through the same wait and would time out as
  // well.
  set_player_reply_wait(8s);
  EXPECT_TRUE(test::wait_until([&] { return player.ok("player_status")["is_playing"] == true; }, 5s));
  EXPECT_TRUE(lines_with("[PlayerCommand] play 返回").empty());  // its reply was dropped
}

TEST_F(Bridge, SeekNumbersCountFromOneAndEachSeekLeavesFiveLines) {
  // The counter outlives a single player, so seeks made by earlier tests would shift the numbers
  // expected below.
  seek_sequence().store(1);  // a fresh run of the program
  test::Player player(default_app_config(), {song});
  EXPECT_EQ(player.error("player_seek", R"({"position":2})"), "未加载歌曲");
  player.ok("song_load_for_preview", R"({"songId":"song-a","limitSeconds":30})");
  player.ok("player_seek", R"({"position":1.5})");

  std::vector<std::string> seeks;
  for (auto& line : env.log_lines()) {
    if (line.find("PlayerSeek#") != std::string::npos || line.find("] seek#") != std::string::npos) {
      // Timings differ from run to run, so each line is cut at its first timing field. A line
      // without one stays whole, because find then returns npos and substr keeps everything.
      seeks.push_back(line.substr(0, line.find(" elapsed=")).substr(0, line.find(" queue_wait=")));
    }
  }
  // Seek 1 fails with no song loaded, so it leaves just the five common lines. Seek 2 reaches the
  // engine, which adds two more between the start and end lines of the audio thread.
  const std::vector<std::string> expected = {
      "[PlayerSeek#1] 控制器收到请求 target=2.000s",
      "[PlayerCommand] seek#1 已进入音频命令队列",
      "[PlayerSeek#1] 音频线程开始处理 target=2.000s",
      "[PlayerSeek#1] 音频线程处理结束",
      "[PlayerCommand] seek#1 返回",
      "[PlayerSeek#2] 控制器收到请求 target=1.500s",
      "[PlayerCommand] seek#2 已进入音频命令队列",
      "[PlayerSeek#2] 音频线程开始处理 target=1.500s",
      "[PlayerSeek#2] 引擎开始 current=0.000s target=1.500s playing=false sinks=0",
      "[PlayerSeek#2] 旧输出已暂停 should_resume=false",
      "[PlayerSeek#2] 音频线程处理结束",
      "[PlayerCommand] seek#2 返回",
  };
  EXPECT_EQ(seeks, expected);
  EXPECT_EQ(lines_with("result=error=未加载歌曲").size(), 2u);  // the audio thread's end line and the return
  EXPECT_EQ(lines_with("result=ok").size(), 2u);
}

TEST_F(Bridge, OnlyTransportCommandsLogTheirQueueAndReturn) {
  test::Player player(default_app_config(), {song});
  player.ok("player_stop");
  player.ok("player_status");
  player.ok("track_set_volume", R"({"track":"vocal","volume":0.5})");
  // Stop, status and volume changes have all completed by now without a queue or return line; of
  // the commands here only pause, sent next, writes them.
  EXPECT_TRUE(lines_with("[PlayerCommand]").empty());
  player.ok("player_pause");
  auto lines = lines_with("[PlayerCommand]");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[PlayerCommand] pause 已进入音频命令队列");
  EXPECT_TRUE(lines[1].starts_with("[PlayerCommand] pause 返回 elapsed=")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with("ms result=ok")) << lines[1];
}

TEST_F(Bridge, SettingsAreSavedBeforeTheRequestIsSent) {
  test::Player player(test::config_with_targets(TrackOutputTarget::System), {song});
  json s = player.ok("track_set_volume", R"({"track":"vocal","volume":1.5})");
  // Volumes are clamped to the range 0 to 1: 1.5 is stored as 1.0, and -0.2 below as 0.0.
  EXPECT_EQ(s["tracks"]["vocal"]["volume"], 1.0);
  player.ok("track_set_volume", R"({"track":"accompaniment","volume":-0.2})");
  player.ok("track_set_device", R"({"track":"vocal","deviceId":null})");
  s = player.ok("track_output_target_set", R"({"track":"original","target":"system"})");
  json saved = json::parse(testenv::read_all(env.config_file()));
  EXPECT_EQ(saved["volumes"]["vocal"], 1.0);
  EXPECT_EQ(saved["volumes"]["accompaniment"], 0.0);
  // A null device is written as an explicit null under its key, which differs from the key being
  // absent.
  ASSERT_TRUE(saved["devices"].contains("vocal"));
  EXPECT_TRUE(saved["devices"]["vocal"].is_null());
  EXPECT_EQ(saved["original_output_target"], "rack");  // whatever was asked
  EXPECT_EQ(saved["vocal_output_target"], "system");   // the others as they were in memory

  // A failed save answers its error, keeps the new value in memory and sends nothing.
  std::filesystem::remove(env.config_file());
  std::filesystem::create_directory(env.config_file());  // a folder where the file must be
  const std::string error = player.error("track_set_muted", R"({"track":"accompaniment","muted":true})");
  EXPECT_FALSE(error.empty());
  // The two checks show where the request stopped: the configuration in memory is already muted,
  // while the audio thread still reports the track as unmuted.
  EXPECT_TRUE(*(*player.state().config.lock())->muted.get(TrackName::Accompaniment));
  EXPECT_EQ(player.ok("player_status")["tracks"]["accompaniment"]["is_muted"], false);
  // Clears the folder away so that the save after the stop can write its file again.
  std::filesystem::remove(env.config_file());

  // After the audio thread stopped, settings are still saved, and every command says so.
  ASSERT_TRUE(stop_audio_thread(player.state().audio));
  EXPECT_EQ(player.error("track_set_volume", R"({"track":"original","volume":0.3})"), "音频线程已停止");
  // The volume passes through a float, and 0.3 as a float differs from 0.3 as a double, so the
  // comparison is made in float.
  EXPECT_FLOAT_EQ(json::parse(testenv::read_all(env.config_file()))["volumes"]["original"].get<float>(), 0.3f);
  EXPECT_EQ(player.error("player_status"), "音频线程已停止");
  EXPECT_TRUE(stop_audio_thread(player.state().audio));  // again: nothing left to stop
}

TEST_F(Bridge, LoadCommandsFindTheSongAndPrepareTheirCopies) {
  // The last argument leaves this song without an original track, which the preview check below
  // depends on.
  Song without_original = test::make_song(env.root() / "library" / "b", "song-b", 2.0, false);
  test::Player player(default_app_config(), {song, without_original});
  EXPECT_EQ(player.error("song_load_for_singing", R"({"songId":"nope"})"), "歌曲不存在");
  // Ids are compared case-sensitively: "Song-a" does not find "song-a".
  EXPECT_EQ(player.error("song_load_for_preview", R"({"songId":"Song-a","limitSeconds":5})"), "歌曲不存在");

  json loaded = player.ok("song_load_for_singing", R"({"songId":"song-a"})");
  // The expected value also goes through text and back, so both sides are compared as parsed JSON.
  EXPECT_EQ(loaded, json::parse(to_compact_json(to_json(song))));
  json s = player.ok("player_status");
  EXPECT_EQ(s["current_song"]["id"], "song-a");
  EXPECT_EQ(s["tracks"]["original"]["is_loaded"], true);

  s = player.ok("song_load_for_preview", R"({"songId":"song-b","limitSeconds":5})");
  // For a song without an original, the preview's copy uses the vocal file in its place and
  // reports has_original as true, so the original track still loads.
  EXPECT_EQ(s["current_song"]["original_path"], without_original.vocal_path);
  EXPECT_EQ(s["current_song"]["has_original"], true);
  EXPECT_EQ(s["tracks"]["original"]["is_loaded"], true);
  // The limit of 5 seconds only caps the length; this song lasts 2 seconds and keeps its own
  // duration.
  EXPECT_EQ(s["duration"], 2.0);
}

TEST_F(Bridge, ShutdownMarksTheRingsAndTheTimelineBeforeTheThreadEnds) {
  test::Player player(default_app_config(), {song});
  // The answer proves that the thread is past its setup; opening the rings before that could fail.
  player.ok("player_status");  // the thread has made its rings
  std::vector<RingReader> rings;
  for (RingKind kind : {RingKind::vocal, RingKind::accompaniment, RingKind::original}) {
    auto reader = RingReader::open(kind);
    ASSERT_TRUE(reader) << reader.error();
    EXPECT_TRUE(shared::load(header_of(*reader).flags) & ring_flag_host_alive);
    // The readers stay open across the stop, so the final flags can still be read from the
    // mappings after the audio thread has let go of them.
    rings.push_back(std::move(*reader));
  }
  auto timeline = TimelineReader::open();
  ASSERT_TRUE(timeline);

  ASSERT_TRUE(stop_audio_thread(player.state().audio));
  for (auto& ring : rings) {
    // An exact comparison: the silenced flag must be set and the alive flag, seen above, must be
    // gone.
    EXPECT_EQ(shared::load(header_of(ring).flags), ring_flag_silenced);
    EXPECT_EQ(shared::load(header_of(ring).host_pid), 0u);
  }
  EXPECT_FALSE(timeline->read().playing);
  EXPECT_FALSE(timeline->read().host_alive);
}

TEST_F(Bridge, AFailingHandlerEndsTheThreadWithoutEndingTheProcess) {
  // This hook runs on the audio thread for each command; throwing on Pause stands for a handler
  // that fails midway.
  test::Player player(default_app_config(), {song}, [](const PlayerCommand& command) {
    if (std::holds_alternative<PlayerCommand::Pause>(command.value)) throw std::runtime_error("handler failed");
  });
  player.ok("song_load_for_preview", R"({"songId":"song-a","limitSeconds":30})");
  // Opened before the failure so that the header can be inspected after the thread has ended.
  auto vocal = RingReader::open(RingKind::vocal);
  ASSERT_TRUE(vocal);

  // The two errors differ by moment: the pause was accepted but its reply channel closed
  // unanswered, while the later status finds no thread to send to.
  EXPECT_EQ(player.error("player_pause"), "音频线程无响应");
  EXPECT_EQ(player.error("player_status"), "音频线程已停止");
  // The engine was released on the way out: the rings are no longer marked alive.
  EXPECT_EQ(shared::load(header_of(*vocal).flags) & ring_flag_host_alive, 0u);
  EXPECT_EQ(shared::load(header_of(*vocal).host_pid), 0u);
  // The first stop joins the failed thread and reports how it ended; the second finds nothing left
  // to join and succeeds.
  EXPECT_EQ(stop_audio_thread(player.state().audio).error(), "音频线程退出失败");
  EXPECT_TRUE(stop_audio_thread(player.state().audio));
}

TEST(AudioThread, EndsOnceEverySenderIsGoneAfterTheQueuedRequests) {
  test::PlayerEnv env;
  auto started = start_audio_thread(default_app_config());
  ASSERT_TRUE(started) << started.error();
  auto [reply_sender, replies] = make_channel<PlayerReply>();
  for (int i = 0; i < 3; ++i) {
    // Each request carries its own copy of the reply sender, so answers can still arrive after the
    // local one is dropped.
    ASSERT_TRUE(started->sender.send(PlayerCommand{PlayerCommand::Status{reply_sender}}));
  }
  { auto drop = std::move(reply_sender); }
  { auto drop = std::move(started->sender); }
  // No Shutdown was sent: the loop ends because its channel has no senders left, but only after
  // the three queued requests are served. Were a sender still alive, this join would hang.
  EXPECT_TRUE(started->thread.join());
  int answered = 0;
  while (auto reply = replies.try_recv()) answered += reply->has_value();
  // The thread has been joined, so all its replies are already in the channel and try_recv needs
  // no waiting.
  EXPECT_EQ(answered, 3);
  EXPECT_FALSE(RingReader::open(RingKind::vocal));  // released: nobody holds the ring any more
}

}  // namespace
