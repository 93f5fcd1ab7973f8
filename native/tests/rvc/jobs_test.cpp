// Conversion jobs: the job the service gets, and create / poll / cancel through the command router
// on the stand-in service.
#include "rvc/jobs.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "main/app_commands.hpp"
#include "core/config_store.hpp"
#include "platform/audio/decoder.hpp"
#include "rvc_test_support.hpp"

using namespace moravel;
using namespace moravel::rvctest;
using namespace std::chrono_literals;

namespace {

// Pins the device mapping both ways: each accepted spelling gives the name sent to the service,
// each refused one gives the exact error text.
TEST(JobRequest, DeviceNormalisation) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "cuda:0"},          {"  ", "cuda:0"}, {" GPU ", "cuda:0"}, {"auto", "cuda:0"}, {"CUDA", "cuda:0"},
      {"cuda:0", "cuda:0"},    {"CPU", "cpu"},   {"\u3000cpu\n", "cpu"},
  };
  for (const auto& [given, sent] : cases) EXPECT_EQ(normalize_job_device(given), sent) << given;
  // Matching is on the whole name, not a prefix: gpu is accepted but gpu0 is refused. The message
  // quotes the trimmed, lowercased value, so " Metal " is reported as metal.
  for (const auto& [given, error] : std::initializer_list<std::pair<const char*, const char*>>{
           {"cuda:1", "不支持的转换运行设备：cuda:1"}, {" Metal ", "不支持的转换运行设备：metal"}, {"gpu0", "不支持的转换运行设备：gpu0"}}) {
    EXPECT_EQ(normalize_job_device(given), std::unexpected(std::string(error))) << given;
  }
}

// Follows a minimal request through to the body for the service. Only the two ids are given, so
// the parameters in the expected JSON come from the request's defaults.
TEST(JobRequest, BodyWithDefaultsAndFolder) {
  auto request = read_json_text<RvcJobRequest>(R"({"songId":"s/1","voiceModelId":"v"})");
  ASSERT_TRUE(request);
  Song song;
  song.vocal_path = "/songs/a/vocal.wav";
  const fs::path folder = conversion_job_folder("/cache", request->song_id, 1700000000);
  // The slash in s/1 becomes an underscore, which keeps the job in a single folder directly under
  // rvc-jobs.
  EXPECT_EQ(folder, fs::path("/cache/rvc-jobs/s_1-1700000000"));
  // A negative time is clamped to 0, so -5 gives s-0 and not s--5.
  EXPECT_EQ(conversion_job_folder("/cache", "s", -5), fs::path("/cache/rvc-jobs/s-0"));
  ConversionJob job{song, VoiceModelEntry{"v", "Voice", "/rt/weights/v.pth", std::nullopt, "ab"}, *request, folder};
  // The comparison is of text, so key order and number formatting count too. A missing index is
  // sent as null instead of being left out, and the entry's last value, "ab", does not appear.
  EXPECT_EQ(to_compact_json(conversion_job_json(job, *normalize_job_device(request->device))),
            R"({"inputAudioPath":"/songs/a/vocal.wav","outputDir":"/cache/rvc-jobs/s_1-1700000000",)"
            R"("voiceModel":{"id":"v","name":"Voice","modelPath":"/rt/weights/v.pth","indexPath":null},)"
            R"("params":{"transpose":0,"f0Method":"rmvpe","indexRate":0.75,"protect":0.33,"filterRadius":3,)"
            R"("resampleSr":0,"rmsMixRate":1.0,"device":"cuda:0"}})");
}

// A mono 16-bit WAV of a sine.
void write_sine_wav(const fs::path& path, double hz, std::uint32_t rate, std::uint32_t frames) {
  std::string data;
  for (std::uint32_t i = 0; i < frames; ++i) {
    // An amplitude of 12000 stays well inside the 16-bit range, so the cast cannot overflow. The
    // product is computed in double from the first factor on.
    auto v = static_cast<std::int16_t>(std::lround(12000.0 * std::sin(2 * M_PI * hz * i / rate)));
    data.push_back(static_cast<char>(v & 0xFF));
    data.push_back(static_cast<char>((v >> 8) & 0xFF));
  }
  // Low byte first, as WAV requires: 44100 is 0xAC44 and is written 44 AC 00 00. The shift binds
  // tighter than the mask, so each term picks out one byte.
  auto u32 = [](std::uint32_t v) { return std::string{char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24)}; };
  auto u16 = [](std::uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; };
  // 36 is what follows the RIFF size field before the samples: 4 for WAVE, 24 for the fmt chunk
  // and 8 for the data header. With one channel of two bytes, the byte rate is rate * 2 and the
  // block size is 2.
  std::string wav = "RIFF" + u32(36 + static_cast<std::uint32_t>(data.size())) + "WAVEfmt " + u32(16) + u16(1) + u16(1) +
                    u32(rate) + u32(rate * 2) + u16(2) + u16(16) + "data" + u32(static_cast<std::uint32_t>(data.size())) + data;
  write_file(path, wav);
}

