// Records of voice conversion: the job status (read from the conversion service and written to
// the interface), the service and runtime records read from outside (probe output, health reply,
// pretrained-asset manifest) and the reply records of the conversion commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json.hpp"
#include "records/song.hpp"

namespace moravel {

// The state of one conversion job: the service's reply body and the commands' reply.
struct RvcJobStatus {
  std::string job_id;  // key jobId
  std::string status;  // free text; "queued", "running", "succeeded", "failed", "cancelled"
  std::uint8_t progress = 0;
  std::string message;
  std::optional<std::string> output_audio_path;    // key outputAudioPath
  std::optional<std::string> output_harmony_path;  // key outputHarmonyPath
  std::optional<std::string> error_message;        // key errorMessage
  std::optional<Song> song;
  bool operator==(const RvcJobStatus&) const = default;
};

Json to_json(const RvcJobStatus& status);
ReadStatus read_value(const Json& j, RvcJobStatus& out);
// Reads a reply body of the conversion service (one JSON value, white space after it only).
std::expected<RvcJobStatus, std::string> parse_rvc_job_status(std::string_view body);
// The compact reply of the job commands.
std::string serialize_rvc_job_status(const RvcJobStatus& status);

// What the module probe prints for one Python interpreter.
struct PythonProbe {
  std::string executable;
  std::string version;
  std::vector<std::string> missing;  // required modules not found; empty when usable
  bool operator==(const PythonProbe&) const = default;
};

// The body of GET /v1/health of the conversion service.
struct HealthResponse {
  bool ok = false;
  std::optional<std::string> runtime_version;  // key runtimeVersion
  std::optional<std::string> device;
  bool cuda_available = false;  // key cudaAvailable
  bool operator==(const HealthResponse&) const = default;
};

struct PretrainedAssetItem {
  std::string file_name;  // key fileName
  std::string sha256;
  std::optional<std::string> target_path;  // key targetPath
  std::optional<std::uint64_t> size_bytes;  // key sizeBytes
  std::optional<std::string> url;
  bool operator==(const PretrainedAssetItem&) const = default;
};

// manifest.json on object storage.
struct PretrainedAssetManifest {
  std::optional<std::string> base_url;  // key baseUrl
  std::vector<PretrainedAssetItem> items;
  bool operator==(const PretrainedAssetManifest&) const = default;
};

ReadStatus read_value(const Json& j, PythonProbe& out);
ReadStatus read_value(const Json& j, HealthResponse& out);
ReadStatus read_value(const Json& j, PretrainedAssetItem& out);
ReadStatus read_value(const Json& j, PretrainedAssetManifest& out);
// The probe's standard output: decoded as UTF-8 with invalid bytes replaced, trimmed of white
// space, then read as one PythonProbe.
std::expected<PythonProbe, std::string> parse_python_probe(std::string_view output);

// Reply of rvc_start_sidecar and rvc_get_capabilities.
struct SidecarCapabilities {
  bool running = false;
  std::optional<std::uint16_t> port;
  std::optional<std::string> runtime_version;
  std::optional<std::string> device;
  bool cuda_available = false;
  bool operator==(const SidecarCapabilities&) const = default;
};

// Reply of rvc_prepare_runtime and rvc_get_install_state.
struct RvcInstallState {
  std::string runtime_dir;     // key runtimeDir
  std::string sidecar_script;  // key sidecarScript
  bool installed = false;
  bool has_python = false;               // key hasPython
  std::uint64_t voice_model_count = 0;   // key voiceModelCount
  std::string mode = "auto";
  std::string message;
  bool operator==(const RvcInstallState&) const = default;
};

// Reply of the runtime download commands.
struct RuntimeDownloadStatus {
  std::string status = "idle";  // "idle", "checking", "running", "succeeded", "failed"
  std::uint8_t progress = 0;
  std::string message;
  std::string runtime_dir;                  // key runtimeDir
  bool remote_ready = false;                // key remoteReady
  std::vector<std::string> missing_remote;  // key missingRemote
  bool local_ready = false;                 // key localReady
  std::optional<std::string> selected_variant;  // key selectedVariant
  bool operator==(const RuntimeDownloadStatus&) const = default;
};

// Reply of rvc_read_runtime_logs.
struct RuntimeLogs {
  std::string logs_dir;            // key logsDir
  std::string client_log_path;     // key clientLogPath
  std::string sidecar_log_path;    // key sidecarLogPath
  std::string vocal_vst_log_path;  // key vocalVstLogPath
  std::string accomp_vst_log_path;  // key accompVstLogPath
  std::string content;
  bool operator==(const RuntimeLogs&) const = default;
};

// One installed voice model.
struct VoiceModelEntry {
  std::string id;
  std::string name;
  std::string model_path;                 // key modelPath
  std::optional<std::string> index_path;  // key indexPath
  std::string fingerprint;
  bool operator==(const VoiceModelEntry&) const = default;
};

Json to_json(const SidecarCapabilities& v);
Json to_json(const RvcInstallState& v);
Json to_json(const RuntimeDownloadStatus& v);
Json to_json(const RuntimeLogs& v);
Json to_json(const VoiceModelEntry& v);

}  // namespace moravel
