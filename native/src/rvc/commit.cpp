/*
 * Adds finished voice conversions to my playlist as new songs. A commit follows one of two routes:
 * a job the player still holds is queried and written from its cached details, while an unheld job
 * is written from the result files named in the request. An import asks the cloud for the
 * generation, downloads its result and writes that. All routes make the song inside the playlist
 * change, then log it, schedule its waveform and answer with a job status that carries the song.
 * Repeated commits are recognised by the cached job or by a marker file beside the result.
 */
#include "rvc/commit.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <set>

#include "cache/root.hpp"
#include "cloud/guards.hpp"
#include "cloud/proxy.hpp"
#include "core/client_log.hpp"
#include "core/runtime.hpp"
#include "playlist/download.hpp"
#include "playlist/my_playlist.hpp"
#include "playlist/queue.hpp"
#include "playlist/song_folders.hpp"
#include "records/text.hpp"
#include "rvc/jobs.hpp"
#include "waveform_cache/waveform_cache.hpp"

namespace moravel {

namespace {

std::string trimmed(std::string_view text) { return std::string(trim_unicode_whitespace(text)); }

std::expected<std::string, std::string> library_path(AppState& app) {
  auto config = app.config.lock();
  if (!config) return std::unexpected(config.error());
  // The path is copied out, so the configuration lock ends with this call and is not held during
  // the slow file work.
  return (*config)->library_path;
}

// The conversion result as a new song of my playlist, under the playlist writer lock.
std::expected<Song, std::string> write_result(AppState& app, std::string_view task_label, const Song& source,
                                              const std::string& model_id, const std::string& model_name,
                                              const std::string& vocal, const std::optional<std::string>& harmony) {
  // Read before the playlist change starts, so the configuration lock is not taken inside it.
  auto library = library_path(app);
  if (!library) return std::unexpected(library.error());
  // The lambda captures by reference, so the arguments must stay alive until run_blocking returns.
  return run_blocking(task_label, [&]() -> std::expected<Song, std::string> {
    return change_my_playlist(app, [&](std::vector<Song>& songs) {
      return write_song_to_my_playlist(songs, source, model_id, model_name, vocal, harmony, *library);
    });
  });
}

// Gives a pointer into object, valid only while that object lives and is unchanged. A value that
// is not an object is treated like a missing key, so replies of unexpected shape need no separate
// test.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  // A value of another type, null included, counts as absent rather than raising an error.
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// The first of the keys that holds a non-negative integer.
std::optional<std::uint64_t> size_member(const Json& object, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    const Json* v = member(object, key);
    // In parsed JSON, 12 passes, while -1, 1.5 and "12" do not; the search then goes on to the
    // next key.
    if (v != nullptr && v->is_number_unsigned()) return v->get<std::uint64_t>();
  }
  return std::nullopt;
}

// ---- a kept result of a job the player no longer holds ----

namespace fs = std::filesystem;

constexpr std::string_view kCommittedMarker = ".moravel-committed.json";

// The song an earlier commit of this generation made from the same result, when it is still in
// my playlist.
std::optional<Song> committed_song(const fs::path& marker, std::string_view generation_id,
                                   const std::vector<Song>& songs) {
  std::ifstream in(marker, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // With exceptions off, broken text gives a discarded value. That is not an object, so the next
  // test rejects it and the marker is ignored.
  const Json record = Json::parse(text, nullptr, false);
  // A marker left by another generation must not answer for this one.
  if (text_member(record, "generationId") != std::optional<std::string>(std::string(generation_id))) return std::nullopt;
  const auto song_id = text_member(record, "songId");
  if (!song_id) return std::nullopt;
  auto it = std::find_if(songs.begin(), songs.end(), [&](const Song& s) { return s.id == *song_id; });
  // When the song has left my playlist, or never got saved there, the marker no longer counts and
  // the result can be written again.
  if (it == songs.end()) return std::nullopt;
  return *it;
}

void write_committed_marker(const fs::path& marker, std::string_view generation_id, const Song& song) {
  Json record = Json::object();
  record["generationId"] = std::string(generation_id);
  record["songId"] = song.id;
  std::ofstream out(marker, std::ios::binary | std::ios::trunc);
  out << record.dump();
  // A failure is only logged: the song has already been made, and the commit should not be
  // reported as failed because of its marker.
  if (!out) append_client_log(fmt::format("[RVC] 记录已写入的转换成品失败: {}", marker.string()));
}

// One write per kept result at a time (a retry from two windows, or a double click).
std::mutex kept_results_mutex;
// Holds the vocal paths of the results now being written; use it only under kept_results_mutex.
std::set<std::string> kept_results_writing;

// A paid local result whose job this run of the player does not hold (the job ran before a
// restart): written from the files the pending import kept. They must lie in the conversion cache
// (rvc-jobs of the cache root); the source song must be known to the player. A marker beside the
// result remembers the song it became, so that committing it again answers that song.
std::expected<RvcJobStatus, std::string> commit_kept_result(AppState& app, const std::string& job_id,
                                                            const std::string& generation_id,
                                                            const RvcCommitJobRequest& request) {
  const std::vector<fs::path> roots{ensure_cache_root() / "rvc-jobs"};
  auto vocal = cloud::resolve_allowed_file(request.output_audio_path, roots);
  if (!vocal) return std::unexpected(fmt::format("转换结果文件不可用: {}", vocal.error()));
  std::optional<std::string> harmony;
  // A blank harmony path means no harmony, but a path that is given and cannot be resolved fails
  // the whole commit.
  if (request.output_harmony_path && !trimmed(*request.output_harmony_path).empty()) {
    auto kept = cloud::resolve_allowed_file(*request.output_harmony_path, roots);
    if (!kept) return std::unexpected(fmt::format("转换结果文件不可用: {}", kept.error()));
    harmony = kept->string();
  }
  auto source = find_song(app, trimmed(request.source_song_id));
  if (!source) return std::unexpected(source.error());
  auto library = library_path(app);
  if (!library) return std::unexpected(library.error());

  const std::string key = vocal->string();
  {
    std::lock_guard lock(kept_results_mutex);
    // insert reports false when the path is already there, so test and claim are one step under
    // the mutex.
    if (!kept_results_writing.insert(key).second)
      return std::unexpected(std::string("转换结果正在写入我的歌单，请稍后再试"));
  }
  // Gives up the claim on every way out, exceptions included. It takes the mutex itself, so it
  // must be created after the block above has released it.
  struct Done {
    const std::string& key;
    ~Done() {
      std::lock_guard lock(kept_results_mutex);
      kept_results_writing.erase(key);
    }
  } done{key};

  const fs::path marker = vocal->parent_path() / kCommittedMarker;
  // Tells a newly made song from one found through the marker; only a new one is logged and gets
  // its waveform scheduled.
  bool written = false;
  auto song = run_blocking("写入转换成品任务中断", [&]() -> std::expected<Song, std::string> {
    return change_my_playlist(app, [&](std::vector<Song>& songs) -> std::expected<Song, std::string> {
      // Looked up inside the playlist change, so the search sees the same list that a new song
      // would be added to.
      if (auto earlier = committed_song(marker, generation_id, songs)) return *earlier;
      auto made = write_song_to_my_playlist(songs, *source, request.voice_model_id, request.voice_model_name, key,
                                            harmony, *library);
      if (made) {
        write_committed_marker(marker, generation_id, *made);
        written = true;
      }
      return made;
    });
  });
  if (!song) return std::unexpected(song.error());
  if (written) {
    append_client_log(fmt::format("[RVC] 服务端扣费成功后写入我的歌单（保留的转换成品），job_id: {}, song_id: {}, output: {}",
                                  job_id, song->id, key));
    schedule_waveform_pregenerate(*song);
  }
  // There is no job to query on this route, so the status is built by hand in the form of a
  // finished job.
  RvcJobStatus status;
  status.job_id = job_id;
  status.status = "succeeded";
  status.progress = 100;
  status.message = "已加入我的歌单";
  status.output_audio_path = key;
  status.output_harmony_path = harmony;
  status.song = std::move(*song);
  return status;
}

}  // namespace

std::expected<RvcJobStatus, std::string> rvc_commit_job(AppState& app, const RvcCommitJobRequest& request) {
  const std::string job_id = trimmed(request.job_id);
  const std::string generation_id = trimmed(request.generation_id);
  const std::string token = trimmed(request.access_token);
  if (job_id.empty()) return std::unexpected(std::string("转换任务 ID 无效"));
  if (generation_id.empty()) return std::unexpected(std::string("缺少服务端 generationId，无法确认扣费"));
  if (token.empty()) return std::unexpected(std::string("缺少登录凭证，无法确认扣费"));
  if (token.size() < 16) return std::unexpected(std::string("登录凭证无效"));

  // An output path makes the kept-result route possible, but a held job still takes precedence.
  // Without a path, an unknown job goes on to the query below.
  if (!trimmed(request.output_audio_path).empty()) {
    bool held = false;
    {
      auto jobs = app.rvc_jobs.lock();
      if (!jobs) return std::unexpected(jobs.error());
      held = (*jobs)->contains(job_id);
    }
    if (!held) return commit_kept_result(app, job_id, generation_id, request);
  }

  // The lambda holds its own copy of this handle, and the state lock is taken inside the blocking
  // task, not on the calling side.
  auto shared = app.rvc_state;
  auto queried = run_blocking("读取本地转换任务状态中断", [shared, &job_id]() -> std::expected<RvcJobStatus, std::string> {
    auto state = shared->lock();
    if (!state) return std::unexpected(state.error());
    return query_conversion_job(**state, job_id);
  });
  if (!queried) return std::unexpected(queried.error());
  RvcJobStatus status = std::move(*queried);
  if (status.status != "succeeded") return std::unexpected(std::string("音色转换尚未成功，不能写入我的歌单"));
  if (!status.output_audio_path) return std::unexpected(std::string("音色转换缺少输出文件"));

  CachedRvcJob job;
  {
    auto jobs = app.rvc_jobs.lock();
    if (!jobs) return std::unexpected(jobs.error());
    auto it = (*jobs)->find(job_id);
    if (it == (*jobs)->end()) return std::unexpected(std::string("转换任务缓存已失效，请重新转换"));
    // This job was committed before. The same song is returned, so a repeated commit adds no
    // second entry.
    if (it->second.result_song) {
      status.song = it->second.result_song;
      return status;
    }
    if (it->second.writing) return std::unexpected(std::string("转换结果正在写入我的歌单，请稍后再试"));
    // Set under the same lock as the test above, so of two simultaneous commits just one goes on.
    // The copy taken next lets the write run without the lock.
    it->second.writing = true;
    it->second.generation_id = generation_id;
    job = it->second;
  }

  auto song = write_result(app, "写入转换成品任务中断", job.source_song, job.voice_model_id, job.voice_model_name,
                           *status.output_audio_path, status.output_harmony_path);
  if (!song) {
    if (auto jobs = app.rvc_jobs.lock()) {
      // Clearing the flag allows a retry after a failed write. The job is looked up again because
      // the lock was released in between and the entry may be gone.
      if (auto it = (*jobs)->find(job_id); it != (*jobs)->end()) it->second.writing = false;
    }
    return std::unexpected(song.error());
  }
  append_client_log(fmt::format("[RVC] 服务端扣费成功后写入我的歌单，job_id: {}, song_id: {}, output: {}", job_id,
                                song->id, *status.output_audio_path));
  schedule_waveform_pregenerate(*song);
  if (auto jobs = app.rvc_jobs.lock()) {
    // The writing flag stays set after success. Until result_song is stored it turns a second
    // commit away; afterwards result_song is tested first and answers it.
    if (auto it = (*jobs)->find(job_id); it != (*jobs)->end()) it->second.result_song = *song;
  }
  status.song = std::move(*song);
  return status;
}

std::expected<RvcJobStatus, std::string> rvc_import_remote_result(AppState& app, const RemoteRvcImportRequest& request) {
  append_client_log(fmt::format("[RVC] 开始导入云端转换结果 generation_id={} voice={}", request.generation_id,
                                request.voice_model_name));
  const std::string generation_id = trimmed(request.generation_id);
  if (generation_id.empty()) return std::unexpected(std::string("缺少 generationId"));
  const std::string token = request.access_token ? trimmed(*request.access_token) : std::string();
  if (token.empty()) return std::unexpected(std::string("缺少登录凭证，无法校验云端转换结果"));
  const std::string path = fmt::format("/open/v1/cloud-music/generations/{}", generation_id);
  // The id comes from the request and becomes part of the path, so the finished path is checked
  // before anything is sent.
  if (!cloud::check_cloud_request_path(path)) return std::unexpected(std::string("generationId 不合法"));

  auto reply = run_blocking("读取云端转换结果任务中断",
                            [&] { return cloud::cloud_api_send("GET", path, token, std::nullopt); });
  if (!reply) return std::unexpected(reply.error());
  if (reply->status == 401) return std::unexpected(std::string("登录已失效，请重新登录"));
  if (reply->status == 403) return std::unexpected(std::string("无权访问该转换结果"));
  if (reply->status >= 400) {
    return std::unexpected(fmt::format("{}（HTTP {}）", text_member(reply->body, "message").value_or("校验云端转换结果失败"),
                                       reply->status));
  }

  const Json* data = member(reply->body, "data");
  // The generation may be wrapped in "data" or be the body itself. Both references point into
  // reply, which has to outlive them.
  const Json& generation = data != nullptr ? *data : reply->body;
  // Lower-casing accepts "SUCCEEDED" as well; a missing status becomes empty text and is refused.
  const std::string state = ascii_lowercase(text_member(generation, "status").value_or(""));
  if (state != "succeeded")
    return std::unexpected(fmt::format("云端转换尚未成功（status={}），不能写入我的歌单", state));
  const Json* result_member = member(generation, "result");
  // Without a result object, the address, name and size are looked for on the generation itself.
  const Json& result = result_member != nullptr && result_member->is_object() ? *result_member : generation;
  const std::string url = trimmed(text_member(result, "url").value_or(""));
  if (url.empty()) return std::unexpected(std::string("云端转换结果缺少下载地址"));
  if (auto checked = cloud::check_download_url(url); !checked) return std::unexpected(checked.error());

  // Starts from the caller's description of the file. The address always comes from the reply,
  // while name and size are replaced only when the reply gives them.
  CloudTrackFile file = request.output_file;
  file.url = url;
  if (auto name = text_member(result, "fileName"); name) file.file_name = *name;
  else if (auto snake = text_member(result, "file_name"); snake) file.file_name = *snake;
  // A size of 0 is treated as unknown and does not replace the caller's value.
  if (auto size = size_member(result, {"sizeBytes", "size_bytes"}); size && *size > 0) file.size_bytes = *size;

  // Looked up before the download, so an unknown source song fails without a transfer.
  auto source = find_song(app, request.source_song_id);
  if (!source) return std::unexpected(source.error());

  auto downloaded = run_blocking("转换结果下载任务中断", [&] { return import_remote_rvc_result(generation_id, file); });
  if (!downloaded) {
    append_client_log(fmt::format("[RVC] 下载云端转换结果失败: {}", downloaded.error()));
    return std::unexpected(downloaded.error());
  }
  // This route downloads one file, so the song is written without a harmony path.
  auto song = write_result(app, "写入我的歌单任务中断", *source, request.voice_model_id, request.voice_model_name,
                           *downloaded, std::nullopt);
  if (!song) return std::unexpected(song.error());
  append_client_log(
      fmt::format("[RVC] 云端转换结果已写入歌单 generation_id={} song_id={}", request.generation_id, song->id));
  schedule_waveform_pregenerate(*song);

  RvcJobStatus status;
  // No local job stands behind this status, so the id is made from the generation: 42 gives
  // "remote-42".
  status.job_id = fmt::format("remote-{}", request.generation_id);
  status.status = "succeeded";
  status.progress = 100;
  status.message = "已加入我的歌单";
  status.output_audio_path = *downloaded;
  status.song = std::move(*song);
  return status;
}

}  // namespace moravel