// Sign changes per second of the decoded file, and its frame count.
std::pair<double, std::uint64_t> crossings_per_second(const fs::path& path) {
  auto decoder = audio::open_audio_decoder(path);
  // EXPECT and an early return are used because ASSERT needs a function returning void. Callers
  // get {0, 0} when the file cannot be opened.
  EXPECT_TRUE(decoder) << decoder.error();
  if (!decoder) return {0, 0};
  std::uint64_t frames = 0, crossings = 0;
  int previous = 0;
  while (auto s = decoder->next()) {
    ++frames;
    // Samples from -200 to 200 count as no sign, so small noise around zero does not add
    // crossings.
    const int sign = *s > 200 ? 1 : *s < -200 ? -1 : 0;
    if (sign != 0 && previous != 0 && sign != previous) ++crossings;
    // The last clear sign is kept across quiet samples: 300, 50, -300 counts as one crossing, not
    // none or two.
    if (sign != 0) previous = sign;
  }
  // Dividing by the length in seconds makes files of different rates comparable. A 440 Hz sine
  // changes sign twice per period, so it gives about 880.
  return {static_cast<double>(crossings) * decoder->sample_rate() / static_cast<double>(frames), frames};
}

// Gives each test its own runtime with one voice, a one-second 440 Hz vocal and a playlist song
// pointing at it. The helpers go through the command router, so replies are parsed from JSON as a
// client would see them.
class Jobs : public ::testing::Test {
 protected:
  void SetUp() override {
    env.make_runtime();
    env.install_service_script();
    write_file(env.runtime() / "weights/voice-a.pth", "model bytes");
    cache = env.root() / "cache";
    AppConfig config = default_app_config();
    config.cache_path = cache.string();
    // This writes the setting to disk only. The config already held in state is not touched here.
    ASSERT_TRUE(save_config(config));
    vocal = env.root() / "songs/one/vocal.wav";
    write_sine_wav(vocal, 440, 44100, 44100);
    Song song;
    song.id = "song-1";
    song.name = "第一首";
    song.vocal_path = vocal.string();
    (*state.my_playlist.lock())->push_back(song);
  }
  void TearDown() override { (void)shutdown_app(state); }

  // Folds both ways to fail, a refused command and a reply that does not parse, into one error
  // string that tests can compare directly.
  std::expected<RvcJobStatus, std::string> job_call(std::string_view command, const std::string& args) {
    auto reply = call(state, command, args);
    if (!reply) return std::unexpected(reply.error());
    return parse_rvc_job_status(*reply);
  }
  // The request is spliced in as raw JSON, so it must be a complete object.
  std::expected<RvcJobStatus, std::string> create(const std::string& request) {
    return job_call("rvc_create_job", R"({"request":)" + request + "}");
  }
  std::expected<RvcJobStatus, std::string> get(const std::string& id) {
    return job_call("rvc_get_job", to_compact_json(Json{{"jobId", id}}));
  }
  // Polls as the interface does until the job has ended.
  RvcJobStatus poll_until_ended(const std::string& id) {
    // There is no deadline: a test must use a job that ends or cancel it first. A failed query
    // also ends the loop, marking the test failed and returning a default status.
    for (;;) {
      auto status = get(id);
      EXPECT_TRUE(status) << status.error();
      if (!status || (status->status != "queued" && status->status != "running")) return status.value_or(RvcJobStatus{});
      std::this_thread::sleep_for(50ms);
    }
  }

  // Declared before state so that it is destroyed after it.
  RvcEnv env;
  AppState state;
  fs::path cache;
  fs::path vocal;
};

