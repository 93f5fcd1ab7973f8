// The library scan through the command router, on a library made at test time: stems in the four
// formats written with libsndfile, Chinese folder names, a conversion result already in
// my_playlist.json, folders that are no songs, loose files.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "library/scan.hpp"
#include "core/app_state.hpp"
#include "main/commands.hpp"
#include "core/app_data.hpp"
#include "playlist/my_playlist.hpp"
#include "playlist/song_folders.hpp"
#include "records/json.hpp"
#include "../support/special_files.hpp"
#include "test_home.hpp"

using namespace moravel;
using namespace moravel::testing;

namespace {

// A fixed folder time makes created_at of the scanned songs predictable, since the scan takes it
// from the folder.
constexpr std::uint64_t kFolderTime = 1'700'000'000;

void set_folder_time(const fs::path& folder, std::uint64_t secs) {
  // The file clock may count from another epoch than the system clock, so the seconds are
  // converted instead of being used directly.
  fs::last_write_time(folder, std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(secs))));
}

// No escaping is done, so the texts used here must not contain quotes or backslashes.
std::string quoted(const std::optional<std::string>& text) { return text ? fmt::format("\"{}\"", *text) : "null"; }
template <class N>
std::string number(const std::optional<N>& n) {
  // A missing number is written as null and not as 0, because the file keeps the two apart.
  return n ? fmt::format("{}", *n) : "null";
}

// One song as my_playlist.json holds it (an element of the indented array).
struct SongText {
  std::string id, name, artist, folder_path, accompaniment_path, vocal_path;
  std::optional<std::string> original_path, harmony_path, lyric_path;
  // Written as its own key in the file, so it has to agree with original_path in every expected
  // song.
  bool has_original = false;
  std::string duration;  // as written: "1.5", "2.0"
  std::uint64_t play_count = 0;
  std::optional<std::uint64_t> created_at;
  std::string source;
  std::optional<std::uint64_t> cloud_track_id;
  std::optional<std::string> parent_song_id, voice_model_id, folder_name;

  std::string text() const {
    // The keys stand in the order and with the indentation that the program writes, since the
    // result is compared byte for byte. Doubled braces print as one.
    return fmt::format(
        "  {{\n    \"id\": \"{}\",\n    \"name\": \"{}\",\n    \"artist\": \"{}\",\n    \"folder_path\": \"{}\",\n"
        "    \"accompaniment_path\": \"{}\",\n    \"vocal_path\": \"{}\",\n    \"original_path\": {},\n"
        "    \"harmony_path\": {},\n    \"lyric_path\": {},\n    \"has_original\": {},\n    \"duration\": {},\n"
        "    \"play_count\": {},\n    \"created_at\": {},\n    \"source\": \"{}\",\n    \"cloud_track_id\": {},\n"
        "    \"parent_song_id\": {},\n    \"voice_model_id\": {},\n    \"folder_name\": {}\n  }}",
        id, name, artist, folder_path, accompaniment_path, vocal_path, quoted(original_path), quoted(harmony_path),
        quoted(lyric_path), has_original, duration, play_count, number(created_at), source, number(cloud_track_id),
        quoted(parent_song_id), quoted(voice_model_id), quoted(folder_name));
  }
};

std::string playlist_text(const std::vector<SongText>& songs) {
  // An empty list is written without a line break inside, so it cannot go through the loop's form.
  if (songs.empty()) return "[]";
  std::string out = "[\n";
  // The comma goes after every song but the last, and no line break follows the closing bracket.
  for (std::size_t i = 0; i < songs.size(); ++i) out += songs[i].text() + (i + 1 < songs.size() ? ",\n" : "\n");
  return out + "]";
}

std::vector<std::string> ids_of(const std::vector<Song>& songs) {
  std::vector<std::string> ids;
  for (const auto& song : songs) ids.push_back(song.id);
  return ids;
}

// Tests first write the stored playlist and the library into the temporary home and then call
// start(), because the state reads my_playlist.json only at that moment.
class LibraryScan : public TempHomeTest {
 protected:
  // Starts the program's state the way start-up does: my playlist from my_playlist.json.
  std::unique_ptr<AppState> start() {
    AppStateInit init;
    init.my_playlist = load_my_playlist();
    return std::make_unique<AppState>(std::move(init));
  }
};

