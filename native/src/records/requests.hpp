// Argument records of the toast, cloud and voice-conversion commands (read only).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/json.hpp"

namespace moravel {

// Argument `request` of system_toast_show.
struct SystemToastRequest {
  std::string title;
  std::string body;
  std::string notification_id;  // key notificationId
  std::string kind;
  std::string action;
  bool sound = false;
  bool operator==(const SystemToastRequest&) const = default;
};

// Argument `request` of cloud_api_request.
struct CloudApiProxyRequest {
  std::string method;
  std::string path;
  std::optional<std::string> access_token;  // key accessToken
  std::optional<Json> body;                 // any JSON value; null = no body
  bool operator==(const CloudApiProxyRequest&) const = default;
};

struct CloudApiMultipartFile {
  std::string path;
  std::optional<std::string> field_name;  // key fieldName
  std::optional<std::string> file_name;   // key fileName
  bool operator==(const CloudApiMultipartFile&) const = default;
};

// Argument `request` of cloud_api_multipart_request.
struct CloudApiMultipartRequest {
  std::string method;
  std::string path;
  std::optional<std::string> access_token;
  std::map<std::string, std::string> fields;
  std::vector<CloudApiMultipartFile> files;
  bool operator==(const CloudApiMultipartRequest&) const = default;
};

// One downloadable file as the cloud lists it; also `outputFile` of RemoteRvcImportRequest.
struct CloudTrackFile {
  std::string file_name;                  // key fileName
  std::uint64_t size_bytes = 0;           // key sizeBytes
  std::optional<std::string> mime_type;   // key mimeType (no positional default)
  std::optional<std::string> url;
  bool operator==(const CloudTrackFile&) const = default;
};

struct CloudTrackFiles {
  CloudTrackFile accompaniment;
  CloudTrackFile vocal;
  std::optional<CloudTrackFile> harmony;
  std::optional<CloudTrackFile> lyrics;
  bool operator==(const CloudTrackFiles&) const = default;
};

// Argument `track` of cloud_track_import.
struct CloudTrackImport {
  std::uint64_t id = 0;
  std::string title;
  std::string artist;
  std::string folder_name;  // key folderName
  CloudTrackFiles tracks;
  std::optional<std::string> lyrics_text;  // key lyricsText
  bool operator==(const CloudTrackImport&) const = default;
};

// Argument `request` of rvc_create_job.
struct RvcJobRequest {
  std::string song_id;         // key songId
  std::string voice_model_id;  // key voiceModelId
  std::string device = "cuda:0";
  std::int32_t transpose = 0;
  std::string f0_method = "rmvpe";  // key f0Method
  float index_rate = 0.75f;         // key indexRate
  std::int32_t filter_radius = 3;   // key filterRadius
  std::int32_t resample_sr = 0;     // key resampleSr
  float rms_mix_rate = 1.0f;        // key rmsMixRate
  float protect = 0.33f;
  // The voice model's display name, which names the result in my playlist; when empty the
  // installed model's own name (its file's stem) does.
  std::string voice_model_name;  // key voiceModelName, default ""
  bool operator==(const RvcJobRequest&) const = default;
};

// Argument `request` of rvc_commit_job. The last five keys are optional: what a pending import
// keeps of a paid local result, so that it can be written when the player no longer holds the
// job (after a restart).
struct RvcCommitJobRequest {
  std::string job_id;                              // key jobId
  std::string generation_id;                       // key generationId
  std::string access_token;                        // key accessToken
  std::string source_song_id;                      // key sourceSongId, default ""
  std::string voice_model_id;                      // key voiceModelId, default ""
  std::string voice_model_name;                    // key voiceModelName, default ""
  std::string output_audio_path;                   // key outputAudioPath, default ""
  std::optional<std::string> output_harmony_path;  // key outputHarmonyPath, default none
  bool operator==(const RvcCommitJobRequest&) const = default;
};

// Argument `request` of rvc_import_remote_result.
struct RemoteRvcImportRequest {
  std::string generation_id;     // key generationId
  std::string source_song_id;    // key sourceSongId
  std::string voice_model_id;    // key voiceModelId
  std::string voice_model_name;  // key voiceModelName
  CloudTrackFile output_file;    // key outputFile
  std::optional<std::string> access_token;
  bool operator==(const RemoteRvcImportRequest&) const = default;
};

struct VoiceModelDownloadFile {
  std::string file_name;         // key fileName
  std::uint64_t size_bytes = 0;  // key sizeBytes
  std::string url;
  bool operator==(const VoiceModelDownloadFile&) const = default;
};

// Argument `request` of rvc_download_voice_model.
struct VoiceModelDownloadRequest {
  std::string fingerprint;
  std::string name;
  VoiceModelDownloadFile model;
  std::optional<VoiceModelDownloadFile> index;
  bool operator==(const VoiceModelDownloadRequest&) const = default;
};

ReadStatus read_value(const Json& j, SystemToastRequest& out);
ReadStatus read_value(const Json& j, CloudApiProxyRequest& out);
ReadStatus read_value(const Json& j, CloudApiMultipartFile& out);
ReadStatus read_value(const Json& j, CloudApiMultipartRequest& out);
ReadStatus read_value(const Json& j, CloudTrackFile& out);
ReadStatus read_value(const Json& j, CloudTrackFiles& out);
ReadStatus read_value(const Json& j, CloudTrackImport& out);
ReadStatus read_value(const Json& j, RvcJobRequest& out);
ReadStatus read_value(const Json& j, RvcCommitJobRequest& out);
ReadStatus read_value(const Json& j, RemoteRvcImportRequest& out);
ReadStatus read_value(const Json& j, VoiceModelDownloadFile& out);
ReadStatus read_value(const Json& j, VoiceModelDownloadRequest& out);

}  // namespace moravel
