// The records: their keys, required fields, defaults, positional forms and written forms, against
// golden files and Python's own JSON reader.
#include "records/records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "../support/temp_env.hpp"

using namespace moravel;
namespace fs = std::filesystem;

namespace {

// Reads records from JSON text, writes them back, and compares the results with literal texts and
// golden files. Reads go mostly through read_ok and read_error, which cover the parser and the
// record reader in one step, so a test sees the message a caller would see. Many inputs are made
// by editing the two minimal texts, kSongMinimal and kConfigRequired: their closing brace is
// dropped or a fragment is replaced. The exact spelling and layout of those texts therefore matter
// to the tests below them. The written files are finally handed to a separate Python process as an
// independent check of their syntax.
const fs::path kGolden = fs::path(MORAVEL_SOURCE_DIR) / "native/tests/records/golden";

// A failed read is recorded without ending the test, and a default T is returned so that the
// caller can go on. Further mismatches after such a failure may just follow from it.
template <class T>
T read_ok(std::string_view text) {
  auto r = read_json_text<T>(text);
  EXPECT_TRUE(r.has_value()) << text << "\n  -> " << (r ? "" : r.error());
  return r ? *r : T{};
}

// An unexpected success is recorded and gives an empty message, so the caller's comparison or
// search for a field name fails as well.
template <class T>
std::string read_error(std::string_view text) {
  auto r = read_json_text<T>(text);
  EXPECT_FALSE(r.has_value()) << text;
  return r ? std::string() : r.error();
}

// Python's json module must read every file we write (no NaN, valid UTF-8, valid syntax).
void expect_python_reads(const fs::path& file) {
  // Python calls parse_constant for NaN, Infinity and -Infinity, and sys.exit with a text ends
  // with status 1; bad UTF-8 or syntax raises, which also gives a non-zero status. The path is put
  // between single quotes for the shell, so it must not contain one. python3 has to be on the
  // PATH.
  const std::string cmd = "python3 -c \"import json,sys; json.loads(open(sys.argv[1], encoding='utf-8', "
                          "errors='strict').read(), parse_constant=lambda c: sys.exit('constant ' + c))\" '" +
                          file.string() + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << file;
}

// Tests cut off the final brace and replace the fragments for has_original and play_count by their
// exact text, so keep both fragments and the brace as they are.
const char* kSongMinimal =
    R"({"id":"s1","name":"歌","artist":"A","folder_path":"/m","accompaniment_path":"/m/a.wav",)"
    R"("vocal_path":"/m/v.wav","has_original":false,"play_count":7})";

TEST(Song, ReadsRequiredKeysAndDefaults) {
  Song s = read_ok<Song>(kSongMinimal);
  EXPECT_EQ(s.id, "s1");
  EXPECT_EQ(s.name, "歌");
  EXPECT_EQ(s.play_count, 7u);
  // One negated chain: the check fails as soon as a single optional field holds a value.
  EXPECT_FALSE(s.original_path || s.harmony_path || s.lyric_path || s.duration || s.created_at || s.source ||
               s.cloud_track_id || s.parent_song_id || s.voice_model_id || s.folder_name);
  // Written back, every key is there, absent values as null, in declaration order.
  EXPECT_EQ(to_compact_json(to_json(s)),
            R"({"id":"s1","name":"歌","artist":"A","folder_path":"/m","accompaniment_path":"/m/a.wav",)"
            R"("vocal_path":"/m/v.wav","original_path":null,"harmony_path":null,"lyric_path":null,)"
            R"("has_original":false,"duration":null,"play_count":7,"created_at":null,"source":null,)"
            R"("cloud_track_id":null,"parent_song_id":null,"voice_model_id":null,"folder_name":null})");
}

TEST(Song, FieldRules) {
  // Drops the closing brace; with() then appends a comma, the extra members and a new brace.
  const std::string base = std::string(kSongMinimal).substr(0, std::string(kSongMinimal).size() - 1);
  auto with = [&](const std::string& extra) { return base + "," + extra + "}"; };
  // An integer is taken for the floating duration, and it is written back as 215.0, not 215.
  EXPECT_EQ(read_ok<Song>(with(R"("duration":215)")).duration, 215.0);
  EXPECT_EQ(to_compact_json(json_of(read_ok<Song>(with(R"("duration":215)")).duration)), "215.0");
  EXPECT_EQ(read_ok<Song>(with(R"("source":"rvc")")).source, SongSource::Rvc);
  EXPECT_EQ(read_ok<Song>(with(R"("source":{"rvc":null})")).source, SongSource::Rvc);
  EXPECT_EQ(read_ok<Song>(with(R"("source":null)")).source, std::nullopt);
  // The largest u64 has to come through unchanged; a detour through double would round it to
  // 18446744073709551616.
  EXPECT_EQ(read_ok<Song>(with(R"("cloud_track_id":18446744073709551615)")).cloud_track_id,
            std::numeric_limits<std::uint64_t>::max());
  // An unknown key is skipped with whatever it holds, so the result equals the song without it.
  EXPECT_EQ(read_ok<Song>(with(R"("unknown_key":{"deep":[1,2]})")), read_ok<Song>(kSongMinimal));
  EXPECT_EQ(read_error<Song>(with(R"("source":"Cloud")")),
            "field `source`: unknown variant `Cloud`, expected one of `local`, `cloud`, `rvc`");
  EXPECT_NE(read_error<Song>(with(R"("cloud_track_id":-3)")).find("cloud_track_id"), std::string::npos);
  // The text also lacks most required keys, yet the repeated key is what gets reported.
  EXPECT_EQ(read_error<Song>(R"({"id":"a","id":"b"})"), "duplicate field `id`");
  EXPECT_EQ(read_error<Song>("5"), "invalid type: integer `5`, expected struct Song");
  for (const char* bad : {R"("play_count":1.5)", R"("play_count":-1)", R"("play_count":null)"}) {
    std::string text = std::string(kSongMinimal);
    // 14 is the length of "play_count":7 with its quotes, so exactly that member is swapped for
    // the bad one.
    text.replace(text.find(R"("play_count":7)"), 14, bad);
    EXPECT_NE(read_error<Song>(text).find("play_count"), std::string::npos) << bad;
  }
  std::string no_original = kSongMinimal;
  // 21 counts the member and the comma after it, which leaves valid JSON behind.
  no_original.replace(no_original.find(R"("has_original":false,)"), 21, "");
  EXPECT_EQ(read_error<Song>(no_original), "missing field `has_original`");
  // Missing required keys are named in declaration order.
  EXPECT_EQ(read_error<Song>(R"({"play_count":1,"artist":"x"})"), "missing field `id`");
}

TEST(Song, PositionalForm) {
  // Twelve elements reach as far as play_count, the last position without a default. The nulls
  // stand for the three optional paths, and the six fields after play_count are left off.
  const char* twelve = R"(["i","n","a","/f","/f/a","/f/v",null,null,null,true,180,7])";
  Song s = read_ok<Song>(twelve);
  EXPECT_EQ(s.duration, 180.0);
  EXPECT_EQ(s.play_count, 7u);
  EXPECT_TRUE(s.has_original);
  EXPECT_FALSE(s.original_path || s.harmony_path || s.lyric_path || s.created_at || s.folder_name);
  // Without the twelfth element the read fails at position 11, although everything before it is
  // fine.
  EXPECT_EQ(read_error<Song>(R"(["i","n","a","/f","/f/a","/f/v",null,null,null,true,180])"),
            "invalid length 11, expected struct Song with 18 elements");
  // harmony_path has a declared default, original_path does not.
  EXPECT_EQ(read_error<Song>(R"(["i","n","a","/f","/f/a","/f/v"])"),
            "invalid length 6, expected struct Song with 18 elements");
  // All 18 positions are filled, in the same order as the keys are written. Writing this song as
  // an object and reading it again must give an equal record, which ties the two forms together.
  Song full = read_ok<Song>(
      R"(["i","n","a","/f","/f/a","/f/v","/o","/h","/l",false,1.5,3,4,"cloud",5,"p","v","fn"])");
  EXPECT_EQ(full.source, SongSource::Cloud);
  EXPECT_EQ(full.folder_name, "fn");
  EXPECT_EQ(read_ok<Song>(to_compact_json(to_json(full))), full);
  // null in the place of source reads as no source, and is written back as null.
  Song no_source = read_ok<Song>(R"(["i","n","a","/f","/f/a","/f/v",null,null,null,false,null,3,null,null])");
  EXPECT_EQ(no_source.source, std::nullopt);
  EXPECT_NE(to_compact_json(to_json(no_source)).find(R"("source":null)"), std::string::npos);
  EXPECT_EQ(read_error<Song>(R"(["i","n","a","/f","/f/a","/f/v","/o","/h","/l",false,1.5,3,4,"cloud",5,"p","v","fn",1])"),
            "invalid length 19, expected fewer elements in array");
}

// Both ends are checked instead of the whole text: the queue's own keys surround the song, and the
// song is written in full down to its last null key.
TEST(QueueItem, WrittenCompactWithTheWholeSong) {
  QueueItem item{"queue-s1-0", read_ok<Song>(kSongMinimal), 0};
  const std::string text = to_compact_json(to_json(item));
  EXPECT_TRUE(text.starts_with(R"({"queue_id":"queue-s1-0","song":{"id":"s1",)")) << text;
  EXPECT_TRUE(text.ends_with(R"("folder_name":null},"created_at":0})")) << text;
}

// Comparing bytes catches a changed default, key order, indentation or float text. The second
// check reads the same file back, so the defaults also survive a round trip.
TEST(AppConfig, DefaultIsTheGoldenFileByteForByte) {
  EXPECT_EQ(to_pretty_json(to_json(default_app_config())), testenv::read_all(kGolden / "default_config.json"));
  EXPECT_EQ(read_ok<AppConfig>(testenv::read_all(kGolden / "default_config.json")), default_app_config());
  EXPECT_EQ(default_theme_id(), "moravel");
  EXPECT_EQ(default_ui_skin(), "player");
}

// The devices and volumes maps name one track and muted names none, so the text also shows that
// maps may be partial. Tests replace fragments of it by their exact spelling.
const char* kConfigRequired =
    R"({"library_path":"/lib","auto_scan":false,"devices":{"vocal":null},"volumes":{"vocal":0.5},)"
    R"("muted":{},"window_width":800,"window_height":600})";

TEST(AppConfig, RequiredKeysDefaultsAndMaps) {
  AppConfig c = read_ok<AppConfig>(kConfigRequired);
  EXPECT_EQ(c.cache_path, "");
  EXPECT_EQ(c.recording_device, std::nullopt);
  EXPECT_EQ(c.theme_id, "moravel");
  EXPECT_EQ(c.ui_skin, "player");
  EXPECT_FALSE(c.ui_skin_picked);
  EXPECT_EQ(c.vocal_output_target, TrackOutputTarget::Rack);
  // The map holds just the entry from the text; the default volumes of the other tracks are not
  // filled in.
  EXPECT_EQ(c.volumes.size(), 1u);
  EXPECT_EQ(*c.volumes.get(TrackName::Vocal), 0.5f);
  EXPECT_TRUE(c.muted.empty());
  EXPECT_EQ(to_compact_json(json_of(c.muted)), "{}");

  const std::string req = kConfigRequired;
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string t = req;
    // rfind matters for "}": the first one closes the devices map, and only the last one ends the
    // record. A fragment that is not there makes std::string::replace throw, so a stale edit
    // cannot pass unnoticed.
    t.replace(t.rfind(from), from.size(), to);
    return t;
  };
  EXPECT_EQ(read_error<AppConfig>(replace(R"("library_path":"/lib",)", "")), "missing field `library_path`");
  // Two required keys are removed, auto_scan and then muted, whose member is 11 characters with
  // its comma. The inner call builds the same shortened text again just to find the position. The
  // key declared first is the one named.
  EXPECT_EQ(read_error<AppConfig>(replace(R"("auto_scan":false,)", "").replace(
                replace(R"("auto_scan":false,)", "").find(R"("muted":{},)"), 11, "")),
            "missing field `auto_scan`");
  // A default covers an absent key, not a null one: theme_id refuses null, while the optional
  // recording_device takes it as no device.
  EXPECT_NE(read_error<AppConfig>(replace("}", R"(,"theme_id":null})")).find("theme_id"), std::string::npos);
  EXPECT_EQ(read_ok<AppConfig>(replace("}", R"(,"recording_device":null})")).recording_device, std::nullopt);
  EXPECT_EQ(read_error<AppConfig>(replace(R"("devices":{"vocal":null})", R"("devices":{"bass":1})")),
            "field `devices`: unknown variant `bass`, expected one of `accompaniment`, `vocal`, `original`");
  // 1000.0 is refused for being a float although it is whole, and 4294967296 is one above the
  // largest u32.
  EXPECT_NE(read_error<AppConfig>(replace("800", "1000.0")).find("window_width"), std::string::npos);
  EXPECT_NE(read_error<AppConfig>(replace("800", "4294967296")).find("window_width"), std::string::npos);
  EXPECT_EQ(read_error<AppConfig>(replace("}", R"(,"ui_skin":"a","ui_skin":"b"})")), "duplicate field `ui_skin`");
  AppConfig targets = read_ok<AppConfig>(replace("}", R"(,"vocal_output_target":"both"})"));
  EXPECT_EQ(targets.vocal_output_target, TrackOutputTarget::Both);
}