TEST_F(Jobs, CreatePollToSucceededWithTheOutputFile) {
  // Both transforms of the stand-in: sox, and its own when sox is not there.
  for (const char* no_sox : {"0", "1"}) {
    env.vars.set("RVC_STANDIN_NO_SOX", no_sox);
    // On the first pass nothing has been started, and stopping must still reply null.
    ASSERT_EQ(call(state, "rvc_stop_sidecar"), "null");  // the next start sees the variable
    auto created = create(R"({"songId":"song-1","voiceModelId":"voice-a","device":" GPU ","transpose":12})");
    ASSERT_TRUE(created) << created.error();
    // The service may already have picked the job up by the time it replies, so both states are
    // valid.
    EXPECT_TRUE(created->status == "queued" || created->status == "running") << created->status;
    EXPECT_FALSE(created->song);
    {
      // The inner scope releases the lock before polling starts, since the status command needs
      // this same map.
      auto jobs = state.rvc_jobs.lock();
      ASSERT_TRUE((*jobs)->contains(created->job_id));
      const CachedRvcJob& entry = (*jobs)->at(created->job_id);
      EXPECT_EQ(entry.source_song.id, "song-1");
      EXPECT_EQ(entry.voice_model_id, "voice-a");
      EXPECT_EQ(entry.voice_model_name, "voice-a");
      EXPECT_FALSE(entry.result_song);
      EXPECT_FALSE(entry.writing);
    }

    const RvcJobStatus done = poll_until_ended(created->job_id);
    ASSERT_EQ(done.status, "succeeded") << done.error_message.value_or("") << " sox off: " << no_sox;
    EXPECT_EQ(done.progress, 100);
    ASSERT_TRUE(done.output_audio_path);
    const fs::path output = *done.output_audio_path;
    EXPECT_EQ(output.parent_path().parent_path(), cache / "rvc-jobs");
    EXPECT_TRUE(output.parent_path().filename().string().starts_with("song-1-"));
    // Same length, an octave up.
    const auto [in_rate, in_frames] = crossings_per_second(vocal);
    const auto [out_rate, out_frames] = crossings_per_second(output);
    // Shifting pitch by playing faster would halve the frames to 22050; an equal count shows the
    // length was kept.
    EXPECT_EQ(out_frames, in_frames);
    // Twelve semitones double the frequency, from about 880 to about 1760 crossings per second.
    // The tolerance leaves room for differences between the two transforms.
    EXPECT_NEAR(out_rate / in_rate, 2.0, 0.2) << "sox off: " << no_sox;
  }
  const std::string log = env.client_log_text();
  EXPECT_NE(log.find("[RVC] 收到转换请求，song_id: song-1, song: 第一首, voice: voice-a, vocal_path: " + vocal.string()),
            std::string::npos);
  // The request said " GPU ", so the log shows the normalised device.
  EXPECT_NE(log.find(", voice: voice-a, device: cuda:0, f0: rmvpe, transpose: 12"), std::string::npos);
  EXPECT_NE(log.find("[RVC] 转换任务成功，job_id: "), std::string::npos);
}

TEST_F(Jobs, SucceededJobCarriesTheCommittedSong) {
  auto created = create(R"({"songId":"song-1","voiceModelId":"voice-a","device":"cpu"})");
  ASSERT_TRUE(created) << created.error();
  // Success alone attaches no song; that waits until the cached entry has a result_song.
  EXPECT_FALSE(poll_until_ended(created->job_id).song);
  Song result;
  result.id = "rvc-song-1-abc";
  result.name = "第一首（voice-a）";
  (*state.rvc_jobs.lock())->at(created->job_id).result_song = result;
  // The service's answer is unchanged, so the song can only come from the entry just edited.
  auto again = get(created->job_id);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->song, result);
}

TEST_F(Jobs, CancelARunningJob) {
  // Long enough that the job cannot finish before the cancel arrives.
  env.vars.set("RVC_STANDIN_JOB_SECONDS", "60");
  auto created = create(R"({"songId":"song-1","voiceModelId":"voice-a"})");
  ASSERT_TRUE(created) << created.error();
  auto cancelled = job_call("rvc_cancel_job", to_compact_json(Json{{"jobId", created->job_id}}));
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_EQ(cancelled->status, "cancelled");
  // Asking again shows that the state is kept and was not just the reply to the cancel.
  EXPECT_EQ(poll_until_ended(created->job_id).status, "cancelled");
  EXPECT_TRUE((*state.rvc_jobs.lock())->contains(created->job_id));
  // Nothing is left under the output's name, and nothing half written.
  for (const auto& entry : fs::recursive_directory_iterator(cache / "rvc-jobs")) {
    // Empty job folders may remain; only files count as leftovers.
    EXPECT_FALSE(entry.is_regular_file()) << entry.path();
  }
  const std::string log = env.client_log_text();
  EXPECT_NE(log.find("[RVC] 请求取消转换任务 job_id=" + created->job_id), std::string::npos);
  EXPECT_NE(log.find("[RVC] 取消结果 job_id=" + created->job_id + " status=cancelled"), std::string::npos);
}

