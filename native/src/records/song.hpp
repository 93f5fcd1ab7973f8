// Song: one song of the library, my playlist, the queue, the player or a conversion result.
// QueueItem: one entry of the play queue (written only).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "records/enums.hpp"
#include "records/json.hpp"

namespace moravel {

// 18 fields; this order is the key order of both written forms and the positional form.
struct Song {
  std::string id;
  std::string name;
  std::string artist;
  std::string folder_path;
  std::string accompaniment_path;
  std::string vocal_path;
  std::optional<std::string> original_path;
  std::optional<std::string> harmony_path;  // stored with the song, never played
  std::optional<std::string> lyric_path;
  bool has_original = false;
  std::optional<double> duration;  // seconds; none when not measured
  std::uint64_t play_count = 0;
  std::optional<std::uint64_t> created_at;  // seconds since 1970
  std::optional<SongSource> source;
  std::optional<std::uint64_t> cloud_track_id;
  std::optional<std::string> parent_song_id;
  std::optional<std::string> voice_model_id;
  std::optional<std::string> folder_name;

  bool operator==(const Song&) const = default;
};

struct QueueItem {
  std::string queue_id;  // "queue-{song id}-{seconds since 1970}"
  Song song;
  std::uint64_t created_at = 0;

  bool operator==(const QueueItem&) const = default;
};

Json to_json(const Song& song);
Json to_json(const QueueItem& item);
ReadStatus read_value(const Json& j, Song& out);

}  // namespace moravel
