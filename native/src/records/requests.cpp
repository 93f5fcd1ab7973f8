/*
 * Fills the command argument records from Json, one read_value overload per record. Each names its
 * record and field count to a RecordReader, chains one call per key, and returns what finish
 * reports, so success or failure is known only at the end. Records that contain others, such as
 * CloudTrackImport, lead down to the overloads of their parts. The calls differ in what a missing
 * key means: required refuses it, defaulted puts in the given value.
 */
#include "records/requests.hpp"

namespace moravel {

// The 6 is the number of keys chained below, and every reader here keeps that match. Only sound
// may be left out, which gives a silent toast.
ReadStatus read_value(const Json& j, SystemToastRequest& t) {
  RecordReader r(j, "SystemToastRequest", 6);
  r.required("title", t.title)
      .required("body", t.body)
      .required("notificationId", t.notification_id)
      .required("kind", t.kind)
      .required("action", t.action)
      .defaulted("sound", t.sound, false);
  return r.finish();
}

// Without accessToken or body the optionals stay empty, so a request of just method and path is
// complete.
ReadStatus read_value(const Json& j, CloudApiProxyRequest& p) {
  RecordReader r(j, "CloudApiProxyRequest", 4);
  r.required("method", p.method)
      .required("path", p.path)
      .defaulted("accessToken", p.access_token, std::nullopt)
      .defaulted("body", p.body, std::nullopt);
  return r.finish();
}

// Only path must be given. The two names stay empty when absent, which leaves the choice of a name
// to the code that uses the record.
ReadStatus read_value(const Json& j, CloudApiMultipartFile& f) {
  RecordReader r(j, "CloudApiMultipartFile", 3);
  r.required("path", f.path)
      .defaulted("fieldName", f.field_name, std::nullopt)
      .defaulted("fileName", f.file_name, std::nullopt);
  return r.finish();
}

// Both fields and files fall back to empty containers, so a request with neither still reads.
ReadStatus read_value(const Json& j, CloudApiMultipartRequest& m) {
  RecordReader r(j, "CloudApiMultipartRequest", 5);
  r.required("method", m.method)
      .required("path", m.path)
      .defaulted("accessToken", m.access_token, std::nullopt)
      .defaulted("fields", m.fields, {})
      .defaulted("files", m.files, {});
  return r.finish();
}

// mimeType goes through optional but url through defaulted. The header notes that mimeType has no
// positional default, so the two calls are not interchangeable.
ReadStatus read_value(const Json& j, CloudTrackFile& f) {
  RecordReader r(j, "CloudTrackFile", 4);
  r.required("fileName", f.file_name)
      .required("sizeBytes", f.size_bytes)
      .optional("mimeType", f.mime_type)
      .defaulted("url", f.url, std::nullopt);
  return r.finish();
}

// A track without accompaniment or vocal is refused; harmony and lyrics may be missing. Each part
// is itself a CloudTrackFile, with that record's own required keys.
ReadStatus read_value(const Json& j, CloudTrackFiles& f) {
  RecordReader r(j, "CloudTrackFiles", 4);
  r.required("accompaniment", f.accompaniment)
      .required("vocal", f.vocal)
      .defaulted("harmony", f.harmony, std::nullopt)
      .defaulted("lyrics", f.lyrics, std::nullopt);
  return r.finish();
}

ReadStatus read_value(const Json& j, CloudTrackImport& t) {
  RecordReader r(j, "CloudTrackImport", 6);
  r.required("id", t.id)
      .required("title", t.title)
      .required("artist", t.artist)
      .required("folderName", t.folder_name)
      .required("tracks", t.tracks)
      .defaulted("lyricsText", t.lyrics_text, std::nullopt);
  return r.finish();
}

// The defaults repeat the member initialisers in the header, and the two must be changed together.
// A request holding only songId and voiceModelId becomes device cuda:0, transpose 0, f0Method
// rmvpe, indexRate 0.75, filterRadius 3, resampleSr 0, rmsMixRate 1, protect 0.33 and an empty
// voiceModelName.
ReadStatus read_value(const Json& j, RvcJobRequest& q) {
  RecordReader r(j, "RvcJobRequest", 11);
  r.required("songId", q.song_id)
      .required("voiceModelId", q.voice_model_id)
      .defaulted("device", q.device, "cuda:0")
      .defaulted("transpose", q.transpose, 0)
      .defaulted("f0Method", q.f0_method, "rmvpe")
      .defaulted("indexRate", q.index_rate, 0.75f)
      .defaulted("filterRadius", q.filter_radius, 3)
      .defaulted("resampleSr", q.resample_sr, 0)
      .defaulted("rmsMixRate", q.rms_mix_rate, 1.0f)
      .defaulted("protect", q.protect, 0.33f)
      .defaulted("voiceModelName", q.voice_model_name, "");
  return r.finish();
}

// Absent source, model and audio path keys become empty strings, so the user of the record tests
// those for emptiness; outputHarmonyPath alone becomes an empty optional.
ReadStatus read_value(const Json& j, RvcCommitJobRequest& q) {
  RecordReader r(j, "RvcCommitJobRequest", 8);
  r.required("jobId", q.job_id)
      .required("generationId", q.generation_id)
      .required("accessToken", q.access_token)
      .defaulted("sourceSongId", q.source_song_id, "")
      .defaulted("voiceModelId", q.voice_model_id, "")
      .defaulted("voiceModelName", q.voice_model_name, "")
      .defaulted("outputAudioPath", q.output_audio_path, "")
      .defaulted("outputHarmonyPath", q.output_harmony_path, std::nullopt);
  return r.finish();
}

// accessToken may be absent here, although RvcCommitJobRequest requires it. outputFile is a
// CloudTrackFile, so its url may be missing too.
ReadStatus read_value(const Json& j, RemoteRvcImportRequest& q) {
  RecordReader r(j, "RemoteRvcImportRequest", 6);
  r.required("generationId", q.generation_id)
      .required("sourceSongId", q.source_song_id)
      .required("voiceModelId", q.voice_model_id)
      .required("voiceModelName", q.voice_model_name)
      .required("outputFile", q.output_file)
      .defaulted("accessToken", q.access_token, std::nullopt);
  return r.finish();
}

// Unlike in CloudTrackFile, url is required: a model file without one is refused.
ReadStatus read_value(const Json& j, VoiceModelDownloadFile& f) {
  RecordReader r(j, "VoiceModelDownloadFile", 3);
  r.required("fileName", f.file_name).required("sizeBytes", f.size_bytes).required("url", f.url);
  return r.finish();
}

ReadStatus read_value(const Json& j, VoiceModelDownloadRequest& q) {
  RecordReader r(j, "VoiceModelDownloadRequest", 4);
  r.required("fingerprint", q.fingerprint)
      .required("name", q.name)
      .required("model", q.model)
      .optional("index", q.index);
  return r.finish();
}

}  // namespace moravel
