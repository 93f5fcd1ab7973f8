// my_playlist.json, path keys, and the my-playlist commands through the command router.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "../library/test_home.hpp"
#include "core/app_state.hpp"
#include "main/commands.hpp"
#include "playlist/my_playlist.hpp"
#include "records/json.hpp"

using namespace moravel;
using namespace moravel::testing;

namespace {

// Fills in paths only; no file or folder is created, so a test that needs the stems on disk writes
// them itself.
Song song_in(const fs::path& folder, std::string id, std::string name = "歌", std::string artist = "手") {
  Song song;
  song.id = std::move(id);
  song.name = std::move(name);
  song.artist = std::move(artist);
  song.folder_path = folder.string();
  song.accompaniment_path = (folder / "伴奏.wav").string();
  song.vocal_path = (folder / "人声.wav").string();
  song.source = SongSource::Local;
  return song;
}

// last_write_time works in the file clock, whose epoch may differ from 1970, so the Unix seconds
// are converted first.
void set_time(const fs::path& path, std::int64_t secs) {
  fs::last_write_time(path, std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(secs))));
}

std::vector<std::string> ids(const std::vector<Song>& songs) {
  std::vector<std::string> out;
  for (const auto& s : songs) out.push_back(s.id);
  return out;
}

// The outer optional is empty when the router does not know the command, and the inner value is
// either JSON text or an error message. Both failures are recorded here, so the empty list
// returned then cannot pass for a real empty reply.
std::vector<std::string> reply_ids(const std::optional<CommandReply>& reply) {
  if (!reply || !reply->has_value()) {
    ADD_FAILURE() << (reply ? reply->error() : "not a command");
    return {};
  }
  auto songs = read_json_text<std::vector<Song>>(**reply);
  EXPECT_TRUE(songs.has_value());
  return songs ? ids(*songs) : std::vector<std::string>{};
}

using MyPlaylistFile = TempHomeTest;

TEST_F(MyPlaylistFile, SaveWritesIndentedArrayWithoutCloudSongsAndLoadReadsItBack) {
  EXPECT_TRUE(save_my_playlist({}).has_value());
  EXPECT_EQ(read_text(app_data() / "my_playlist.json"), "[]");

  Song local = song_in(root_ / "a", "a");
  local.created_at = 5;
  Song cloud = song_in(root_ / "c", "cloud-1");
  cloud.source = SongSource::Cloud;
  Song rvc = song_in(root_ / "r", "rvc-a-1");
  rvc.source = SongSource::Rvc;
  rvc.created_at = 6;
  ASSERT_TRUE(save_my_playlist({local, cloud, rvc}).has_value());
  const std::string text = read_text(app_data() / "my_playlist.json");
  EXPECT_TRUE(text.starts_with("[\n  {\n    \"id\": \"a\",\n    \"name\": \"歌\",\n")) << text;
  EXPECT_FALSE(text.ends_with("\n"));
  EXPECT_EQ(text.find("cloud-1"), std::string::npos);
  EXPECT_EQ(entry_names(app_data()), std::vector<std::string>{"my_playlist.json"});  // no temporary left
  EXPECT_EQ(ids(load_my_playlist()), (std::vector<std::string>{"a", "rvc-a-1"}));

  // A folder where the file must be: the system's error, nothing else touched.
  fs::remove(app_data() / "my_playlist.json");
  // A directory in the file's place makes the write fail even for a user with full rights, and
  // error 21 is what Linux reports for it.
  fs::create_directories(app_data() / "my_playlist.json");
  const auto failed = save_my_playlist({local});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Is a directory (os error 21)");
}

