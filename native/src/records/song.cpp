/*
 * Converts songs and queue entries to JSON objects and fills a song from JSON again. Writer and
 * reader name the same 18 song fields in struct order, so a new field belongs at the same position
 * in the struct and in both functions. A queue entry nests the object that the song writer makes.
 */
#include "records/song.hpp"

namespace moravel {

Json to_json(const Song& s) {
  // The 18 is the number of put calls below and has to change with them.
  Json j = json_object(18);
  put(j, "id", s.id);
  put(j, "name", s.name);
  put(j, "artist", s.artist);
  put(j, "folder_path", s.folder_path);
  put(j, "accompaniment_path", s.accompaniment_path);
  put(j, "vocal_path", s.vocal_path);
  // Optional fields pass through json_of, and their put calls run even when the field holds no
  // value.
  put(j, "original_path", json_of(s.original_path));
  put(j, "harmony_path", json_of(s.harmony_path));
  put(j, "lyric_path", json_of(s.lyric_path));
  put(j, "has_original", s.has_original);
  put(j, "duration", json_of(s.duration));
  put(j, "play_count", s.play_count);
  put(j, "created_at", json_of(s.created_at));
  put(j, "source", json_of(s.source));
  put(j, "cloud_track_id", json_of(s.cloud_track_id));
  put(j, "parent_song_id", json_of(s.parent_song_id));
  put(j, "voice_model_id", json_of(s.voice_model_id));
  put(j, "folder_name", json_of(s.folder_name));
  return j;
}

Json to_json(const QueueItem& item) {
  Json j = json_object(3);
  put(j, "queue_id", item.queue_id);
  put(j, "song", to_json(item.song));
  put(j, "created_at", item.created_at);
  return j;
}

ReadStatus read_value(const Json& j, Song& s) {
  RecordReader r(j, "Song", 18);
  // The calls follow the key order because the positional form has no names to go by.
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
  // The chain is not tested between steps, so look at this one status before using s.
  return r.finish();
}

}  // namespace moravel