TEST(AppConfig, MapEntryOrderDoesNotMatter) {
  const char* one =
      R"({"library_path":"","auto_scan":true,"devices":{"accompaniment":null,"vocal":2,"original":null},)"
      R"("volumes":{"accompaniment":0.72,"vocal":0.66,"original":0.58},)"
      R"("muted":{"accompaniment":false,"vocal":false,"original":true},"window_width":1000,"window_height":675})";
  const char* other =
      R"({"window_height":675,"muted":{"original":true,"vocal":false,"accompaniment":false},)"
      R"("volumes":{"original":0.58,"vocal":0.66,"accompaniment":0.72},"library_path":"",)"
      R"("devices":{"original":null,"vocal":2,"accompaniment":null},"auto_scan":true,"window_width":1000})";
  // Equality must ignore the order of entries inside the maps as well as the order of the record's
  // keys, so a file rearranged by another program still compares equal.
  EXPECT_EQ(read_ok<AppConfig>(one), read_ok<AppConfig>(other));
  EXPECT_EQ(*read_ok<AppConfig>(one).devices.get(TrackName::Vocal), 2u);
}

// A key given twice in a stored file fails the read only when the record declares it: the last
// map entry wins, and an undeclared key is skipped whatever it holds.
TEST(AppConfig, RepeatedKeysInTheFile) {
  const std::string req = kConfigRequired;
  // Adds members before the final brace, so "muted" and "window_width" appear a second time in the
  // text, while "plugin" is a key the record does not declare.
  auto with = [&](const std::string& extra) { return req.substr(0, req.size() - 1) + "," + extra + "}"; };
  struct Case {
    std::string text;
    const char* error;  // nullptr: reads
  } cases[] = {
      {with(R"("plugin":{"x":1,"x":2})"), nullptr},
      {with(R"("plugin":1,"plugin":[{"y":1,"y":1}])"), nullptr},
      {with(R"("muted":{"vocal":true,"vocal":false})"), "duplicate field `muted`"},
      {R"({"library_path":"/lib","auto_scan":false,"devices":{"vocal":null},"volumes":{"vocal":0.5,"vocal":0.25},)"
       R"("muted":{},"window_width":800,"window_height":600})",
       nullptr},
      {with(R"("window_width":1)"), "duplicate field `window_width`"},
  };
  for (const auto& c : cases) {
    if (c.error == nullptr) {
      const AppConfig config = read_ok<AppConfig>(c.text);
      // The width comes after the repeated parts in one row and before them in the others, so it
      // shows that reading went on past them.
      EXPECT_EQ(config.window_width, 800u) << c.text;
    } else {
      EXPECT_EQ(read_error<AppConfig>(c.text), c.error);
    }
  }
  // Index 3 is the row that gives the vocal volume twice, 0.5 and then 0.25. A row added above it
  // shifts this index.
  EXPECT_EQ(*read_ok<AppConfig>(cases[3].text).volumes.get(TrackName::Vocal), 0.25f);
  // Inside a list of records too, and in a field that holds any JSON value.
  const std::string song = kSongMinimal;
  const std::string list = "[" + song.substr(0, song.size() - 1) + R"(,"extra":{"k":1,"k":2}}])";
  EXPECT_EQ(read_ok<std::vector<Song>>(list).size(), 1u);
  // The path leads to the list element, and the message itself names the repeated key.
  EXPECT_EQ(read_error<std::vector<Song>>("[" + song.substr(0, song.size() - 1) + R"(,"play_count":8}])"),
            "field `[0]`: duplicate field `play_count`");
  // The body is kept as free JSON, where repeated keys collapse at every depth: "a" keeps its
  // first place with the value 3, and the inner "c" becomes 2.
  const auto request = read_ok<CloudApiProxyRequest>(R"({"method":"GET","path":"/","body":{"a":1,"b":[{"c":1,"c":2}],"a":3}})");
  ASSERT_TRUE(request.body.has_value());
  EXPECT_EQ(to_compact_json(*request.body), R"({"a":3,"b":[{"c":2}]})");
}

