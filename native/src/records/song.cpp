#include "records/song.hpp"

namespace moravel {

Json to_json(const Song& s) {
  Json j = Json::object();
  j["id"] = s.id;
  j["name"] = s.name;
  j["artist"] = s.artist;
  j["folder_path"] = s.folder_path;
  j["accompaniment_path"] = s.accompaniment_path;
  j["vocal_path"] = s.vocal_path;
  j["original_path"] = json_of(s.original_path);
  j["harmony_path"] = json_of(s.harmony_path);
  j["lyric_path"] = json_of(s.lyric_path);
  j["has_original"] = s.has_original;
  j["duration"] = json_of(s.duration);
  j["play_count"] = s.play_count;
  j["created_at"] = json_of(s.created_at);
  j["source"] = json_of(s.source);
  j["cloud_track_id"] = json_of(s.cloud_track_id);
  j["parent_song_id"] = json_of(s.parent_song_id);
  j["voice_model_id"] = json_of(s.voice_model_id);
  j["folder_name"] = json_of(s.folder_name);
  return j;
}

Json to_json(const QueueItem& item) {
  Json j = Json::object();
  j["queue_id"] = item.queue_id;
  j["song"] = to_json(item.song);
  j["created_at"] = item.created_at;
  return j;
}

ReadStatus read_value(const Json& j, Song& s) {
  RecordReader r(j, "Song", 18);
  r.required("id", s.id)
      .required("name", s.name)
      .required("artist", s.artist)
      .required("folder_path", s.folder_path)
      .required("accompaniment_path", s.accompaniment_path)
      .required("vocal_path", s.vocal_path)
      .optional("original_path", s.original_path)
      .defaulted("harmony_path", s.harmony_path, std::nullopt)
      .optional("lyric_path", s.lyric_path)
      .required("has_original", s.has_original)
      .optional("duration", s.duration)
      .required("play_count", s.play_count)
      .defaulted("created_at", s.created_at, std::nullopt)
      .defaulted("source", s.source, std::nullopt)
      .defaulted("cloud_track_id", s.cloud_track_id, std::nullopt)
      .defaulted("parent_song_id", s.parent_song_id, std::nullopt)
      .defaulted("voice_model_id", s.voice_model_id, std::nullopt)
      .defaulted("folder_name", s.folder_name, std::nullopt);
  return r.finish();
}

}  // namespace moravel
