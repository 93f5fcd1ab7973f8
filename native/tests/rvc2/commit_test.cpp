// Conversion results into my playlist: a finished job of the real local service (the stand-in
// service on a machine's Python) committed once, and cloud generations of the stand-in imported.
#include <gtest/gtest.h>

#include "../library/test_home.hpp"
#include "playlist/my_playlist.hpp"
#include "rvc/sidecar.hpp"
#include "rvc2_support.hpp"

using namespace moravel;
using namespace moravel::rvc2test;
using moravel::testing::AudioFormat;
using moravel::testing::write_stem;

namespace {

using namespace std::chrono_literals;

// Runs the commit and import commands on a real application state and checks what they leave
// behind: the reply, the playlist on disk, the library folder and the job map in memory. The
// fixture saves a config and makes one source song; a test then either runs a local job to its end
// and commits it, or stages a cloud reply and imports it. Committing a job again must return the
// song it already made, whereas importing a generation again adds another.
constexpr std::string_view kToken = "0123456789abcdef";  // 16 bytes

class Commit : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::use_standin_cloud();
    env.make_runtime();
    env.install_service_script();
    rvctest::write_file(env.runtime() / "weights/voice-a.pth", "model bytes");
    library = env.root() / "library";
    AppConfig config = default_app_config();
    config.cache_path = (env.root() / "cache").string();
    config.library_path = library.string();
    // The config goes both to disk and into the state, so code that reads either one sees the same
    // cache and library folders.
    ASSERT_TRUE(save_config(config));
    *state.config.lock().value() = config;
    const fs::path source = env.root() / "songs/one";
    write_stem(source / "伴奏.wav", AudioFormat::Wav, 44100, 44100);
    write_stem(source / "人声.wav", AudioFormat::Wav, 44100, 44100);
    // The song is pushed into the playlist in memory only. The one on disk stays empty until a
    // commit or import writes it, which is why refusals before the first write leave saved_ids()
    // empty.
    song.id = "song-1";
    song.name = "第一首";
    song.folder_path = source.string();
    song.accompaniment_path = (source / "伴奏.wav").string();
    song.vocal_path = (source / "人声.wav").string();
    (*state.my_playlist.lock())->push_back(song);
  }
  // gtest calls this after a failed assertion too, so the state is shut down before the members
  // are destroyed.
  void TearDown() override { (void)shutdown_app(state); }

  // Passes a command's error through unchanged, so tests can compare the exact message; a
  // successful reply is parsed into a job status.
  std::expected<RvcJobStatus, std::string> job_call(std::string_view command, const Json& args) {
    auto reply = rvctest::call(state, command, to_compact_json(args));
    if (!reply) return std::unexpected(reply.error());
    return parse_rvc_job_status(*reply);
  }
  // A local job of song-1 run to its end; `display_name` is the voice model's name as the user
  // picked it, when the interface gives one.
  std::string finished_job(std::optional<std::string> display_name = std::nullopt) {
    Json request = {{"songId", "song-1"}, {"voiceModelId", "voice-a"}, {"device", "cpu"}};
    // Without a name the key is left out altogether, not sent as null or as an empty string.
    if (display_name) request["voiceModelName"] = *display_name;
    auto created = job_call("rvc_create_job", {{"request", request}});
    // ASSERT macros cannot be used in a function that returns a value, so the failure is recorded
    // here and an empty id returned; callers assert that the id is not empty.
    EXPECT_TRUE(created) << created.error();
    if (!created) return {};
    // Asks every 50 ms for up to 60 s. Only queued and running keep the loop going; a failed query
    // or another status is reported with its text and ends the wait.
    for (auto limit = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < limit;) {
      auto status = job_call("rvc_get_job", {{"jobId", created->job_id}});
      if (status && status->status == "succeeded") return created->job_id;
      if (!status || (status->status != "queued" && status->status != "running")) {
        ADD_FAILURE() << (status ? status->status : status.error());
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
    return created->job_id;
  }
  std::expected<RvcJobStatus, std::string> commit(const std::string& job, std::string_view token = kToken,
                                                  std::string_view generation = "gen-1") {
    return job_call("rvc_commit_job",
                    {{"request", {{"jobId", job}, {"accessToken", token}, {"generationId", generation}}}});
  }
  // A generation of the stand-in that answers `status` with `body`.
  static void stage_generation(const std::string& id, int status, const Json& body) {
    test_support::api_call("POST", "__standin/generation-reply", {},
                           Json{{"generationId", id}, {"status", status}, {"body", body}}.dump());
  }
  // The cloud's reply decides what is downloaded. outputFile is no substitute for a missing
  // address, as g-nourl shows, but its size of 7 bytes stands in when the reply gives none.
  std::expected<RvcJobStatus, std::string> import(const std::string& generation, std::string_view token) {
    return job_call("rvc_import_remote_result",
                    {{"request",
                      {{"accessToken", token},
                       {"generationId", generation},
                       {"sourceSongId", "song-1"},
                       {"voiceModelId", "cloud-voice"},
                       {"voiceModelName", "云端"},
                       {"outputFile",
                        {{"url", "https://music-files.cn-east.oss.test/unused"},
                         {"fileName", "fallback.wav"},
                         {"sizeBytes", 7},
                         {"mimeType", "audio/wav"}}}}}});
  }
  // The ids of my playlist on disk.
  static std::vector<std::string> saved_ids() {
    std::vector<std::string> ids;
    for (const Song& s : load_my_playlist()) ids.push_back(s.id);
    return ids;
  }

  // Members are destroyed in reverse order, so the state goes before the environment whose folders
  // it uses.
  rvctest::RvcEnv env;
  AppState state;
  fs::path library;
  Song song;
};

// The refusals come first, on the same job that is then committed, which shows that a refused
// commit does not use the job up.
TEST_F(Commit, FinishedJobIsWrittenOnce) {
  // The spaces around the name are there to be trimmed: the song's name below has none inside its
  // brackets.
  const std::string job = finished_job(" 夜路音色 ");
  ASSERT_FALSE(job.empty());
  // 15 bytes, one fewer than kToken, which is accepted.
  EXPECT_EQ(commit(job, "0123456789abcde"), std::unexpected(std::string("登录凭证无效")));
  EXPECT_EQ(commit(job, kToken, " "), std::unexpected(std::string("缺少服务端 generationId，无法确认扣费")));

  // Spaces around the token are accepted, so a padded kToken works like the plain one.
  auto first = commit(job, " " + std::string(kToken) + " ");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->status, "succeeded");
  ASSERT_TRUE(first->song);
  const Song& made = *first->song;
  EXPECT_TRUE(made.id.starts_with("rvc-song-1-")) << made.id;
  EXPECT_EQ(made.name, "第一首（夜路音色）");  // the model's display name, not its file's
  EXPECT_EQ(made.parent_song_id, "song-1");
  EXPECT_EQ(made.voice_model_id, "voice-a");
  // The song's folder lies directly in the library, so the count of directory entries below is a
  // count of written songs.
  EXPECT_EQ(fs::path(made.folder_path).parent_path(), library);
  EXPECT_EQ(testenv::read_all(made.vocal_path), testenv::read_all(first->output_audio_path.value()));
  // song-1 was only in memory until now: the commit saves the whole playlist, not just the new
  // song.
  EXPECT_EQ(saved_ids(), (std::vector<std::string>{"song-1", made.id}));
  EXPECT_EQ((*state.rvc_jobs.lock())->at(job).generation_id, "gen-1");
  EXPECT_NE(env.client_log_text().find(fmt::format("[RVC] 服务端扣费成功后写入我的歌单，job_id: {}, song_id: {}", job, made.id)),
            std::string::npos);

  // Again: the same song, nothing written.
  auto second = commit(job);
  ASSERT_TRUE(second) << second.error();
  // Whole songs are compared, so a new id or folder would fail here even if the names agreed.
  EXPECT_EQ(second->song, first->song);
  EXPECT_EQ(saved_ids().size(), 2u);
  EXPECT_EQ(std::distance(fs::directory_iterator(library), fs::directory_iterator()), 1);
  auto got = job_call("rvc_get_job", {{"jobId", job}});
  ASSERT_TRUE(got) << got.error();
  // The job's own status carries the song as well, so the interface can learn of it without
  // committing again.
  EXPECT_EQ(got->song, first->song);

  // A job of an earlier run of the player.
  (*state.rvc_jobs.lock())->erase(job);
  // The service has not been stopped here. With the service stopped too, the same short request
  // gets a different message, as the restart test shows.
  EXPECT_EQ(commit(job), std::unexpected(std::string("转换任务缓存已失效，请重新转换")));
}

