/*
 * Carries a conversion request from the player to the local service and its status back. The
 * commands (rvc_create_job, rvc_get_job, rvc_cancel_job) take the locks and write the client log,
 * while the *_conversion_job functions under them talk HTTP with RvcState already locked. A
 * created job is recorded in AppState::rvc_jobs under the id the service gave it, and rvc_get_job
 * later reads that record to attach the finished song. The service lock is released before the
 * jobs' lock is taken, an order of work that other code relies on to avoid a deadlock.
 */
#include "rvc/jobs.hpp"

#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "cache/root.hpp"
#include "core/client_log.hpp"
#include "core/runtime.hpp"
#include "playlist/queue.hpp"
#include "records/text.hpp"
#include "core/runtime_dir.hpp"
#include "rvc/service_client.hpp"
#include "rvc/sidecar.hpp"
#include "rvc/voice_models.hpp"

namespace moravel {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kCreateTimeout{12};
// Cancelling uses this limit too. The callers hold the RvcState lock while they wait, so a longer
// limit also holds up other users of the service longer.
constexpr std::chrono::seconds kQueryTimeout{8};

std::string error_detail(const RvcJobStatus& status) { return status.error_message.value_or("无错误详情"); }

// A job request's reply body read as a job status.
std::expected<RvcJobStatus, std::string> job_reply(std::expected<std::string, std::string> body) {
  // A transport error passes through unchanged; only a body that arrived but cannot be read gets
  // body_error_text. A job the service reports as "failed" is still a value here, so callers must
  // look at `status` as well.
  if (!body) return std::unexpected(std::move(body.error()));
  auto status = parse_rvc_job_status(*body);
  if (!status) return std::unexpected(body_error_text(status.error()));
  return status;
}

std::int64_t unix_seconds_now() {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  // A clock set before 1970 gives 0, so the folder name never carries a minus sign from the time.
  return secs < 0 ? 0 : secs;
}

}  // namespace