// Runs one scan over a library that holds every naming form, and then compares the playlist file,
// the reply, the library songs and the stored path with songs built by hand.
TEST_F(LibraryScan, BuildsMyPlaylistFromTheSongFolders) {
  const fs::path lib = root_ / "曲库";
  // Ids are computed from the path's text, so the expected songs must use exactly this spelling.
  const std::string L = lib.string();
  // Songs, one accompaniment format each.
  write_stem(lib / "晴天 - 周杰伦/伴奏.wav", AudioFormat::Wav, 44100, 66150);  // 1.5 s
  // The vocal lasts only 0.1 s (4800 frames at 48000 Hz) while the accompaniment lasts 1.5 s, so
  // the expected duration shows which stem was measured.
  write_stem(lib / "晴天 - 周杰伦/人声.flac", AudioFormat::Flac, 48000, 4800);
  write_text(lib / "晴天 - 周杰伦/歌词.lrc", "[00:01]晴天\n");
  write_stem(lib / "夜曲 - 周杰伦/instrumental.flac", AudioFormat::Flac, 48000, 96000);  // 2.0 s
  // The capital letter and the English names in this library check that stems are recognised by
  // more than one spelling.
  write_stem(lib / "夜曲 - 周杰伦/Vocals.ogg", AudioFormat::Ogg, 44100, 4410);
  write_stem(lib / "夜曲 - 周杰伦/原唱.mp3", AudioFormat::Mp3, 44100, 4410);
  write_stem(lib / "稻香 - 周杰伦/karaoke.ogg", AudioFormat::Ogg, 44100, 110250);  // 2.5 s
  write_stem(lib / "稻香 - 周杰伦/vocal.mp3", AudioFormat::Mp3, 44100, 4410);
  // This name contains the word vocals too, but it must end up as the harmony and not compete with
  // vocal.mp3.
  write_stem(lib / "稻香 - 周杰伦/backing vocals.wav", AudioFormat::Wav, 44100, 4410);
  write_stem(lib / "青花瓷 - 周杰伦/bgm.mp3", AudioFormat::Mp3, 44100, 132300);  // 3.0 s
  write_stem(lib / "青花瓷 - 周杰伦/voice.wav", AudioFormat::Wav, 44100, 4410);
  write_text(lib / "青花瓷 - 周杰伦/music video.mp4", "not audio");
  // A conversion result written earlier.
  write_stem(lib / "晴天（女声）-1a2b3c4d/伴奏.wav", AudioFormat::Wav, 22050, 22050);  // 1.0 s
  write_stem(lib / "晴天（女声）-1a2b3c4d/人声.wav", AudioFormat::Wav, 22050, 2205);
  // The old playlist entry has no original. The scan has to find this file and turn has_original
  // on.
  write_stem(lib / "晴天（女声）-1a2b3c4d/原唱人声.wav", AudioFormat::Wav, 22050, 2205);
  // No songs: a vocal alone (an .mp4 accompaniment is no audio), loose files.
  write_stem(lib / "只有人声/人声.wav", AudioFormat::Wav, 44100, 4410);
  write_text(lib / "只有人声/伴奏.mp4", "not audio");
  // A stem directly in the library folder belongs to no song folder, so it yields no song.
  write_stem(lib / "loose 伴奏.wav", AudioFormat::Wav, 44100, 4410);
  write_text(lib / "clip.mp4", "not audio");
  for (const auto& entry : fs::directory_iterator(lib)) {
    // The times are set after all stems are written, because creating a file in a folder changes
    // the folder's own time.
    if (entry.is_directory()) set_folder_time(entry.path(), kFolderTime);
  }

  // my_playlist.json before the scan: the conversion result (its folder spelled with a double
  // slash, its files under old names), a song whose folder is gone, a cloud song.
  const std::string rvc_folder = L + "//晴天（女声）-1a2b3c4d";
  // The stale values, such as duration 9.0 and old.wav, differ from what the folder holds, so a
  // field copied from the wrong side shows up. The other two songs point to a folder that is not
  // there, and neither may remain after the scan.
  write_text(app_data() / "my_playlist.json",
             fmt::format(R"([{{"id":"rvc-src-1","name":"晴天（女声）","artist":"周杰伦","folder_path":"{0}",)"
                         R"("accompaniment_path":"{0}/old.wav","vocal_path":"{0}/old-vocal.wav","original_path":null,)"
                         R"("harmony_path":null,"lyric_path":null,"has_original":false,"duration":9.0,"play_count":42,)"
                         R"("created_at":1600000000,"source":"rvc","cloud_track_id":7,"parent_song_id":"src",)"
                         R"("voice_model_id":"m1","folder_name":"old"}},)"
                         R"({{"id":"gone","name":"g","artist":"","folder_path":"{1}","accompaniment_path":"",)"
                         R"("vocal_path":"","original_path":null,"harmony_path":null,"lyric_path":null,)"
                         R"("has_original":false,"duration":null,"play_count":1,"created_at":1,"source":"local",)"
                         R"("cloud_track_id":null,"parent_song_id":null,"voice_model_id":null,"folder_name":null}},)"
                         R"({{"id":"cloud-9","name":"c","artist":"","folder_path":"{1}","accompaniment_path":"",)"
                         R"("vocal_path":"","original_path":null,"harmony_path":null,"lyric_path":null,)"
                         R"("has_original":true,"duration":null,"play_count":1,"created_at":1,"source":"cloud",)"
                         R"("cloud_track_id":9,"parent_song_id":null,"voice_model_id":null,"folder_name":null}}])",
                         rvc_folder, (root_ / "elsewhere").string()));

  // The state must be started after the file above is written, otherwise the scan would know
  // nothing of the earlier conversion result.
  auto state = start();
  const auto reply = call_command(*state, "library_scan", fmt::format(R"({{"path":"{}"}})", L));
  // There are two layers: the outer result belongs to the call itself, the inner one is the
  // command's reply or error.
  ASSERT_TRUE(reply.has_value());
  ASSERT_TRUE(reply->has_value()) << reply->error();

  std::map<std::string, SongText> expected;
  // Builds the expected song of a plain folder. The id and the play count come from the program's
  // own functions on the same path text, so this test checks that they are applied to the right
  // path, not which values they give.
  auto local = [&](const std::string& folder, const std::string& name, const std::string& acc, const std::string& vocal,
                   std::optional<std::string> original, std::optional<std::string> harmony,
                   std::optional<std::string> lyric, std::string duration) {
    const std::string path = L + "/" + folder;
    // Turns an optional file name into a full path and keeps a missing one missing, which later
    // prints as null.
    auto in = [&](const std::optional<std::string>& file) -> std::optional<std::string> {
      return file ? std::optional(path + "/" + *file) : std::nullopt;
    };
    // The values are matched to the fields by position, so a field added to SongText in the middle
    // would shift all that follow.
    expected[folder] = SongText{path_hash(std::string_view(path)), name, "周杰伦", path, path + "/" + acc, path + "/" + vocal,
                                in(original), in(harmony), in(lyric), original.has_value(), duration,
                                path_play_count(path), kFolderTime, "local", std::nullopt, std::nullopt,
                                std::nullopt, folder};
  };
  // Name and artist come from the folder name, split at the dash between them. The vocal's format
  // may differ from that of the accompaniment.
  local("晴天 - 周杰伦", "晴天", "伴奏.wav", "人声.flac", std::nullopt, std::nullopt, "歌词.lrc", "1.5");
  local("夜曲 - 周杰伦", "夜曲", "instrumental.flac", "Vocals.ogg", "原唱.mp3", std::nullopt, std::nullopt, "2.0");
  local("稻香 - 周杰伦", "稻香", "karaoke.ogg", "vocal.mp3", std::nullopt, "backing vocals.wav", std::nullopt, "2.5");
  local("青花瓷 - 周杰伦", "青花瓷", "bgm.mp3", "voice.wav", std::nullopt, std::nullopt, std::nullopt, "3.0");
  // The conversion result keeps its identity and takes the files found now.
  const std::string rvc_path = L + "/晴天（女声）-1a2b3c4d";
  // The old entry is matched although its folder was spelled with a double slash. Kept are the id,
  // name, artist, play count 42, creation time, source, cloud track 7, parent and voice model.
  // Taken anew are the paths with a single slash, the original, the folder name and the duration,
  // 22050 frames at 22050 Hz = 1.0 s. The creation time is therefore not the folder's time.
  expected["晴天（女声）-1a2b3c4d"] =
      SongText{"rvc-src-1", "晴天（女声）", "周杰伦", rvc_path, rvc_path + "/伴奏.wav", rvc_path + "/人声.wav",
               rvc_path + "/原唱人声.wav", std::nullopt, std::nullopt, true, "1.0", 42, 1600000000, "rvc", 7,
               "src", "m1", "晴天（女声）-1a2b3c4d"};

  // my_playlist.json byte for byte, songs in name order of their folders.
  std::vector<SongText> in_name_order;
  // The order is that of the characters' codes and not of pronunciation. The two folders that
  // begin alike are decided by the next character, where the space sorts before the full-width
  // bracket.
  for (const char* folder : {"夜曲 - 周杰伦", "晴天 - 周杰伦", "晴天（女声）-1a2b3c4d", "稻香 - 周杰伦", "青花瓷 - 周杰伦"}) {
    in_name_order.push_back(expected.at(folder));
  }
  // Comparing raw text also covers key order, indentation and number form, which a comparison of
  // parsed records would miss.
  EXPECT_EQ(read_text(app_data() / "my_playlist.json"), playlist_text(in_name_order));

  // The reply, my playlist and the library songs are that list.
  EXPECT_EQ(**reply, to_compact_json(json_of(*my_playlist_list(*state))));
  // A search without a query lists all library songs, so this shows that the scan replaced that
  // list as well.
  EXPECT_EQ(*call_command(*state, "library_search", "{}"), *reply);

  // config.json holds the library path exactly as given.
  const auto config = parse_json(read_text(app_data() / "config.json"));
  ASSERT_TRUE(config.has_value());
  // The path is stored as it was typed, because another spelling could give other ids at the next
  // scan.
  EXPECT_EQ((*config)["library_path"], L);
}