TEST_F(Jobs, CacheAndRuntimeStayWhileAJobRuns) {
  env.vars.set("RVC_STANDIN_JOB_SECONDS", "60");
  (*state.config.lock())->cache_path = cache.string();  // the cache commands read the loaded setting
  const fs::path cached = cache / "cloud-music/song-2/伴奏.wav";
  write_file(cached, "stem");
  auto created = create(R"({"songId":"song-1","voiceModelId":"voice-a"})");
  ASSERT_TRUE(created) << created.error();
  const std::string id = to_compact_json(Json{{"jobId", created->job_id}});
  // Both commands must refuse before deleting anything, which the file checks below confirm.
  EXPECT_EQ(call(state, "cache_clear"),
            std::unexpected(std::string("有音色转换任务正在进行，请等待完成或取消后再清理缓存")));
  EXPECT_EQ(call(state, "rvc_uninstall_runtime"),
            std::unexpected(std::string("有音色转换任务正在进行，请等待完成或取消后再卸载本地转换环境")));
  EXPECT_TRUE(fs::is_regular_file(cached));
  EXPECT_TRUE(fs::is_regular_file(env.runtime() / "weights/voice-a.pth"));
  EXPECT_EQ(get(created->job_id)->status, "running");  // the service was not stopped under it

  // Once the job has ended both go ahead.
  ASSERT_TRUE(job_call("rvc_cancel_job", id));
  auto cleared = call(state, "cache_clear");
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_FALSE(fs::exists(cached));
  auto removed = call(state, "rvc_uninstall_runtime");
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_FALSE(fs::exists(env.runtime() / "weights"));
}

TEST_F(Jobs, FailedJobIsReportedWithItsError) {
  env.vars.set("RVC_STANDIN_FAIL_JOBS", "1");
  auto created = create(R"({"songId":"song-1","voiceModelId":"voice-a"})");
  ASSERT_TRUE(created) << created.error();
  const RvcJobStatus done = poll_until_ended(created->job_id);
  EXPECT_EQ(done.status, "failed");
  // The service's own message reaches the caller unchanged, with no prefix.
  EXPECT_EQ(done.error_message, "测试模式：转换失败");
  EXPECT_NE(env.client_log_text().find("[RVC] sidecar 返回失败，job_id: " + created->job_id + ", error: 测试模式：转换失败"),
            std::string::npos);
}

// Order matters: the first two checks need a stopped service, and the create calls further down
// start it even though they are refused.
TEST_F(Jobs, RefusedRequests) {
  // Nothing has started the service yet.
  EXPECT_EQ(get("job-1"), std::unexpected(std::string("本地转换服务未启动")));
  EXPECT_EQ(job_call("rvc_cancel_job", R"({"jobId":"job-1"})"), std::unexpected(std::string("本地转换服务未启动")));

  const std::pair<std::string, std::string> cases[] = {
      {R"({"songId":"nope","voiceModelId":"voice-a"})", "歌曲不存在"},
      {R"({"songId":"song-1","voiceModelId":"nope"})", "音色模型不存在"},
      {R"({"songId":"song-1","voiceModelId":"voice-a","device":"cuda:1"})", "不支持的转换运行设备：cuda:1"},
  };
  for (const auto& [request, error] : cases) EXPECT_EQ(create(request), std::unexpected(error)) << request;
  // A refused request must leave no entry behind, since entries are added only for jobs that were
  // created.
  EXPECT_TRUE((*state.rvc_jobs.lock())->empty());
  EXPECT_NE(env.client_log_text().find("[RVC] rvc_create_job 失败，song_id: song-1, error: 不支持的转换运行设备：cuda:1"),
            std::string::npos);

  // The device check ran on a started service: a job it does not know is its 404, and an id is
  // one path segment whatever it holds.
  const auto port = (*state.rvc_state->lock())->port;
  ASSERT_TRUE(port);
  // Dots and slash are percent-encoded. Sent raw, the path would resolve to /v1/rvc/health and
  // leave the jobs route.
  EXPECT_EQ(get("../health"),
            std::unexpected(fmt::format("HTTP status client error (404 Not Found) for url "
                                        "(http://127.0.0.1:{}/v1/rvc/jobs/%2E%2E%2Fhealth)",
                                        *port)));
  EXPECT_NE(env.client_log_text().find("[RVC] 查询转换任务失败，job_id: ../health, error: HTTP status client error"),
            std::string::npos);
}

}  // namespace