// One import succeeds, then a table of bad cloud replies and two bad requests are refused; the
// last count shows that none of them wrote a song.
TEST_F(Commit, CloudGenerationIsImported) {
  const std::string token = test_support::demo_token();
  const std::string vocal = testenv::read_all(song.vocal_path);
  // Upper-case status, no data key, the size in snake case.
  stage_generation("g-upper", 200,
                   {{"status", "SUCCEEDED"},
                    {"url", test_support::put_object("converted.wav", vocal)},
                    {"file_name", "结果.wav"},
                    {"size_bytes", vocal.size()}});
  auto imported = import(" g-upper ", token);
  ASSERT_TRUE(imported) << imported.error();
  // The job id keeps the spaces of the request, although the generation staged as g-upper was
  // found.
  EXPECT_EQ(imported->job_id, "remote- g-upper ");
  EXPECT_EQ(imported->message, "已加入我的歌单");
  const fs::path downloaded = imported->output_audio_path.value();
  // The file name in the cloud's reply wins over the request's fallback.wav.
  EXPECT_EQ(downloaded.filename(), "结果.wav");
  EXPECT_EQ(testenv::read_all(downloaded), vocal);
  ASSERT_TRUE(imported->song);
  EXPECT_EQ(imported->song->voice_model_id, "cloud-voice");
  EXPECT_EQ(saved_ids(), (std::vector<std::string>{"song-1", imported->song->id}));

  struct Refusal {
    std::string generation;
    int status;
    Json body;
    std::string error;
  };
  const Refusal refusals[] = {
      {"g-running", 200, {{"data", {{"status", "running"}}}}, "云端转换尚未成功（status=running），不能写入我的歌单"},
      {"g-nourl", 200, {{"data", {{"status", "succeeded"}, {"result", Json::object()}}}}, "云端转换结果缺少下载地址"},
      // No size in the result: the request's 7 bytes stand, and the download does not match them.
      {"g-size0",
       200,
       {{"data",
         {{"status", "succeeded"},
          {"result", {{"url", test_support::put_object("size0.wav", vocal)}, {"size_bytes", 0}}}}}},
       fmt::format("文件大小校验失败，应为 7 字节，实际 {} 字节", vocal.size())},
      {"g-403", 403, {{"message", "forbidden"}}, "无权访问该转换结果"},
      {"g-404", 404, {{"message", "生成记录不存在"}}, "生成记录不存在（HTTP 404）"},
      {"g-expired",
       200,
       {{"data", {{"status", "succeeded"}, {"result", {{"url", test_support::signed_url("GET", "gone.wav", -60)}}}}}},
       "SIGNED_URL_EXPIRED:下载失败 HTTP 403，签名链接可能已过期"},
  };
  for (const Refusal& r : refusals) {
    // Each row has an id of its own, so a reply staged for one row cannot answer another.
    stage_generation(r.generation, r.status, r.body);
    EXPECT_EQ(import(r.generation, token), std::unexpected(r.error));
  }
  // g-upper is still staged as a success and could be imported again, so only the blank token
  // explains this refusal.
  EXPECT_EQ(import("g-upper", " "), std::unexpected(std::string("缺少登录凭证，无法校验云端转换结果")));
  EXPECT_EQ(import("a/../b", token), std::unexpected(std::string("generationId 不合法")));
  // Still song-1 and the one import that succeeded.
  EXPECT_EQ(saved_ids().size(), 2u);
}