TEST_F(MyPlaylistFile, UnreadableFileLoadsEmptyAndIsKeptAside) {
  struct Case {
    const char* label;
    std::string bytes;
  };
  // Three different kinds of damage: the byte 0xFF never occurs in UTF-8, the second text is a
  // complete array with something after it, and the third is valid JSON of the wrong shape.
  const std::vector<Case> cases = {
      {"not UTF-8", "[{\"id\":\"\xFF\"}]"},
      {"text after the array", "[] x"},
      {"not an array of songs", "{\"id\":\"a\"}"},
  };
  for (const auto& c : cases) {
    fs::remove_all(app_data());
    write_text(app_data() / "my_playlist.json", c.bytes);
    EXPECT_TRUE(load_my_playlist().empty()) << c.label;
    // The first save does not destroy what the unreadable file held.
    ASSERT_TRUE(save_my_playlist({song_in(root_ / "a", "a")}).has_value());
    // The new file and the one kept aside. Index 1 relies on ascending order, in which
    // my_playlist.json comes before the longer name that begins with it.
    const auto names = entry_names(app_data());
    ASSERT_EQ(names.size(), 2u) << c.label;
    EXPECT_TRUE(names[1].starts_with("my_playlist.json.bad-")) << names[1];
    EXPECT_EQ(read_text(app_data() / names[1]), c.bytes) << c.label;
  }
  // A missing file is no damage: nothing is kept aside.
  fs::remove_all(app_data());
  EXPECT_TRUE(load_my_playlist().empty());
  EXPECT_FALSE(fs::exists(app_data() / "my_playlist.json"));
}