// A missing path and a path that is no folder get different messages, and both are refused before
// anything is stored.
TEST_F(LibraryScan, ErrorsChangeNothing) {
  write_text(root_ / "a-file", "x");
  auto state = start();
  EXPECT_EQ(*call_command(*state, "library_scan", fmt::format(R"({{"path":"{}"}})", (root_ / "missing").string())),
            CommandReply(std::unexpected(std::string("曲库路径不存在"))));
  EXPECT_EQ(*call_command(*state, "library_scan", fmt::format(R"({{"path":"{}"}})", (root_ / "a-file").string())),
            CommandReply(std::unexpected(std::string("曲库路径不是文件夹"))));
  // No playlist existed before, so a file here could only come from the refused scans.
  EXPECT_FALSE(fs::exists(app_data() / "my_playlist.json"));
  EXPECT_FALSE(fs::exists(app_data() / "config.json"));
}

// A FIFO named like a stem used to hold the scan (and with it the playlist's writer lock) until
// someone wrote into it; one named like the lyrics held the serial command thread the same way.
TEST_F(LibraryScan, FifoAndDeviceStemsNeitherHangTheScanNorTheLyrics) {
  const fs::path song = root_ / "lib/Song - Singer";
  testenv::make_fifo(song / "伴奏.wav");
  // Unlike the FIFO, this link can be opened at once but never reaches an end, so it tests the
  // other way in which reading a stem might not stop.
  fs::create_symlink("/dev/zero", song / "人声.wav");
  testenv::make_fifo(song / "歌词.lrc");
  // Both FIFOs are handed to every finishes call, not only the one that the command is expected to
  // meet.
  const std::vector<fs::path> fifos = {song / "伴奏.wav", song / "歌词.lrc"};
  auto state = start();
  const std::string args = fmt::format(R"({{"path":"{}"}})", (root_ / "lib").string());
  auto scanned = testenv::finishes([&] { return *call_command(*state, "library_scan", args); }, fifos);
  // The outer check is about returning in time, the one below it about the command's own success.
  ASSERT_TRUE(scanned.has_value()) << "the scan hangs on a FIFO stem";
  ASSERT_TRUE(scanned->has_value()) << scanned->error();
  auto songs = parse_json(**scanned);
  ASSERT_TRUE(songs && songs->size() == 1u) << **scanned;
  // The song is still listed, since stems are found by name. Only its duration stays unknown, and
  // is null rather than 0.
  EXPECT_TRUE((*songs)[0]["duration"].is_null());
  // The id is taken from the reply because it depends on the temporary folder's path.
  const std::string id = (*songs)[0]["id"].get<std::string>();

  auto lyrics = testenv::finishes(
      [&] { return *call_command(*state, "song_lyrics_get", fmt::format(R"({{"songId":"{}"}})", id)); }, fifos);
  ASSERT_TRUE(lyrics.has_value()) << "song_lyrics_get hangs on a FIFO";
  // The lyrics path was stored by the scan without reading the file, so the refusal comes only
  // when the lyrics are asked for.
  EXPECT_EQ(*lyrics, CommandReply(std::unexpected(std::string("不是普通文件"))));
  // The writer lock is free again: another scan goes through.
  auto again = testenv::finishes([&] { return *call_command(*state, "library_scan", args); }, fifos);
  ASSERT_TRUE(again.has_value() && again->has_value());
}