TEST(AppConfig, PositionalForm) {
  // Nine elements end at window_height, the last position without a default; the theme, the skin
  // and the output targets after it are defaulted.
  AppConfig nine = read_ok<AppConfig>(R"(["/lib","",true,null,{},{},{},1,2])");
  EXPECT_EQ(nine.window_height, 2u);
  EXPECT_EQ(nine.theme_id, "moravel");
  EXPECT_EQ(nine.original_output_target, TrackOutputTarget::Rack);
  // The number is the position where reading stopped, not the size of the array: the one element
  // given is followed by cache_path, which has a default, and then by auto_scan at position 2,
  // which has none.
  EXPECT_EQ(read_error<AppConfig>(R"(["/lib"])"), "invalid length 2, expected struct AppConfig with 15 elements");
  EXPECT_EQ(read_error<AppConfig>(R"(["/lib","",true,null,{},{},{},1])"),
            "invalid length 8, expected struct AppConfig with 15 elements");
  AppConfig d = default_app_config();
  // All 15 positions spelled out with the default values must give the same record as
  // default_app_config, so this literal has to change together with any default.
  EXPECT_EQ(read_ok<AppConfig>(
                R"(["","",true,null,{"accompaniment":null,"vocal":null,"original":null},)"
                R"({"accompaniment":0.72,"vocal":0.66,"original":0.58},)"
                R"({"accompaniment":false,"vocal":false,"original":true},1000,675,"moravel","player",false,)"
                R"("rack","rack","rack"])"),
            d);
}

