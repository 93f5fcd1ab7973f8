// What the program reads by name, when something else than a regular file is there: a FIFO that
// nobody writes, a link to /dev/zero, a folder. Every reader answers at once, with its error or
// its default, and no reader takes more than its kind's bound.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../support/special_files.hpp"
#include "../support/temp_env.hpp"
#include "core/file_io.hpp"
#include "library/lyrics.hpp"
#include "platform/audio/decoder.hpp"
#include "platform/paths.hpp"
#include "playlist/my_playlist.hpp"
#include "playlist/probe.hpp"

using namespace moravel;
namespace fs = std::filesystem;

namespace {

// One kind of entry that is not a regular file. make creates it at the given path, whose parent
// folder must exist already.
struct Entry {
  const char* label;
  std::function<void(const fs::path&)> make;
  const char* error;  // what read_file and the lyrics say
};

// The FIFO and the device get the program's own message, while the folder gives the system's text
// for EISDIR, number 21.
const Entry kEntries[] = {
    {"FIFO without a writer", [](const fs::path& p) { testenv::make_fifo(p); }, "不是普通文件"},
    {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "不是普通文件"},
    {"folder", [](const fs::path& p) { fs::create_directories(p); }, "Is a directory (os error 21)"},
};

// read turns an outcome into text. An unexpected success becomes a phrase such as "opened", so the
// failure message says what went wrong.
struct Reader {
  const char* label;
  std::function<std::string(const fs::path&)> read;  // "" when it answered as it should
};

// The first two readers pass their error text on, to be compared word for word. The other two turn
// any failure into an empty string, because only the refusal counts there.
const Reader kReaders[] = {
    {"read_file",
     [](const fs::path& p) {
       // /dev/zero has no end, so without the type check this read could stop only at its bound of
       // 1024 bytes.
       auto r = read_file(p, 1024);
       return r ? std::string("read ") + std::to_string(r->size()) + " bytes" : r.error();
     }},
    {"lyrics",
     [](const fs::path& p) {
       auto r = load_lyrics_file(p);
       return r ? std::string("read ") + std::to_string(r->size()) + " lines" : r.error();
     }},
    {"audio decoder",
     [](const fs::path& p) {
       auto r = audio::open_audio_decoder(p);
       return r ? std::string("opened") : std::string();
     }},
    {"duration probe",
     [](const fs::path& p) { return probe_audio_duration(p) ? std::string("has a duration") : std::string(); }},
};

// Three entries times four readers make twelve combinations, and each reader meets the entry at
// the same path.
TEST(NamedFiles, EveryReaderAnswersAtOnceWhateverStandsAtThePath) {
  for (const Entry& entry : kEntries) {
    // A fresh folder for each entry is needed because all three are made under one name, and
    // mkfifo or a link would fail on a name already taken.
    testenv::TempEnv env;
    const fs::path path = env.root() / "歌曲" / "伴奏.wav";
    fs::create_directories(path.parent_path());
    entry.make(path);
    for (const Reader& reader : kReaders) {
      // The reader runs through finishes, which yields no value when the reader does not return,
      // so a hang becomes a failed check.
      auto answer = testenv::finishes([&] { return reader.read(path); }, {path});
      ASSERT_TRUE(answer.has_value()) << reader.label << " hangs on a " << entry.label;
      // The labels are wrapped in string_view to compare their characters; comparing two const
      // char pointers would compare addresses.
      if (std::string_view(reader.label) == "read_file" || std::string_view(reader.label) == "lyrics") {
        EXPECT_EQ(*answer, entry.error) << reader.label << ", " << entry.label;
      } else {
        EXPECT_EQ(*answer, "") << reader.label << ", " << entry.label;
      }
    }
  }
}

TEST(NamedFiles, ReadsStopAtTheirBound) {
  testenv::TempEnv env;
  const fs::path file = env.root() / "big.json";
  testenv::write_all(file, std::string(2048, ' '));
  // The bound is inclusive: 2048 bytes pass a limit of 2048, and a limit of 2047 refuses the same
  // file with an error instead of cutting it short.
  EXPECT_EQ(read_file(file, 2048)->size(), 2048u);
  EXPECT_EQ(read_file(file, 2047).error(), "文件过大（超过 2047 字节）");
  // A missing file must stay distinguishable from one that is too large, so the system's own
  // message comes through.
  EXPECT_EQ(read_file(env.root() / "missing", 10).error(), "No such file or directory (os error 2)");
}

// Both loaders have no error to report here: a FIFO in place of the stored file must count as no
// file at all.
TEST(NamedFiles, StoredFilesAndSettingsThatAreNoFilesGiveTheirDefaults) {
  testenv::TempEnv env;
  const fs::path app_data = env.config_home() / "NabricMusicPlayer";
  fs::create_directories(app_data);
  testenv::make_fifo(app_data / "my_playlist.json");
  testenv::make_fifo(env.config_home() / "user-dirs.dirs");
  auto songs = testenv::finishes([] { return load_my_playlist(); },
                                 {app_data / "my_playlist.json"});
  ASSERT_TRUE(songs.has_value()) << "loading my playlist hangs on a FIFO";
  EXPECT_TRUE(songs->empty());
  auto pictures = testenv::finishes([] { return paths::user_dir(paths::UserDir::Pictures); },
                                    {env.config_home() / "user-dirs.dirs"});
  ASSERT_TRUE(pictures.has_value()) << "finding the user folders hangs on a FIFO";
  // With user-dirs.dirs unusable, the answer falls back to Pictures under the home folder.
  EXPECT_EQ(*pictures, env.root() / "home" / "Pictures");
}

}  // namespace
