/*
 * Builds the folder of a converted song in the library and writes the lyrics of a cloud track. A
 * conversion is checked first, then gets a newly created folder, copies of its stems and a list
 * entry, and the list is saved last; a guard removes the folder if a later step fails. Lyrics are
 * downloaded where there is an address, with the track's own text as the fallback.
 */
#include "playlist/song_folders.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "library/text_decode.hpp"
#include "library/unicode_text.hpp"
#include "core/file_io.hpp"
#include "core/app_data.hpp"
#include "playlist/download.hpp"
#include "playlist/my_playlist.hpp"
#include "playlist/names.hpp"
#include "playlist/probe.hpp"
#include "records/text.hpp"

namespace moravel {

namespace fs = std::filesystem;

namespace {

bool can_read_metadata(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::status(path, ec)) && !ec;
}

// Removes the folder of a failed write, unless the write succeeded.
struct CreatedFolder {
  fs::path path;
  bool keep = false;
  ~CreatedFolder() {
    if (keep || path.empty()) return;
    // The error code takes a failed clean-up, which must not throw out of a destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

}  // namespace

std::expected<fs::path, std::string> copy_stem_file(const fs::path& source, const fs::path& folder,
                                                    std::string_view label, std::string_view default_extension) {
  if (!can_read_metadata(source)) return std::unexpected(fmt::format("{}文件不存在: {}", label, path_text(source)));
  // The extension comes with its dot, which is cut off here. song.flac labelled 人声 becomes
  // 人声.flac; a bare song, or one ending in a dot, leaves nothing usable and takes the default
  // extension.
  const std::string extension = source.extension().native().empty() ? std::string() : source.extension().native().substr(1);
  const bool usable = is_valid_utf8(extension) && !trim_unicode_whitespace(extension).empty();
  const fs::path target = folder / fmt::format("{}.{}", label, usable ? std::string_view(extension) : default_extension);
  std::error_code ec;
  fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected(fmt::format("复制{}失败: {}", label, os_error_text(ec.value())));
  return target;
}

std::expected<std::string, std::string> create_song_folder(const fs::path& library, std::string_view first_name) {
  enum class Claim { Created, Taken, Failed };
  std::error_code ec;
  auto claim = [&](const std::string& name) {
    ec.clear();
    // Creating is also the test: a separate check for existence would let two writers claim the
    // same name between check and creation.
    if (fs::create_directory(library / name, ec)) return Claim::Created;
    // An existing folder is "not created" without an error; an existing file is EEXIST.
    if (!ec || ec == std::errc::file_exists) return Claim::Taken;
    return Claim::Failed;
  };
  std::string name(first_name);
  Claim result = claim(name);
  // A taken first name A is followed by A-2, A-3 and so on to A-999, then by one try with the
  // current second. A failure other than a taken name ends the search at once.
  for (int i = 2; i <= 999 && result == Claim::Taken; ++i) {
    name = fmt::format("{}-{}", first_name, i);
    result = claim(name);
  }
  if (result == Claim::Taken) {
    name = fmt::format("{}-{}", first_name, unix_now_secs());
    result = claim(name);
    // An existing folder leaves ec clear, so the message below would otherwise carry the text for
    // success.
    if (result == Claim::Taken) ec = std::make_error_code(std::errc::file_exists);
  }
  if (result == Claim::Created) return name;
  return std::unexpected(fmt::format("创建歌曲产物目录失败: {}", os_error_text(ec.value())));
}

std::expected<Song, std::string> write_song_to_my_playlist(std::vector<Song>& songs, const Song& source,
                                                           std::string_view voice_model_id,
                                                           std::string_view voice_model_name,
                                                           std::string_view converted_vocal,
                                                           const std::optional<std::string>& converted_harmony,
                                                           std::string_view library_folder) {
  const fs::path vocal_source{std::string(converted_vocal)};
  if (!can_read_metadata(vocal_source)) return std::unexpected(std::string("转换结果文件不存在"));

  std::optional<fs::path> harmony_source;
  if (converted_harmony && !trim_unicode_whitespace(*converted_harmony).empty()) {
    harmony_source = fs::path(std::string(trim_unicode_whitespace(*converted_harmony)));
    if (!can_read_metadata(*harmony_source)) return std::unexpected(std::string("和声转换结果文件不存在"));
  } else if (source.harmony_path) {
    // The source's own harmony is not checked here; if its file is missing, the copy below fails
    // and the whole write with it.
    harmony_source = fs::path(*source.harmony_path);
  }

  const std::string library_text(trim_unicode_whitespace(library_folder));
  if (library_text.empty()) return std::unexpected(std::string("请先设置本地歌单目录"));
  const fs::path library{library_text};
  std::error_code ec;
  fs::create_directories(library, ec);
  const bool is_folder = fs::is_directory(library);
  // Creation also fails when the path is an existing file; that case passes on to the clearer
  // message below.
  if (ec && !(fs::exists(library) && !is_folder)) {
    return std::unexpected(fmt::format("创建本地歌单目录失败: {}", os_error_text(ec.value())));
  }
  if (!is_folder) return std::unexpected(std::string("本地歌单路径不是文件夹"));

  const std::string name = fmt::format("{}（{}）", source.name, voice_model_name);
  // The hash of the converted file's path sets apart several conversions of one song with one
  // voice. Only the folder name is made safe: a title with a slash keeps it in song.name.
  const std::string short_hash = path_hash(converted_vocal).substr(0, 8);
  auto folder_name = create_song_folder(library, fmt::format("{}-{}", song_folder_name(name), short_hash));
  if (!folder_name) return std::unexpected(folder_name.error());
  const fs::path folder = library / *folder_name;
  // From here on each return removes the new folder unless keep has been set, so a failed copy
  // leaves no half-filled song.
  CreatedFolder created{folder};

  auto accompaniment = copy_stem_file(source.accompaniment_path, folder, "伴奏", "wav");
  if (!accompaniment) return std::unexpected(accompaniment.error());
  auto vocal = copy_stem_file(vocal_source, folder, "人声", "wav");
  if (!vocal) return std::unexpected(vocal.error());
  auto original = copy_stem_file(source.original_path.value_or(source.vocal_path), folder, "原唱人声", "wav");
  if (!original) return std::unexpected(original.error());
  std::optional<fs::path> harmony;
  if (harmony_source) {
    auto copied = copy_stem_file(*harmony_source, folder, "和声", "wav");
    if (!copied) return std::unexpected(copied.error());
    harmony = *copied;
  }
  std::optional<fs::path> lyrics;
  // Missing lyrics are skipped, whereas a missing stem fails the write.
  if (source.lyric_path && can_read_metadata(*source.lyric_path)) {
    auto copied = copy_stem_file(*source.lyric_path, folder, "歌词", "lrc");
    if (!copied) return std::unexpected(copied.error());
    lyrics = *copied;
  }

  Song song;
  song.id = fmt::format("rvc-{}-{}", source.id, path_hash(fs::path(*vocal)));
  song.name = name;
  song.artist = source.artist;
  song.folder_path = path_text(folder);
  song.accompaniment_path = path_text(*accompaniment);
  song.vocal_path = path_text(*vocal);
  song.original_path = path_text(*original);
  if (harmony) song.harmony_path = path_text(*harmony);
  if (lyrics) song.lyric_path = path_text(*lyrics);
  song.has_original = true;
  song.duration = source.duration ? source.duration : probe_audio_duration(*accompaniment);
  song.play_count = source.play_count;
  song.created_at = unix_now_secs();
  song.source = SongSource::Rvc;
  song.cloud_track_id = source.cloud_track_id;
  song.parent_song_id = source.id;
  song.voice_model_id = std::string(voice_model_id);
  song.folder_name = *folder_name;

  // The id hashes the vocal's path. If a song folder was removed by hand and the same result is
  // written again, the old folder name is free, the id comes out the same, and the old entry is
  // replaced instead of doubled.
  const auto same = std::find_if(songs.begin(), songs.end(), [&](const Song& s) { return s.id == song.id; });
  if (same != songs.end()) {
    *same = song;
  } else {
    songs.push_back(song);
  }
  if (auto saved = save_my_playlist(songs); !saved) return std::unexpected(saved.error());
  // Set only now, because after a failed save no saved entry would name the folder.
  created.keep = true;
  return song;
}

std::expected<std::optional<std::string>, std::string> download_lyrics(const CloudTrackImport& track,
                                                                       const fs::path& folder) {
  std::optional<std::string_view> text;
  // A view into track, set only when the text holds more than white space. write_text reads it
  // unchecked, so each call stands behind a test of it.
  if (track.lyrics_text && !trim_unicode_whitespace(*track.lyrics_text).empty()) text = *track.lyrics_text;
  auto write_text = [&](const fs::path& path) -> std::expected<std::optional<std::string>, std::string> {
    if (auto written = replace_file(path, *text); !written) return std::unexpected(written.error());
    return path_text(path);
  };

  if (!track.tracks.lyrics) {
    if (text) return write_text(folder / "lyrics.lrc");
    return std::nullopt;
  }
  const CloudTrackFile& file = *track.tracks.lyrics;
  const fs::path target = folder / safe_file_name_or(file.file_name, "lyrics.lrc");
  if (file.url && !trim_unicode_whitespace(*file.url).empty()) {
    auto downloaded = download_to_file(*file.url, target, file.size_bytes);
    if (downloaded) return path_text(target);
    // The text stands in for a failed download under the same file name; the download's error is
    // reported only when there is no text.
    if (text) return write_text(target);
    return std::unexpected(fmt::format("歌词下载失败: {}", downloaded.error()));
  }
  if (text) return write_text(target);
  return std::nullopt;
}

}  // namespace moravel