TEST_F(LibraryScan, EmptyLibraryEmptiesMyPlaylistAndStoresThePath) {
  fs::create_directories(root_ / "empty/only a vocal");
  // A folder with only a vocal is not a song, so this library counts as empty even though it has a
  // folder with audio in it.
  write_stem(root_ / "empty/only a vocal/vocal.wav", AudioFormat::Wav, 44100, 441);
  Song old;
  old.id = "old";
  // The old song lies outside the scanned library, and the scan must drop it from the file and
  // from memory.
  old.folder_path = (root_ / "elsewhere").string();
  write_text(app_data() / "my_playlist.json", to_pretty_json(json_of(std::vector<Song>{old})));
  auto state = start();
  const std::string path = (root_ / "empty").string();
  EXPECT_EQ(*call_command(*state, "library_scan", fmt::format(R"({{"path":"{}"}})", path)), CommandReply("[]"));
  // An empty result is written out like any other. If the write were skipped, the old song would
  // return at the next start.
  EXPECT_EQ(read_text(app_data() / "my_playlist.json"), "[]");
  EXPECT_TRUE((*state->my_playlist.lock())->empty());
  // The path is stored even though no song was found, because the folder itself is valid.
  EXPECT_EQ((*state->config.lock())->library_path, path);
}

// Three spellings of one folder: a slash at the end makes no difference, but a double slash inside
// the path gives another id. Whoever changes how paths are joined also changes the ids of stored
// songs.
TEST_F(LibraryScan, SpellingOfTheLibraryPathDecidesIds) {
  write_stem(root_ / "lib/Song - Singer/伴奏.wav", AudioFormat::Wav, 44100, 441);
  write_stem(root_ / "lib/Song - Singer/人声.wav", AudioFormat::Wav, 44100, 441);
  const auto plain = scan_library_folder((root_ / "lib").string());
  const auto slash = scan_library_folder((root_ / "lib").string() + "/");
  const auto doubled = scan_library_folder(root_.string() + "//lib");
  ASSERT_TRUE(plain && slash && doubled);
  ASSERT_EQ(plain->size(), 1u);
  // The id is the hash of library path, slash and folder name, with nothing cleaned up first.
  EXPECT_EQ(plain->front().id, path_hash(root_ / "lib/Song - Singer"));
  EXPECT_EQ(slash->front().id, plain->front().id);
  EXPECT_NE(doubled->front().id, plain->front().id);
  EXPECT_EQ(plain->front().name, "Song");
  EXPECT_EQ(plain->front().artist, "Singer");
  // has_original follows the files found, and this folder holds only an accompaniment and a vocal.
  EXPECT_FALSE(plain->front().has_original);
  EXPECT_EQ(plain->front().harmony_path, std::nullopt);
}