std::expected<std::string, std::string> normalize_job_device(std::string_view device) {
  std::string text(trim_unicode_whitespace(device));
  if (text.empty()) return std::string("cuda:0");
  for (char& c : text) {
    // Only ASCII letters change; the bytes of multi-byte UTF-8 characters lie outside A to Z and
    // reach the error text intact. For example " GPU " becomes "gpu" and then "cuda:0", while
    // "CUDA:1" is refused as "cuda:1".
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  if (text == "gpu" || text == "auto" || text == "cuda" || text == "cuda:0") return std::string("cuda:0");
  if (text == "cpu") return text;
  return std::unexpected(fmt::format("不支持的转换运行设备：{}", text));
}

fs::path conversion_job_folder(const fs::path& cache_root, std::string_view song_id, std::int64_t unix_seconds) {
  std::string name(song_id);
  for (char& c : name) {
    // Without this an id starting with '/' would make the right side of the path join absolute,
    // and std::filesystem would then drop the cache root altogether. Song "a/b" at second
    // 1700000000 gives rvc-jobs/a_b-1700000000. The suffix also turns an id of ".." into an
    // ordinary folder name.
    if (c == '/') c = '_';
  }
  return cache_root / "rvc-jobs" / fmt::format("{}-{}", name, unix_seconds < 0 ? 0 : unix_seconds);
}

// The key names are the service's contract and differ from the field names of the records. The
// device comes in as a parameter because job.request.device still holds the text as requested,
// which must not be sent.
Json conversion_job_json(const ConversionJob& job, std::string_view device) {
  const RvcJobRequest& r = job.request;
  Json model = Json::object();
  model["id"] = job.voice_model.id;
  model["name"] = job.voice_model.name;
  model["modelPath"] = job.voice_model.model_path;
  model["indexPath"] = json_of(job.voice_model.index_path);
  Json params = Json::object();
  params["transpose"] = r.transpose;
  params["f0Method"] = r.f0_method;
  params["indexRate"] = json_f32(r.index_rate);
  params["protect"] = json_f32(r.protect);
  params["filterRadius"] = r.filter_radius;
  params["resampleSr"] = r.resample_sr;
  params["rmsMixRate"] = json_f32(r.rms_mix_rate);
  params["device"] = std::string(device);
  Json body = Json::object();
  body["inputAudioPath"] = job.source.vocal_path;
  body["outputDir"] = job.folder.string();
  body["voiceModel"] = std::move(model);
  body["params"] = std::move(params);
  return body;
}

std::expected<RvcJobStatus, std::string> create_conversion_job(RvcState& state, const ConversionJob& job) {
  // The service is brought up first because the request needs its port. The device is checked
  // before the folder is made, so an unsupported device leaves no empty job folder behind.
  auto caps = start_sidecar(state);
  if (!caps) return std::unexpected(caps.error());
  if (!caps->port) return std::unexpected(std::string("本地转换服务未返回端口"));
  auto device = normalize_job_device(job.request.device);
  if (!device) return std::unexpected(device.error());
  std::error_code ec;
  // An existing folder is no error for create_directories; only a real failure sets `ec`.
  fs::create_directories(job.folder, ec);
  if (ec) return std::unexpected(ec.message());
  echo_client_log(fmt::format("[RVC] 创建转换任务，input: {}, output_dir: {}, voice: {}, device: {}, f0: {}, transpose: {}",
                              job.source.vocal_path, job.folder.string(), job.voice_model.name, *device,
                              job.request.f0_method, job.request.transpose));
  auto created = job_reply(service_request(kCreateTimeout, "POST", *caps->port, "/v1/rvc/jobs",
                                           to_compact_json(conversion_job_json(job, *device))));
  if (created) echo_client_log(fmt::format("[RVC] 转换任务已创建，job_id: {}", created->job_id));
  else echo_client_log(fmt::format("[RVC] 创建转换任务失败: {}", created.error()));
  return created;
}

std::expected<RvcJobStatus, std::string> query_conversion_job(RvcState& state, std::string_view job_id) {
  auto port = trusted_service_port(state);
  if (!port) return std::unexpected(port.error());
  auto status = job_reply(
      service_request(kQueryTimeout, "GET", *port, fmt::format("/v1/rvc/jobs/{}", path_segment(job_id))));
  // Only the final outcomes and a failed query are logged. A job is polled repeatedly, and a line
  // for each "queued" or "running" answer would flood the log.
  if (!status) {
    echo_client_log(fmt::format("[RVC] 查询转换任务失败，job_id: {}, error: {}", job_id, status.error()));
  } else if (status->status == "succeeded") {
    echo_client_log(fmt::format("[RVC] 转换任务成功，job_id: {}, output: {}", job_id,
                                log_option_text(status->output_audio_path)));
  } else if (status->status == "failed") {
    echo_client_log(fmt::format("[RVC] 转换任务失败，job_id: {}, error: {}", job_id, error_detail(*status)));
  }
  return status;
}

std::expected<RvcJobStatus, std::string> cancel_conversion_job(RvcState& state, std::string_view job_id) {
  auto port = trusted_service_port(state);
  if (!port) return std::unexpected(port.error());
  echo_client_log(fmt::format("[RVC] 取消转换任务，job_id: {}", job_id));
  // The reply is the job's status after the request, which need not be a cancelled one; the caller
  // reads `status` to learn what became of the job.
  return job_reply(service_request(kQueryTimeout, "POST", *port,
                                   fmt::format("/v1/rvc/jobs/{}/cancel", path_segment(job_id))));
}

std::expected<RvcJobStatus, std::string> rvc_create_job(AppState& app, const RvcJobRequest& request) {
  auto song = find_song(app, request.song_id);
  if (!song) return std::unexpected(song.error());
  auto model = find_voice_model(rvc_runtime_dir(), request.voice_model_id);
  if (!model) return std::unexpected(model.error());
  // The song and the model are looked up before this point, so an unknown id fails without
  // starting the service. The job owns its copies, and the source song is later moved from here
  // into the job record.
  ConversionJob job{std::move(*song), std::move(*model), request,
                    conversion_job_folder(ensure_cache_root(), request.song_id, unix_seconds_now())};
  append_client_log(fmt::format("[RVC] 收到转换请求，song_id: {}, song: {}, voice: {}, vocal_path: {}", request.song_id,
                                job.source.name, job.voice_model.name, job.source.vocal_path));

  // The work's own answer travels inside Done, so that a task that breaks down (an exception)
  // is told apart from an error it returns.
  struct Done {
    std::expected<RvcJobStatus, std::string> result;
  };
  auto shared = app.rvc_state;
  // The task captures `job` by reference; that holds only because get() waits for the task before
  // this function goes on. The RvcState lock is taken inside the task and ends with it, so it is
  // free again before the jobs' lock is taken below.
  auto done = spawn_blocking([shared, &job]() -> Done {
                auto state = shared->lock();
                if (!state) return {std::unexpected(state.error())};
                return {create_conversion_job(**state, job)};
              }).get();
  // The outer error means the task itself broke down; the inner one below is an ordinary refusal
  // or failure from create_conversion_job.
  if (!done) return std::unexpected(fmt::format("创建转换任务中断: {}", done.error()));
  if (!done->result) {
    append_client_log(fmt::format("[RVC] rvc_create_job 失败，song_id: {}, error: {}", request.song_id,
                                  done->result.error()));
    return std::unexpected(done->result.error());
  }
  RvcJobStatus status = std::move(*done->result);
  // The result is named after the model as the user knows it: the display name the interface
  // gives, else the installed model's own name (its file's stem; the fingerprint for a model
  // fetched from the cloud).
  std::string display_name(trim_unicode_whitespace(request.voice_model_name));
  if (display_name.empty()) display_name = job.voice_model.name;
  // The record can be made only now, since its key is the id from the service's reply. With no
  // result_song the job counts as open for running_conversion_job until a result is entered.
  auto jobs = app.rvc_jobs.lock();
  if (!jobs) return std::unexpected(jobs.error());
  (**jobs)[status.job_id] = CachedRvcJob{.source_song = std::move(job.source),
                                         .result_song = std::nullopt,
                                         .voice_model_id = request.voice_model_id,
                                         .voice_model_name = std::move(display_name),
                                         .generation_id = std::nullopt,
                                         .writing = false};
  return status;
}

std::expected<RvcJobStatus, std::string> rvc_get_job(AppState& app, const std::string& job_id) {
  // Declared outside the block so that the answer outlives the service lock, which must be gone
  // before the jobs' lock is taken.
  std::expected<RvcJobStatus, std::string> status;
  {
    auto state = app.rvc_state->lock();
    if (!state) return std::unexpected(state.error());
    status = query_conversion_job(**state, job_id);
  }
  if (!status) return status;
  if (status->status == "succeeded") {
    auto jobs = app.rvc_jobs.lock();
    if (!jobs) return std::unexpected(jobs.error());
    // A succeeded job without a record, or one whose result is not yet in the playlist, is
    // answered with `song` as the service's reply left it.
    if (auto it = (*jobs)->find(job_id); it != (*jobs)->end() && it->second.result_song) {
      status->song = it->second.result_song;
    }
  } else if (status->status == "failed") {
    append_client_log(fmt::format("[RVC] sidecar 返回失败，job_id: {}, error: {}", job_id, error_detail(*status)));
  }
  return status;
}

std::expected<RvcJobStatus, std::string> rvc_cancel_job(AppState& app, const std::string& job_id) {
  append_client_log(fmt::format("[RVC] 请求取消转换任务 job_id={}", job_id));
  std::expected<RvcJobStatus, std::string> result;
  {
    auto state = app.rvc_state->lock();
    if (!state) return std::unexpected(state.error());
    result = cancel_conversion_job(**state, job_id);
  }
  if (result) append_client_log(fmt::format("[RVC] 取消结果 job_id={} status={}", job_id, result->status));
  else append_client_log(fmt::format("[RVC] 取消转换任务失败 job_id={} error={}", job_id, result.error()));
  return result;
}

}  // namespace moravel