TEST(Requests, ToastAndCloud) {
  // sound is false when left out, in the object and in the array alike, but a given value must be
  // a real boolean: null and 1 are both refused.
  auto toast = read_ok<SystemToastRequest>(R"({"title":"t","body":"b","notificationId":"n","kind":"k","action":"a"})");
  EXPECT_FALSE(toast.sound);
  EXPECT_TRUE(read_ok<SystemToastRequest>(R"(["t","b","n","k","a",true])").sound);
  EXPECT_FALSE(read_ok<SystemToastRequest>(R"(["t","b","n","k","a"])").sound);
  // Four elements stop at position 4, the action, which has no default.
  EXPECT_NE(read_error<SystemToastRequest>(R"(["t","b","n","k"])").find("invalid length 4"), std::string::npos);
  EXPECT_NE(read_error<SystemToastRequest>(R"({"title":"t","body":"b","notificationId":"n","kind":"k","action":"a","sound":null})")
                .find("sound"),
            std::string::npos);
  EXPECT_NE(read_error<SystemToastRequest>(R"({"title":"t","body":"b","notificationId":"n","kind":"k","action":"a","sound":1})")
                .find("sound"),
            std::string::npos);

  // A null body means that there is no body.
  auto proxy = read_ok<CloudApiProxyRequest>(R"({"method":"GET","path":"/p","body":null})");
  EXPECT_EQ(proxy.body, std::nullopt);
  // Values that look empty are still bodies: 0, an empty string, an empty array and an empty
  // object are kept and written back unchanged.
  for (const char* body : {"0", R"("")", "[]", "{}"}) {
    auto r = read_ok<CloudApiProxyRequest>(std::string(R"({"method":"POST","path":"/p","body":)") + body + "}");
    ASSERT_TRUE(r.body.has_value()) << body;
    EXPECT_EQ(to_compact_json(*r.body), body);
  }
  EXPECT_EQ(read_ok<CloudApiProxyRequest>(R"(["GET","/p"])").access_token, std::nullopt);

  auto multipart = read_ok<CloudApiMultipartRequest>(R"({"method":"POST","path":"/u"})");
  EXPECT_TRUE(multipart.fields.empty() && multipart.files.empty() && !multipart.access_token);
  // The two forms may be mixed in one list: the first file is an object with just its path, the
  // second an array whose third element is the file name.
  auto files = read_ok<CloudApiMultipartRequest>(
      R"({"method":"POST","path":"/u","fields":{"k":"v"},"files":[{"path":"/a.png"},["/b.png","f","n"]]})");
  ASSERT_EQ(files.files.size(), 2u);
  EXPECT_EQ(files.files[1].file_name, "n");
  EXPECT_EQ(files.fields.at("k"), "v");
  // Form fields take strings only, and the path in the error leads to the entry, not just to the
  // map.
  EXPECT_NE(read_error<CloudApiMultipartRequest>(R"({"method":"POST","path":"/u","fields":{"k":1}})").find("fields.k"),
            std::string::npos);
  EXPECT_NE(read_error<CloudApiMultipartRequest>(R"({"method":"POST","path":"/u","files":[5]})")
                .find("expected struct CloudApiMultipartFile"),
            std::string::npos);

  // The smallest file description these tests use; a size of 0 is valid. It is inserted for both
  // the accompaniment and the vocal below.
  const char* file = R"({"fileName":"a.wav","sizeBytes":0})";
  auto track = read_ok<CloudTrackImport>(std::string(R"({"id":7,"title":"t","artist":"a","folderName":"f","tracks":{"accompaniment":)") +
                                         file + R"(,"vocal":)" + file + R"(,"harmony":null}})");
  EXPECT_EQ(track.id, 7u);
  EXPECT_FALSE(track.tracks.harmony || track.tracks.lyrics || track.lyrics_text);
  EXPECT_EQ(read_error<CloudTrackFiles>(std::string(R"({"accompaniment":)") + file + "}"), "missing field `vocal`");
  // The third element has no positional default and must be given at least as null, while the
  // fourth may be left off. That is why the two-element array below stops at position 2.
  auto three = read_ok<CloudTrackFile>(R"(["a.wav",3,null])");
  EXPECT_FALSE(three.mime_type || three.url);
  EXPECT_NE(read_error<CloudTrackFile>(R"(["a.wav",3])").find("invalid length 2"), std::string::npos);
  // A size must be a whole, non-negative integer: 1.0 and the string "3" are refused as well as
  // 1.5 and -1.
  for (const char* size : {"1.5", "1.0", "-1", R"("3")"}) {
    EXPECT_NE(read_error<CloudTrackFile>(std::string(R"({"fileName":"a","sizeBytes":)") + size + "}").find("sizeBytes"),
              std::string::npos)
        << size;
  }
  EXPECT_NE(read_error<CloudTrackImport>(R"({"id":"7"})").find("field `id`"), std::string::npos);
  // Keys are matched with their case, so FileName counts as an unknown key and is skipped, and the
  // required one is reported missing.
  EXPECT_EQ(read_error<CloudTrackFile>(R"({"FileName":"a","sizeBytes":1})"), "missing field `fileName`");
}