// Each song points one more of its paths at something that does not exist, so the creation time
// has to come from the next source in the order: 1000 from the vocal, 2000 from the accompaniment,
// 3000 from the folder.
TEST_F(MyPlaylistFile, MissingCreationTimeComesFromVocalThenAccompanimentThenFolder) {
  fs::create_directories(root_ / "s");
  write_text(root_ / "s/人声.wav", "v");
  write_text(root_ / "s/伴奏.wav", "a");
  set_time(root_ / "s/人声.wav", 1'000);
  set_time(root_ / "s/伴奏.wav", 2'000);
  // The folder's time is set after both files are written, because creating an entry in a folder
  // updates the folder's own modification time.
  set_time(root_ / "s", 3'000);
  auto song = [&](std::string id, const char* vocal, const char* acc, const char* folder) {
    Song s = song_in(root_ / "s", std::move(id));
    s.vocal_path = (root_ / vocal).string();
    s.accompaniment_path = (root_ / acc).string();
    s.folder_path = (root_ / folder).string();
    return s;
  };
  Song stored = song("stored", "s/人声.wav", "s/伴奏.wav", "s");
  // A stored time wins over the files, although this song's vocal exists and would give 1000.
  stored.created_at = 7;
  write_text(app_data() / "my_playlist.json",
             to_pretty_json(json_of(std::vector<Song>{song("vocal", "s/人声.wav", "s/伴奏.wav", "s"),
                                                      song("acc", "gone.wav", "s/伴奏.wav", "s"),
                                                      song("folder", "gone.wav", "gone.wav", "s"),
                                                      song("none", "gone.wav", "gone.wav", "gone"), stored})));
  const auto loaded = load_my_playlist();
  ASSERT_EQ(loaded.size(), 5u);
  EXPECT_EQ(loaded[0].created_at, 1'000u);
  EXPECT_EQ(loaded[1].created_at, 2'000u);
  EXPECT_EQ(loaded[2].created_at, 3'000u);
  // With no source left the time stays unset instead of becoming 0.
  EXPECT_EQ(loaded[3].created_at, std::nullopt);
  EXPECT_EQ(loaded[4].created_at, 7u);
}

TEST_F(MyPlaylistFile, PathKeysAndPlayCounts) {
  fs::create_directories(root_ / "Music/Song");
  fs::create_directory_symlink(root_ / "Music/Song", root_ / "link");
  // The reference key: a doubled or trailing slash and a symbolic link to the same folder must all
  // lead to it, so one folder is not taken for several.
  const std::string key = path_key(root_ / "Music/Song");
  EXPECT_EQ(path_key(root_ / "Music//Song/"), key);
  EXPECT_EQ(path_key(root_ / "link"), key);
  // A spelling that does not exist keeps its own text, lower-cased with forward slashes.
  EXPECT_EQ(path_key(root_ / "MUSIC/song"), path_key(root_ / "music/SONG"));
  // Lower-casing reaches beyond ASCII, as Ä becomes ä.
  EXPECT_EQ(path_key("C:\\Music\\Ä"), "c:/music/ä");
  // The limits follow from 900000 plus a remainder of 2200000: the largest remainder, 2199999,
  // gives 3099999. The empty text has a count too.
  for (const char* text : {"", "a", "/home/u/Music/Song - Singer", "/music/song494"}) {
    const auto count = path_play_count(text);
    EXPECT_GE(count, 900000u) << text;
    EXPECT_LE(count, 3099999u) << text;
  }
  // Pins the exact count for one path, so a change in how the number is derived shows even when
  // the result stays within the range.
  EXPECT_EQ(path_play_count("/music/song494"), 900000 + 0x654255453f9f56ull % 2200000);
}

class MyPlaylistCommands : public TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    lib_ = root_ / "library";
    fs::create_directories(lib_);
  }
  // An empty library string stands for a library that is not configured.
  std::unique_ptr<AppState> state_with(std::vector<Song> songs, std::string library) {
    AppStateInit init;
    init.config.library_path = std::move(library);
    init.my_playlist = std::move(songs);
    return std::make_unique<AppState>(std::move(init));
  }
  fs::path lib_;
};

TEST_F(MyPlaylistCommands, ListAndSearchLeaveOutCloudSongs) {
  Song hello = song_in(lib_ / "h", "hello", "hello world", "Adele");
  Song ab = song_in(lib_ / "ab", "ab", "ab", "cd");
  ab.folder_name = "Secret Folder";
  // Its name would match the query for hello, so its absence from that result comes from its
  // source and not from the search.
  Song cloud = song_in(lib_ / "c", "cloud-1", "hello cloud", "");
  cloud.source = SongSource::Cloud;
  auto state = state_with({hello, ab, cloud}, lib_.string());

  EXPECT_EQ(reply_ids(call_command(*state, "my_playlist_list", "{}")), (std::vector<std::string>{"hello", "ab"}));
  struct Case {
    const char* args;
    std::vector<std::string> ids;
  };
  // The query is trimmed and compared without regard to case; a missing, null or blank one lists
  // everything. Name and artist are searched as one text with nothing between them: "ab" and "cd"
  // give "abcd", which contains "bc", and "hello world" with "Adele" contains "worldadele".
  const std::vector<Case> cases = {
      {"{}", {"hello", "ab"}},
      {R"({"query":"   "})", {"hello", "ab"}},
      {R"({"query":null})", {"hello", "ab"}},
      {R"({"query":"  HELLO "})", {"hello"}},
      {R"({"query":"bc"})", {"ab"}},          // end of the name, start of the artist
      {R"({"query":"secret f"})", {"ab"}},    // the folder name is searched too
      {R"({"query":"worldadele"})", {"hello"}},
      {R"({"query":"nothing"})", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(reply_ids(call_command(*state, "my_playlist_search", c.args)), c.ids) << c.args;

  // A poisoned lock must come back as the command's error, not as an empty list. This stays last,
  // since the list can no longer be read from this state.
  state->my_playlist.poison();
  EXPECT_EQ(*call_command(*state, "my_playlist_search", "{}"),
            CommandReply(std::unexpected(std::string("poisoned lock: another task failed inside"))));
}

// Removing the entry and deleting the folder are decided separately. A case ends in one of three
// ways: entry and folder both go, the entry goes but the folder stays, or the command is refused
// and list, queue and disk stay as they were.
TEST_F(MyPlaylistCommands, RemovalDeletesOnlyGuardedSongFolders) {
  const fs::path outside = root_ / "outside";
  struct Case {
    const char* label;
    fs::path folder;          // the song's folder_path
    fs::path files_in;        // where its stem paths point
    bool library_configured;
    std::string error;        // empty: success
    bool folder_deleted;
  };
  // In the fourth case the folder lies inside the library but the stems lie elsewhere, so the
  // folder is not the song's own and is kept.
  const std::vector<Case> cases = {
      {"inside the library", lib_ / "歌名 - 歌手", lib_ / "歌名 - 歌手", true, "", true},
      {"outside the library", outside / "song", outside / "song", true, "", false},
      {"link to a folder outside", lib_ / "link", lib_ / "link", true, "", false},
      {"holds none of the song's files", lib_ / "other", outside / "song", true, "", false},
      {"the library folder itself", lib_, lib_, true, "拒绝删除本地歌单根目录", false},
      {"library not configured", lib_ / "x", lib_ / "x", false, "请先配置本地歌单目录，再删除本地歌曲", false},
      {"a file, not a folder", lib_ / "file.wav", lib_, true,
       fmt::format("歌曲路径不是目录，已取消删除：{}", (lib_ / "file.wav").string()), false},
  };
  for (const auto& c : cases) {
    // Everything is rebuilt for each case, as an earlier one may have deleted a folder or saved a
    // playlist. remove_all deletes the link itself without following it.
    fs::remove_all(lib_);
    fs::remove_all(outside);
    fs::remove_all(app_data());
    for (const auto& folder : {lib_ / "歌名 - 歌手", outside / "song", lib_ / "other", lib_ / "x"}) {
      write_text(folder / "伴奏.wav", "a");
      write_text(folder / "人声.wav", "v");
    }
    write_text(lib_ / "file.wav", "f");
    // Made after the writes above, which bring the library folder back; a link cannot be created
    // in a missing folder.
    fs::create_directory_symlink(outside / "song", lib_ / "link");

    Song target = song_in(c.files_in, "target");
    target.folder_path = c.folder.string();
    const Song keep = song_in(lib_ / "keep", "keep");
    // The same song stands on both sides of the target, so the checks show that only the matching
    // id goes and that order and duplicates survive.
    auto state = state_with({keep, target, keep}, c.library_configured ? lib_.string() : "");
    // Queued first, so that the queue checks below can tell a removal from a refusal.
    ASSERT_TRUE(call_command(*state, "queue_add", R"({"songId":"target"})")->has_value());

    const auto reply = call_command(*state, "my_playlist_remove", R"({"songId":"target"})");
    // On success the reply, the saved file and the queue must all agree that the song is gone.
    if (c.error.empty()) {
      EXPECT_EQ(reply_ids(reply), (std::vector<std::string>{"keep", "keep"})) << c.label;
      EXPECT_EQ(ids(load_my_playlist()), (std::vector<std::string>{"keep", "keep"})) << c.label;
      EXPECT_EQ(*call_command(*state, "queue_list", "{}"), CommandReply("[]")) << c.label;
    } else {
      EXPECT_EQ(*reply, CommandReply(std::unexpected(c.error))) << c.label;
      // A refusal comes before any change: no file is saved, and the list in memory and the queue
      // still hold the target.
      EXPECT_FALSE(fs::exists(app_data() / "my_playlist.json")) << c.label;
      EXPECT_EQ(ids(**state->my_playlist.lock()), (std::vector<std::string>{"keep", "target", "keep"})) << c.label;
      EXPECT_NE(*call_command(*state, "queue_list", "{}"), CommandReply("[]")) << c.label;
    }
    // exists follows links, so for the linked case this would also fail if the link stayed but its
    // destination had been deleted.
    EXPECT_EQ(fs::exists(c.folder), !c.folder_deleted) << c.label;
    EXPECT_TRUE(fs::exists(outside / "song/人声.wav")) << c.label;
    EXPECT_TRUE(fs::exists(lib_)) << c.label;
  }
}

TEST_F(MyPlaylistCommands, RemovalOfMissingFoldersAndUnknownIds) {
  // The folder is gone: the entry goes, even with no library configured.
  auto state = state_with({song_in(lib_ / "gone", "gone"), song_in(lib_ / "k", "keep")}, "");
  EXPECT_EQ(reply_ids(call_command(*state, "my_playlist_remove", R"({"songId":"gone"})")),
            std::vector<std::string>{"keep"});
  EXPECT_EQ(ids(load_my_playlist()), std::vector<std::string>{"keep"});

  // An id that is not in my playlist writes nothing but still leaves the queue.
  fs::remove_all(app_data());
  AppStateInit init;
  init.config.library_path = lib_.string();
  init.my_playlist = {song_in(lib_ / "k", "keep")};
  AppState other(std::move(init));
  {
    // The braces release this lock before the commands below, since queue_add has to find the song
    // in this same list.
    auto library = other.library_songs.lock();
    (*library)->push_back(song_in(lib_ / "l", "library-only"));
  }
  ASSERT_TRUE(call_command(other, "queue_add", R"({"songId":"library-only"})")->has_value());
  EXPECT_EQ(reply_ids(call_command(other, "my_playlist_remove", R"({"songId":"library-only"})")),
            std::vector<std::string>{"keep"});
  // The data folder was cleared above, so a file here could only come from this removal.
  EXPECT_FALSE(fs::exists(app_data() / "my_playlist.json"));
  EXPECT_EQ(*call_command(other, "queue_list", "{}"), CommandReply("[]"));
}

}  // namespace