TEST_F(LibraryScan, SearchOfTheLibrarySongs) {
  auto song = [](std::string id, std::string name, std::string artist, std::string folder) {
    Song s;
    s.id = std::move(id);
    s.name = std::move(name);
    s.artist = std::move(artist);
    s.folder_name = std::move(folder);
    return s;
  };
  AppStateInit init;
  // The second song is chosen for the cases below: its folder name must not match, while its name
  // and artist are short enough to test a match across both.
  init.my_playlist = {song("h", "hello world", "Adele", "x"), song("ab", "ab", "cd", "Secret")};
  AppState state(std::move(init));
  (*state.library_songs.lock())->clear();  // as if never scanned and emptied

  struct Case {
    const char* args;
    const char* ids;
  };
  // The query is trimmed, the ideographic space included, which arrives as a JSON escape because
  // the raw string leaves the backslash alone. Case is ignored. bc matches because name and artist
  // are searched as one text: ab followed directly by cd is abcd. A query of white space lists
  // everything.
  const std::vector<Case> cases = {
      {"{}", "h,ab"}, {R"({"query":" \u3000 "})", "h,ab"}, {R"({"query":"  HELLO "})", "h"},
      {R"({"query":"bc"})", "ab"}, {R"({"query":"secret"})", ""},  // the folder name is not searched
  };
  for (const auto& c : cases) {
    auto songs = read_json_text<std::vector<Song>>(**call_command(state, "library_search", c.args));
    ASSERT_TRUE(songs.has_value());
    std::string got;
    // The ids are joined in reply order, so the comparison checks the order of the hits as well.
    for (const auto& s : *songs) got += (got.empty() ? "" : ",") + s.id;
    EXPECT_EQ(got, c.ids) << c.args;
  }
  // The first search filled the library songs; later changes of my playlist do not reach them.
  (*state.my_playlist.lock())->push_back(song("new", "new", "", ""));
  // My playlist holds three songs by now. The answer of two shows that it is copied only while the
  // library songs are empty.
  EXPECT_EQ(read_json_text<std::vector<Song>>(**call_command(state, "library_search", "{}"))->size(), 2u);

  // Empty library and my playlist poisoned: the lock's text, the library songs stay empty.
  AppState poisoned;
  // The search needs my playlist to fill the empty list, so its lock error must be the reply, and
  // no half-filled list may stay behind.
  poisoned.my_playlist.poison();
  EXPECT_EQ(*call_command(poisoned, "library_search", "{}"),
            CommandReply(std::unexpected(std::string("poisoned lock: another task failed inside"))));
  EXPECT_TRUE((*poisoned.library_songs.lock())->empty());
}