TEST(Requests, VoiceConversion) {
  auto job = read_ok<RvcJobRequest>(R"({"songId":"s","voiceModelId":"v"})");
  // Only the two ids come from the text; the other nine values are the declared defaults, listed
  // in declaration order.
  EXPECT_EQ(job, (RvcJobRequest{"s", "v", "cuda:0", 0, "rmvpe", 0.75f, 3, 0, 1.0f, 0.33f, ""}));
  // The positions after the two ids are all defaulted, so the short array gives the same job as
  // the object.
  EXPECT_EQ(read_ok<RvcJobRequest>(R"(["s","v"])"), job);
  // Positions are filled from the left, so a job can set the device and the transpose and leave
  // the rest to the defaults. A negative transpose is valid.
  auto four = read_ok<RvcJobRequest>(R"(["s","v","cpu",-8])");
  EXPECT_EQ(four.device, "cpu");
  EXPECT_EQ(four.transpose, -8);
  EXPECT_EQ(four.f0_method, "rmvpe");
  EXPECT_EQ(read_error<RvcJobRequest>(R"({"songId":"s"})"), "missing field `voiceModelId`");
  // As with the configuration, null does not stand for the default.
  EXPECT_NE(read_error<RvcJobRequest>(R"({"songId":"s","voiceModelId":"v","device":null})").find("device"),
            std::string::npos);
  EXPECT_NE(read_error<RvcJobRequest>(R"({"songId":"s","voiceModelId":"v","transpose":2.5})").find("transpose"),
            std::string::npos);
  EXPECT_NE(read_error<RvcJobRequest>(R"({"songId":"s","voiceModelId":"v","filterRadius":3000000000})").find("filterRadius"),
            std::string::npos);
  EXPECT_EQ(read_ok<RvcJobRequest>(R"({"songId":"s","voiceModelId":"v","indexRate":1})").index_rate, 1.0f);
  EXPECT_EQ(read_ok<RvcJobRequest>(R"({"songId":"s","voiceModelId":"v","voiceModelName":"夜路"})").voice_model_name, "夜路");
  EXPECT_NE(read_error<RvcJobRequest>(R"({"songId":"s","voiceModelId":"v","protect":"x"})").find("protect"),
            std::string::npos);
  // These requests use camelCase keys; the snake_case spellings are skipped as unknown, and the
  // first required key is then missing.
  EXPECT_EQ(read_error<RvcJobRequest>(R"({"song_id":"s","voice_model_id":"v"})"), "missing field `songId`");

  // accessToken must be present, but its content is not judged here: an empty string is read as
  // given.
  EXPECT_EQ(read_ok<RvcCommitJobRequest>(R"({"jobId":"j","generationId":"g","accessToken":""})").access_token, "");
  EXPECT_EQ(read_error<RvcCommitJobRequest>(R"({"jobId":"j","generationId":"g"})"), "missing field `accessToken`");
  // what a pending import keeps of a local result: optional, absent in a plain commit
  const auto plain = read_ok<RvcCommitJobRequest>(R"({"jobId":"j","generationId":"g","accessToken":"t"})");
  EXPECT_EQ(plain.output_audio_path, "");
  EXPECT_EQ(plain.output_harmony_path, std::nullopt);
  // The null harmony path reads the same as an absent one, while the other extra fields keep their
  // given values.
  const auto kept = read_ok<RvcCommitJobRequest>(
      R"({"jobId":"j","generationId":"g","accessToken":"t","sourceSongId":"s","voiceModelId":"v","voiceModelName":"n",)"
      R"("outputAudioPath":"/c/o.wav","outputHarmonyPath":null})");
  EXPECT_EQ(kept.source_song_id, "s");
  EXPECT_EQ(kept.output_audio_path, "/c/o.wav");
  EXPECT_EQ(kept.output_harmony_path, std::nullopt);

  const char* out = R"({"fileName":"o.wav","sizeBytes":1,"mimeType":"audio/wav","url":"https://x/o.wav"})";
  // Left without its closing brace on purpose: each use below either closes it or adds another
  // member first.
  const std::string remote = std::string(R"({"generationId":"g","sourceSongId":"s","voiceModelId":"v","voiceModelName":"n","outputFile":)") + out;
  EXPECT_EQ(read_ok<RemoteRvcImportRequest>(remote + "}").access_token, std::nullopt);
  EXPECT_EQ(read_ok<RemoteRvcImportRequest>(remote + R"(,"accessToken":null})").access_token, std::nullopt);
  // Five elements without an access token read the same as an object without that key or with it
  // set to null.
  EXPECT_EQ(read_ok<RemoteRvcImportRequest>(std::string(R"(["g","s","v","n",)") + out + "]").access_token, std::nullopt);
  EXPECT_NE(read_error<RemoteRvcImportRequest>(
                R"({"generationId":"g","sourceSongId":"s","voiceModelId":"v","voiceModelName":"n","outputFile":null})")
                .find("outputFile"),
            std::string::npos);

  const char* model = R"({"fileName":"m.pth","sizeBytes":0,"url":"u"})";
  // The index may be left out and stays empty, while the model next to it is required and refuses
  // null.
  auto vm = read_ok<VoiceModelDownloadRequest>(std::string(R"({"fingerprint":"f","name":"n","model":)") + model + "}");
  EXPECT_EQ(vm.index, std::nullopt);
  EXPECT_EQ(vm.model.size_bytes, 0u);
  EXPECT_NE(read_error<VoiceModelDownloadRequest>(R"({"fingerprint":"f","name":"n","model":null})").find("model"),
            std::string::npos);
}

