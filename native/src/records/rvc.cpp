/*
 * Converts the voice-conversion records between Json and C++ values. RvcJobStatus goes both ways,
 * with text helpers on top of its reader and writer; the probe, health and asset records are only
 * read, and the install, download, log and voice model records only written. Text enters through
 * read_json_text, which hands back either the record or an error string, so callers must test the
 * result before using it. Nothing here keeps state between calls.
 */
#include "records/rvc.hpp"

#include "records/text.hpp"

namespace moravel {

// Mirrors the reader below key for key. A field added to one side only would be lost or refused
// when a serialized status is parsed again.
Json to_json(const RvcJobStatus& s) {
  Json j = json_object(8);
  put(j, "jobId", s.job_id);
  put(j, "status", s.status);
  put(j, "progress", s.progress);
  put(j, "message", s.message);
  put(j, "outputAudioPath", json_of(s.output_audio_path));
  put(j, "outputHarmonyPath", json_of(s.output_harmony_path));
  put(j, "errorMessage", json_of(s.error_message));
  put(j, "song", json_of(s.song));
  return j;
}

// The four result fields may be empty, as for a job that has no output or error to report; jobId,
// status, progress and message must be present.
ReadStatus read_value(const Json& j, RvcJobStatus& s) {
  RecordReader r(j, "RvcJobStatus", 8);
  r.required("jobId", s.job_id)
      .required("status", s.status)
      .required("progress", s.progress)
      .required("message", s.message)
      .optional("outputAudioPath", s.output_audio_path)
      .optional("outputHarmonyPath", s.output_harmony_path)
      .optional("errorMessage", s.error_message)
      .optional("song", s.song);
  return r.finish();
}

std::expected<RvcJobStatus, std::string> parse_rvc_job_status(std::string_view body) {
  return read_json_text<RvcJobStatus>(body);
}

// Two steps: the record becomes a Json tree, then the tree becomes compact text, which
// parse_rvc_job_status can take back.
std::string serialize_rvc_job_status(const RvcJobStatus& status) { return to_compact_json(to_json(status)); }

ReadStatus read_value(const Json& j, PythonProbe& p) {
  RecordReader r(j, "PythonProbe", 3);
  r.required("executable", p.executable).required("version", p.version).required("missing", p.missing);
  return r.finish();
}

// runtimeVersion and device may be unknown, but ok and cudaAvailable must be stated; a reply
// without either is refused and not read as false.
ReadStatus read_value(const Json& j, HealthResponse& h) {
  RecordReader r(j, "HealthResponse", 4);
  r.required("ok", h.ok)
      .optional("runtimeVersion", h.runtime_version)
      .optional("device", h.device)
      .required("cudaAvailable", h.cuda_available);
  return r.finish();
}

// Only the file name and its sha256 are needed. Path, size and url stay empty when absent, so code
// using an item must test them first.
ReadStatus read_value(const Json& j, PretrainedAssetItem& i) {
  RecordReader r(j, "PretrainedAssetItem", 5);
  r.required("fileName", i.file_name)
      .required("sha256", i.sha256)
      .defaulted("targetPath", i.target_path, std::nullopt)
      .defaulted("sizeBytes", i.size_bytes, std::nullopt)
      .defaulted("url", i.url, std::nullopt);
  return r.finish();
}

// items is required although baseUrl is not, so an empty object is refused and not taken as a
// manifest with nothing in it.
ReadStatus read_value(const Json& j, PretrainedAssetManifest& m) {
  RecordReader r(j, "PretrainedAssetManifest", 2);
  r.defaulted("baseUrl", m.base_url, std::nullopt).required("items", m.items);
  return r.finish();
}

// Takes raw process output, which need not be valid UTF-8, so it is made into text before
// trimming. JSON itself allows just space, tab, line feed and carriage return around a value; the
// Unicode trim also covers others, such as a no-break space after the closing brace.
std::expected<PythonProbe, std::string> parse_python_probe(std::string_view output) {
  // Named and not a temporary, so the text lives until parsing is done even if the trimmed result
  // is a view into it.
  const std::string text = utf8_lossy(output);
  return read_json_text<PythonProbe>(trim_unicode_whitespace(text));
}

// Has runtimeVersion, device and cudaAvailable in common with HealthResponse, under the same keys,
// and adds running and port. The port is optional, so running is the key to test for a live
// sidecar.
Json to_json(const SidecarCapabilities& v) {
  Json j = json_object(5);
  put(j, "running", v.running);
  put(j, "port", json_of(v.port));
  put(j, "runtimeVersion", json_of(v.runtime_version));
  put(j, "device", json_of(v.device));
  put(j, "cudaAvailable", v.cuda_available);
  return j;
}

Json to_json(const RvcInstallState& v) {
  Json j = json_object(7);
  put(j, "runtimeDir", v.runtime_dir);
  put(j, "sidecarScript", v.sidecar_script);
  put(j, "installed", v.installed);
  put(j, "hasPython", v.has_python);
  put(j, "voiceModelCount", v.voice_model_count);
  put(j, "mode", v.mode);
  put(j, "message", v.message);
  return j;
}

// remoteReady and localReady are separate flags, and missingRemote travels beside them, so a
// reader can tell which side is not ready and what the remote one lacks.
Json to_json(const RuntimeDownloadStatus& v) {
  Json j = json_object(8);
  put(j, "status", v.status);
  put(j, "progress", v.progress);
  put(j, "message", v.message);
  put(j, "runtimeDir", v.runtime_dir);
  put(j, "remoteReady", v.remote_ready);
  put(j, "missingRemote", json_of(v.missing_remote));
  put(j, "localReady", v.local_ready);
  put(j, "selectedVariant", json_of(v.selected_variant));
  return j;
}

Json to_json(const RuntimeLogs& v) {
  Json j = json_object(6);
  put(j, "logsDir", v.logs_dir);
  put(j, "clientLogPath", v.client_log_path);
  put(j, "sidecarLogPath", v.sidecar_log_path);
  put(j, "vocalVstLogPath", v.vocal_vst_log_path);
  put(j, "accompVstLogPath", v.accomp_vst_log_path);
  put(j, "content", v.content);
  return j;
}

// indexPath is the one field that may be empty: a voice model can be listed without an index file.
Json to_json(const VoiceModelEntry& v) {
  Json j = json_object(5);
  put(j, "id", v.id);
  put(j, "name", v.name);
  put(j, "modelPath", v.model_path);
  put(j, "indexPath", json_of(v.index_path));
  put(j, "fingerprint", v.fingerprint);
  return j;
}

}  // namespace moravel
