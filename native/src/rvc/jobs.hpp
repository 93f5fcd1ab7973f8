// Local conversion jobs: created, polled and cancelled on the local conversion service. The
// player keeps, per created job, what it needs to write the result into my playlist later
// (AppState::rvc_jobs); the job's own life belongs to the service.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "records/records.hpp"

namespace moravel {

// The requested device as the service gets it: blank, "gpu", "auto", "cuda" and "cuda:0" (ASCII
// case ignored, blanks trimmed) give "cuda:0", "cpu" gives "cpu"; anything else is
// "不支持的转换运行设备：{}" with the trimmed, lower-cased text.
std::expected<std::string, std::string> normalize_job_device(std::string_view device);

// The job folder: rvc-jobs/<song id>-<seconds since 1970> under the cache root. A '/' in the song
// id becomes '_', so that the folder stays inside rvc-jobs.
std::filesystem::path conversion_job_folder(const std::filesystem::path& cache_root, std::string_view song_id,
                                            std::int64_t unix_seconds);

// What one job asks of the service.
struct ConversionJob {
  Song source;
  VoiceModelEntry voice_model;
  RvcJobRequest request;
  std::filesystem::path folder;
};

// The body of POST /v1/rvc/jobs, with the device already normalised.
Json conversion_job_json(const ConversionJob& job, std::string_view device);

// Blocking operations, called with RvcState locked.
std::expected<RvcJobStatus, std::string> create_conversion_job(RvcState& state, const ConversionJob& job);
std::expected<RvcJobStatus, std::string> query_conversion_job(RvcState& state, std::string_view job_id);
std::expected<RvcJobStatus, std::string> cancel_conversion_job(RvcState& state, std::string_view job_id);

// Commands.
std::expected<RvcJobStatus, std::string> rvc_create_job(AppState& app, const RvcJobRequest& request);
std::expected<RvcJobStatus, std::string> rvc_get_job(AppState& app, const std::string& job_id);
std::expected<RvcJobStatus, std::string> rvc_cancel_job(AppState& app, const std::string& job_id);

}  // namespace moravel