TEST(RvcRecords, JobStatusReadAndWritten) {
  // queuePos is an unknown key: it is skipped on reading and does not come back on writing,
  // whereas the optional fields that were absent are written as null.
  auto s = parse_rvc_job_status(R"({"jobId":"j","status":"running","progress":12,"message":"m","queuePos":3})");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(serialize_rvc_job_status(*s),
            R"({"jobId":"j","status":"running","progress":12,"message":"m","outputAudioPath":null,)"
            R"("outputHarmonyPath":null,"errorMessage":null,"song":null})");
  // status is kept as free text, so a word the program does not know still reads.
  EXPECT_EQ(parse_rvc_job_status(R"({"jobId":"j","status":"weird","progress":100,"message":""})")->status, "weird");
  for (const char* bad :
       {R"({"jobId":"j","status":"s","progress":12.5,"message":""})", R"({"jobId":"j","status":"s","progress":256,"message":""})",
        R"({"jobId":"j","status":"s","progress":-1,"message":""})", R"({"jobId":"j","status":"s","progress":1,"message":null})",
        R"({"jobId":"j","status":"s","progress":1})", R"({"job_id":"j","status":"s","progress":1,"message":""})",
        R"({"jobId":"j","status":"s","progress":1,"message":""} {})", "", "  "}) {
    // Among the texts that must fail: 256 does not fit the progress type, song_id-style spelling
    // is not accepted for jobId, and a second document after the first, an empty text and a blank
    // one are all errors.
    EXPECT_FALSE(parse_rvc_job_status(bad).has_value()) << bad;
  }
  // The nested song keeps its own snake_case keys inside the camelCase status.
  auto with_song = parse_rvc_job_status(std::string(R"({"jobId":"j","status":"succeeded","progress":100,"message":"","song":)") +
                                        kSongMinimal + "}");
  ASSERT_TRUE(with_song.has_value());
  EXPECT_EQ(with_song->song->id, "s1");
  // A song that cannot be read fails the whole status; it is not dropped to null.
  EXPECT_FALSE(parse_rvc_job_status(R"({"jobId":"j","status":"s","progress":1,"message":"","song":{"id":1}})").has_value());
  // Four elements stop at position 4, since the optional field there has no positional default.
  EXPECT_NE(parse_rvc_job_status(R"(["j","s",1,"m"])").error().find("invalid length 4"), std::string::npos);
}

TEST(RvcRecords, ServiceAndManifest) {
  // White space around the document is fine, but any other output after it, such as a warning
  // line, makes the probe fail.
  auto probe = parse_python_probe("  {\"executable\":\"/usr/bin/python3\",\"version\":\"3.11.2\",\"missing\":[]}\n");
  ASSERT_TRUE(probe.has_value());
  EXPECT_TRUE(probe->missing.empty());
  EXPECT_FALSE(parse_python_probe("{\"executable\":\"p\",\"version\":\"3\",\"missing\":[]}\nWARNING: x").has_value());
  // The list has to be present even when nothing is missing: an empty array is valid, an absent
  // key or null is not.
  EXPECT_EQ(parse_python_probe(R"({"executable":"p","version":"3"})").error(), "missing field `missing`");
  EXPECT_NE(parse_python_probe(R"({"executable":"p","version":"3","missing":null})").error().find("invalid type: null"),
            std::string::npos);

  auto health = read_ok<HealthResponse>(R"({"ok":true,"cudaAvailable":false})");
  EXPECT_FALSE(health.runtime_version || health.device);
  EXPECT_EQ(read_error<HealthResponse>(R"({"ok":true})"), "missing field `cudaAvailable`");
  EXPECT_NE(read_error<HealthResponse>(R"({"ok":"true","cudaAvailable":false})").find("field `ok`"), std::string::npos);
  // The two optional values in the middle have to be held open with null, because a required one
  // follows them. One element alone therefore stops at position 1.
  EXPECT_TRUE(read_ok<HealthResponse>(R"([true,null,null,false])").ok);
  EXPECT_NE(read_error<HealthResponse>(R"([true])").find("invalid length 1"), std::string::npos);

  // An absent base URL and a null one both give the default manifest, but the items list is
  // required even if it is empty.
  EXPECT_EQ(read_ok<PretrainedAssetManifest>(R"({"items":[]})"), PretrainedAssetManifest{});
  EXPECT_EQ(read_ok<PretrainedAssetManifest>(R"({"baseUrl":null,"items":[]})"), PretrainedAssetManifest{});
  EXPECT_EQ(read_error<PretrainedAssetManifest>(R"({"baseUrl":"u"})"), "missing field `items`");
  EXPECT_NE(read_error<PretrainedAssetManifest>(R"(["u"])").find("invalid length 1"), std::string::npos);
  auto item = read_ok<PretrainedAssetItem>(R"({"fileName":"rmvpe.pt","sha256":"AB"})");
  EXPECT_FALSE(item.target_path || item.size_bytes || item.url);
  // The last three fields are defaulted by position too, so two elements give the same item as the
  // object.
  EXPECT_EQ(read_ok<PretrainedAssetItem>(R"(["rmvpe.pt","AB"])"), item);
  EXPECT_NE(read_error<PretrainedAssetItem>(R"(["rmvpe.pt"])").find("invalid length 1"), std::string::npos);
  // A known size of 0 stays distinct from an unknown size, which is null or absent.
  EXPECT_EQ(read_ok<PretrainedAssetItem>(R"({"fileName":"a","sha256":"b","sizeBytes":0})").size_bytes, 0u);
  EXPECT_EQ(read_ok<PretrainedAssetItem>(R"({"fileName":"a","sha256":"b","sizeBytes":null})").size_bytes, std::nullopt);
  for (const char* size : {"1.5", "-1"}) {
    EXPECT_FALSE(read_json_text<PretrainedAssetItem>(std::string(R"({"fileName":"a","sha256":"b","sizeBytes":)") + size + "}"));
  }
  EXPECT_EQ(read_error<PretrainedAssetItem>(R"({"file_name":"a","sha256":"b"})"), "missing field `fileName`");
  EXPECT_NE(read_error<PretrainedAssetManifest>(R"({"items":[{"fileName":"a"}]})").find("sha256"), std::string::npos);
}