// A commit and an import change the same playlist at the same time. If one overwrote the other's
// change, an id would be missing on disk or the count would be too low; three rounds give the two
// calls several chances to overlap.
TEST_F(Commit, ConcurrentCommitAndImportKeepBothSongs) {
  const std::string job = finished_job();
  ASSERT_FALSE(job.empty());
  const std::string vocal = testenv::read_all(song.vocal_path);
  stage_generation("g-both", 200,
                   {{"data",
                     {{"status", "succeeded"},
                      {"result", {{"url", test_support::put_object("both.wav", vocal)}, {"sizeBytes", vocal.size()}}}}}});
  const std::string token = test_support::demo_token();
  for (int round = 0; round < 3; ++round) {
    // Declared outside the inner block because the threads write to them. The jthread destructors
    // join at the end of that block, so both results are complete before they are read.
    std::expected<RvcJobStatus, std::string> committed, imported;
    {
      std::jthread a([&] { committed = commit(job); });
      std::jthread b([&] { imported = import("g-both", token); });
    }
    ASSERT_TRUE(committed) << committed.error();
    ASSERT_TRUE(imported) << imported.error();
    // without a display name the result is named after the model's file
    EXPECT_EQ(committed->song->name, "第一首（voice-a）");
    EXPECT_EQ(imported->song->name, "第一首（云端）");
    // Each round imports once more; the commit writes only in the first.
    const std::vector<std::string> ids = saved_ids();
    // Round 0 gives song-1, the commit and one import, so 3 ids; rounds 1 and 2 add one import
    // each, so 4 and then 5.
    EXPECT_EQ(ids.size(), 3u + round);
    EXPECT_NE(std::find(ids.begin(), ids.end(), committed->song->id), ids.end());
    EXPECT_NE(std::find(ids.begin(), ids.end(), imported->song->id), ids.end());
    // The list in memory must agree with the one on disk, or a later save could bring back an
    // older state.
    auto listed = my_playlist_list(state);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), ids.size());
  }
}