// A conversion result written while a scan walks the library is never lost: the scan and the
// writer hold the playlist writer lock in turn.
TEST_F(LibraryScan, ScanRacingAConversionWriteKeepsBothSongs) {
  const fs::path lib = root_ / "lib";
  // 120 folders with two stems each make the scan last long enough for the write to overlap with
  // it.
  for (int i = 0; i < 120; ++i) {
    const fs::path folder = lib / fmt::format("歌{:03} - 歌手", i);
    write_stem(folder / "伴奏.wav", AudioFormat::Wav, 8000, 80);
    // Copying the small file spares encoding the same sound again for the second stem.
    fs::copy_file(folder / "伴奏.wav", folder / "人声.wav");
  }
  // The converted file lies outside the library, so the scan cannot pick it up as a stem before it
  // has been written into a song folder.
  write_stem(root_ / "converted.wav", AudioFormat::Wav, 8000, 80);
  auto state = start();
  const std::string args = fmt::format(R"({{"path":"{}"}})", lib.string());
  // This first scan runs to its end and fills my playlist with the 120 songs that the counts below
  // start from.
  ASSERT_TRUE(call_command(*state, "library_scan", args)->has_value());
  (*state->config.lock())->library_path = lib.string();
  // The song is copied while the lock is held, so later changes to the list do not affect the
  // source used in all rounds.
  const Song source = (*state->my_playlist.lock())->front();

  std::vector<std::string> written;
  for (int round = 0; round < 5; ++round) {
    std::promise<CommandReply> scanned;
    // The reply comes through the callback, so this thread can go on and write while the scan
    // runs. The callback refers to the promise of this round, which is why the round waits for the
    // reply before it ends.
    dispatch_command_json(*state, "library_scan", args, [&](CommandReply r) { scanned.set_value(std::move(r)); });
    // Both orders must give the same songs. If the scan comes first, the new song is added to its
    // result. If the write comes first, its folder already stands in the library and the scan
    // finds it there.
    auto song = change_my_playlist(*state, [&](std::vector<Song>& songs) {
      // A different voice name in each round gives every conversion its own title, so the results
      // of earlier rounds stay beside it.
      return write_song_to_my_playlist(songs, source, "m", fmt::format("音色{}", round),
                                       (root_ / "converted.wav").string(), std::nullopt, lib.string());
    });
    ASSERT_TRUE(song.has_value()) << song.error();
    // Both the scan and the write have ended at this point, so the lists below are no longer
    // changing.
    ASSERT_TRUE(scanned.get_future().get().has_value());
    written.push_back(song->id);

    const auto in_memory = ids_of(**state->my_playlist.lock());
    const auto on_disk = ids_of(load_my_playlist());
    // One song is added per round: 121 after the first and 125 after the fifth. A lost song lowers
    // the count, and one listed twice raises it.
    EXPECT_EQ(in_memory.size(), 120u + written.size()) << "round " << round;
    // The file is read again from disk and compared in order, so a file written from an older list
    // than the one in memory is noticed.
    EXPECT_EQ(on_disk, in_memory) << "round " << round;
    // All earlier results are looked up again, because a later scan could also drop a song that
    // had survived its own round.
    for (const auto& id : written) {
      EXPECT_TRUE(std::find(in_memory.begin(), in_memory.end(), id) != in_memory.end()) << id << " lost in round " << round;
    }
  }
}

}  // namespace