TEST(RvcRecords, Replies) {
  // Values that are absent are written as null instead of being left out, so a reply has the same
  // keys in either state.
  EXPECT_EQ(to_compact_json(to_json(SidecarCapabilities{})),
            R"({"running":false,"port":null,"runtimeVersion":null,"device":null,"cudaAvailable":false})");
  // 65535 is the highest port number and must be written as a plain integer.
  EXPECT_EQ(to_compact_json(to_json(SidecarCapabilities{true, 65535, "1.0", "cuda:0", true})),
            R"({"running":true,"port":65535,"runtimeVersion":"1.0","device":"cuda:0","cudaAvailable":true})");
  // Fields not set here show their defaults: the status is "idle", the directory is an empty
  // string and the missing list an empty array, while the variant, being optional, is null.
  RuntimeDownloadStatus d;
  d.progress = 100;
  d.message = "本地转换环境已就绪";
  EXPECT_EQ(to_compact_json(to_json(d)),
            R"({"status":"idle","progress":100,"message":"本地转换环境已就绪","runtimeDir":"","remoteReady":false,)"
            R"("missingRemote":[],"localReady":false,"selectedVariant":null})");
  // Each backslash of the path is written as two, and an absent index path is null.
  EXPECT_EQ(to_compact_json(to_json(VoiceModelEntry{"a", "a", "C:\\w\\a.pth", std::nullopt, "f"})),
            R"({"id":"a","name":"a","modelPath":"C:\\w\\a.pth","indexPath":null,"fingerprint":"f"})");
  EXPECT_EQ(to_compact_json(json_of(std::vector<VoiceModelEntry>{})), "[]");
  RvcInstallState install{"/r", "/s.py", true, true, 2, "auto", "本地转换环境可用"};
  EXPECT_EQ(to_compact_json(to_json(install)),
            R"({"runtimeDir":"/r","sidecarScript":"/s.py","installed":true,"hasPython":true,"voiceModelCount":2,)"
            R"("mode":"auto","message":"本地转换环境可用"})");
  // The line break in the log content is written as an escape, so the compact reply stays on one
  // line.
  RuntimeLogs logs{"/l", "/l/client.log", "/l/sidecar.log", "/v.log", "/a.log", "x\ny"};
  EXPECT_EQ(to_compact_json(to_json(logs)),
            R"({"logsDir":"/l","clientLogPath":"/l/client.log","sidecarLogPath":"/l/sidecar.log",)"
            R"("vocalVstLogPath":"/v.log","accompVstLogPath":"/a.log","content":"x\ny"})");
}

TEST(Replies, PlayerAndDevices) {
  PlayerStatus status;
  // Only the vocal track is set, and the reply lists just that one. Its volume is written as 0.66,
  // the short float form, and the whole seconds beside it as 0.0.
  status.tracks.set(TrackName::Vocal, TrackState{TrackName::Vocal, true, false, 0.66f, 1});
  EXPECT_EQ(to_compact_json(to_json(status)),
            R"({"is_playing":false,"current_time":0.0,"duration":0.0,"current_song":null,)"
            R"("tracks":{"vocal":{"name":"vocal","is_loaded":true,"is_muted":false,"volume":0.66,"device":1}}})");
  // NaN cannot be written as a JSON number, so the volume becomes null and the reply remains
  // readable.
  TrackState nan_volume{TrackName::Original, false, true, std::nanf(""), std::nullopt};
  EXPECT_EQ(to_compact_json(to_json(nan_volume)),
            R"({"name":"original","is_loaded":false,"is_muted":true,"volume":null,"device":null})");
  EXPECT_EQ(to_compact_json(to_json(AudioDeviceInfo{0, "输出设备 1", 2, 48000, true})),
            R"({"device_id":0,"name":"输出设备 1","channels":2,"sample_rate":48000,"is_default":true})");
  // The integer 3 initialises a floating duration, hence 3.0 in the text.
  EXPECT_EQ(to_compact_json(to_json(TrackWaveform{{0.5f, 0.1f, 1.0f}, 3, 1.25})),
            R"({"samples":[0.5,0.1,1.0],"duration":3.0,"position":1.25})");
  LyricLine line{1.5, 2, "你好", {LyricWord{"你", 1.5, 1.75}}};
  EXPECT_EQ(to_compact_json(json_of(std::vector<LyricLine>{line})),
            R"([{"time":1.5,"end_time":2.0,"text":"你好","words":[{"text":"你","start_time":1.5,"end_time":1.75}]}])");
  EXPECT_EQ(to_compact_json(json_of(std::vector<LyricLine>{})), "[]");
  EXPECT_EQ(to_compact_json(to_json(ToastActivation{"n", "k", "a"})), R"({"notificationId":"n","kind":"k","action":"a"})");
}