// Here the request itself carries what the player no longer remembers about the job: source song,
// voice model and output path.
TEST_F(Commit, KeptResultIsWrittenOnceAfterARestart) {
  const std::string job = finished_job();
  ASSERT_FALSE(job.empty());
  auto finished = job_call("rvc_get_job", {{"jobId", job}});
  ASSERT_TRUE(finished && finished->output_audio_path) << (finished ? "no output" : finished.error());
  // Taken now, because after the erase and the stop below nobody can be asked for the path.
  const std::string output = *finished->output_audio_path;
  // A restart: the player holds neither the job nor the service that ran it.
  (*state.rvc_jobs.lock())->erase(job);
  ASSERT_TRUE(rvc_stop_sidecar(state));
  // This request names no output file, so without the service the job cannot be resolved.
  EXPECT_EQ(commit(job), std::unexpected(std::string("本地转换服务未启动")));

  // Job, generation and voice model are the same in every call; only the path and the source song
  // vary, so each refusal has a single cause.
  auto kept = [&](std::string_view path, std::string_view source = "song-1") {
    return job_call("rvc_commit_job", {{"request",
                                        {{"jobId", job},
                                         {"accessToken", kToken},
                                         {"generationId", "gen-kept"},
                                         {"sourceSongId", source},
                                         {"voiceModelId", "voice-a"},
                                         {"voiceModelName", "音色A"},
                                         {"outputAudioPath", path},
                                         {"outputHarmonyPath", nullptr}}}});
  };
  // Only a result of the conversion cache, of a song the player knows.
  const fs::path outside = env.root() / "elsewhere.wav";
  // The copy has the same bytes as the accepted result, so its location alone is what gets it
  // refused.
  fs::copy_file(output, outside);
  EXPECT_EQ(kept(outside.string()), std::unexpected(std::string("转换结果文件不可用: 本地路径不在允许的目录范围内")));
  // The path is the good one this time, which leaves the unknown song as the only reason.
  EXPECT_EQ(kept(output, "song-gone"), std::unexpected(std::string("歌曲不存在")));
  EXPECT_TRUE(saved_ids().empty());  // nothing written

  auto first = kept(output);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->song);
  EXPECT_EQ(first->status, "succeeded");
  EXPECT_EQ(first->song->parent_song_id, "song-1");
  EXPECT_EQ(first->song->voice_model_id, "voice-a");
  EXPECT_EQ(first->song->name, "第一首（音色A）");
  EXPECT_EQ(testenv::read_all(first->song->vocal_path), testenv::read_all(output));
  EXPECT_EQ(saved_ids(), (std::vector<std::string>{"song-1", first->song->id}));

  // Committed again (the answer was lost, the retry runs once more): the same song, nothing written.
  auto second = kept(output);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->song, first->song);
  EXPECT_EQ(saved_ids().size(), 2u);
  // Two commits, one song folder: the retry did not leave a second copy of the audio behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(library), fs::directory_iterator()), 1);
}

}  // namespace