TEST(Replies, CloudResponseBody) {
  // Text that is not JSON is wrapped in an object with the HTTP status as code, the text as
  // message and null data, so the caller gets an object for this reply as well.
  EXPECT_EQ(to_compact_json(to_json(CloudApiResponse{502, cloud_response_body(502, "Bad Gateway")})),
            R"({"status":502,"body":{"code":502,"message":"Bad Gateway","data":null}})");
  // A JSON body is passed on as it is: its keys in the server's order, the last of a repeated key.
  EXPECT_EQ(to_compact_json(to_json(CloudApiResponse{
                200, cloud_response_body(200, R"({"message":"ok","code":0,"data":{"z":1,"a":2,"z":3}})")})),
            R"({"status":200,"body":{"message":"ok","code":0,"data":{"z":3,"a":2}}})");
  // A body nested past the limit is "not JSON", never a crash.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // The parser refuses the 100000 levels, so the text takes the same way as any body that is not
  // JSON: the whole of it, 200000 characters, becomes the message.
  const Json body = cloud_response_body(200, deep);
  EXPECT_EQ(body["code"], 200);
  EXPECT_EQ(body["message"].get<std::string>().size(), deep.size());
}

TEST(Replies, RackStatus) {
  VocalRackStatus s;
  s.install_path = "/home/u/.vst3";
  s.message = "未安装";
  // Each pass sets just the kind and the two names; everything else in the expected text comes
  // from the defaults of the track status.
  for (auto [kind, display, bundle] : {std::tuple{RingKind::vocal, "Moravel人声", "MoravelVocal.vst3"},
                                       std::tuple{RingKind::accompaniment, "Moravel伴奏", "MoravelAccomp.vst3"}}) {
    VocalRackTrackStatus t;
    t.track = kind;
    t.display_name = display;
    t.bundle_name = bundle;
    s.tracks.push_back(t);
  }
  const std::string text = to_compact_json(to_json(s));
  // Beginning and end are compared instead of the full text. The start fixes the order of the
  // outer keys, and the end shows that the track list is the last of them.
  EXPECT_TRUE(text.starts_with(R"({"installed":false,"allInstalled":false,"installPath":"/home/u/.vst3",)"
                               R"("bundledPluginPresent":false,"bundledPluginPath":null,"updateRequired":false,)"
                               R"("connected":false,"producerAlive":false,"playing":false,"sampleRate":0,"channels":2,)"
                               R"("message":"未安装","tracks":[{"track":"vocal","displayName":"Moravel人声",)"))
      << text;
  EXPECT_NE(text.find(R"("track":"accompaniment")"), std::string::npos);
  EXPECT_TRUE(text.ends_with(R"("producerAlive":false,"playing":false,"sampleRate":0,"channels":2}]})")) << text;
}

TEST(GoldenFiles, MyPlaylistReadsAndWritesBackUnchanged) {
  const std::string text = testenv::read_all(kGolden / "my_playlist.json");
  auto songs = read_json_text<std::vector<Song>>(text);
  ASSERT_TRUE(songs.has_value()) << songs.error();
  ASSERT_EQ(songs->size(), 3u);
  // The file's second song carries the largest u64 as its cloud id, so the comparison below would
  // show a loss of precision.
  EXPECT_EQ((*songs)[1].cloud_track_id, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ((*songs)[1].duration, 215.0);
  // Byte equality means that key order, null fields, number texts and indentation all survive
  // reading and writing.
  EXPECT_EQ(to_pretty_json(json_of(*songs)), text);
  // Compact and pretty differ only in white space.
  EXPECT_EQ(to_compact_json(*parse_json(to_pretty_json(json_of(*songs)))), to_compact_json(json_of(*songs)));
  EXPECT_EQ(to_pretty_json(json_of(std::vector<Song>{})), "[]");
}

TEST(GoldenFiles, PythonReadsEveryWrittenFile) {
  testenv::TempEnv env;
  auto songs = *read_json_text<std::vector<Song>>(testenv::read_all(kGolden / "my_playlist.json"));
  // Values chosen to break a careless writer: an invalid UTF-8 byte and a control character here,
  // NaN as the duration, a very small float as a volume, and backslashes and quotes in the library
  // path.
  songs[0].name = std::string("bad \xFF utf8 \x01 ctl");
  songs[0].duration = std::numeric_limits<double>::quiet_NaN();
  AppConfig config = default_app_config();
  config.volumes.set(TrackName::Vocal, 1e-7f);
  config.library_path = "C:\\音乐\\\"q\"";
  const std::pair<const char*, std::string> files[] = {
      {"my_playlist.json", to_pretty_json(json_of(songs))},
      {"config.json", to_pretty_json(to_json(config))},
      {"reply.json", to_compact_json(json_of(songs))},
  };
  // Each text is written under the temporary root and read there by Python. The list holds the
  // indented and the compact form, because both leave the program.
  for (const auto& [name, bytes] : files) {
    testenv::write_all(env.root() / name, bytes);
    expect_python_reads(env.root() / name);
  }
  // The configuration must come back equal, so 1e-7f and the escaped path lose nothing. The songs
  // could not: the invalid byte becomes U+FFFD and NaN becomes null.
  EXPECT_EQ(read_ok<AppConfig>(files[1].second), config);
}

}  // namespace
