// The poster maker in the real shell against the stand-in cloud: the history window and the
// maker in main stay in step across the two windows; the preview window fits a wide poster to
// the screen; a poster from the stand-in's storage is saved into a folder the user chose.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "webui_support.hpp"

using namespace moravel::test;

namespace {

// Text of the first element matching `css` in the current window ("" when there is none).
std::string text_of(Driver& d, const std::string& css) {
  Json t = d.eval("return document.querySelector(" + Json(css).dump() + ")?.textContent ?? '';");
  return t.is_string() ? t.get<std::string>() : std::string();
}

// Switches to a window once it can be reached: a window that closes while the handles are
// walked is skipped on the next try.
bool reach(Driver& d, const std::string& label) {
  return eventually([&] {
    try {
      return d.switch_to(label);
    } catch (const std::exception&) {
      return false;
    }
  });
}

// Presses the generate button and waits until the task has been followed to its end; with
// `count_after`, until the maker's history holds that many tasks.
void generate_one(Driver& d, const std::string& count_after = "") {
  ASSERT_TRUE(eventually([&] { return d.eval("return !!document.querySelector('.maker-generate-button:not(:disabled)');") == true; }))
      << text_of(d, ".maker-error");
  const Json before = d.eval("return document.querySelector('.maker-preview-stage').dataset.taskId;");
  d.eval("document.querySelector('.maker-generate-button').click();");
  ASSERT_TRUE(eventually([&] {
    const Json now = d.eval("return document.querySelector('.maker-preview-stage').dataset.taskId;");
    return now != before && now != "";
  }, 30s)) << text_of(d, ".maker-error");
  if (!count_after.empty()) {
    ASSERT_TRUE(eventually([&] { return text_of(d, ".maker-history-count") == count_after; }, 30s)) << text_of(d, ".maker-error");
  }
  ASSERT_TRUE(eventually([&] { return text_of(d, ".maker-generate-button") == "生成歌单"; }, 30s))
      << text_of(d, ".maker-error");
}

// The maker's cases: signed in, the maker opened with a title typed, the poster awaited.
class PosterInShell : public WebUiTest {
 protected:
  // Signs in, opens the maker and types one title, as a user would.
  static void open_maker(Driver& d) {
    sign_in(d);
    d.eval("document.querySelector('[data-tour=\"nav-playlistMaker\"]').click();");
    ASSERT_TRUE(eventually([&] { return d.eval("return !!document.querySelector('.playlist-maker-view');") == true; }));
    auto songs = d.find(".maker-textarea");
    ASSERT_TRUE(songs);
    d.type(*songs, "晴天");
    ASSERT_TRUE(eventually([&] { return text_of(d, ".maker-song-count") == "1 首"; }));
  }

  // The stage shows the finished poster: the storage address became a picture the page can show.
  static void wait_stage_picture(Driver& d) {
    ASSERT_TRUE(eventually([&] {
      return d.eval("const img = document.querySelector('.maker-preview-stage img');"
                    "return !!img && img.src.startsWith('data:image/png') && img.complete && img.naturalWidth > 0;") == true;
    }, 30s)) << text_of(d, ".maker-error");
  }
};

TEST_F(PosterInShell, HistoryWindowAndMakerStayInStep) {
  Driver d(desktop, MORAVEL_PLAYER);
  sign_in(d);
  d.eval("document.querySelector('[data-tour=\"nav-playlistMaker\"]').click();");
  ASSERT_TRUE(eventually([&] { return d.eval("return !!document.querySelector('.playlist-maker-view');") == true; }));
  // My playlist is empty here: the titles are typed, as a user would.
  auto songs = d.find(".maker-textarea");
  ASSERT_TRUE(songs);
  d.type(*songs, "1-2-3\uE0075:55\uE007晴天");  // U+E007: the Enter key
  ASSERT_TRUE(eventually([&] { return text_of(d, ".maker-song-count") == "3 首"; }))
      << "[" << text_of(d, ".maker-song-count") << "] " << d.eval("return document.querySelector('.maker-textarea').value;").dump();
  // the stand-in is shared by the suite's cases: other posters may be there already
  generate_one(d);
  const std::string made = text_of(d, ".maker-history-count");
  const std::string first = d.eval("return document.querySelector('.maker-preview-stage').dataset.taskId;").get<std::string>();
  ASSERT_FALSE(first.empty());

  // The history window opens on the maker's active task.
  d.eval("document.querySelector('.maker-history-button').click();");
  wait_loaded(d, "playlist-history");
  ASSERT_TRUE(eventually([&] { return d.eval("return document.querySelector('.poster-history-row')?.dataset.taskId ?? '';") == first; }))
      << text_of(d, ".poster-history-error");
  EXPECT_EQ(d.eval("return document.querySelector('.poster-history-row.active')?.dataset.taskId ?? '';"), first);
  EXPECT_EQ(text_of(d, ".poster-history-row .maker-task-status"), "已完成");
  EXPECT_EQ(text_of(d, ".poster-history-row .poster-history-count"), "3首");

  // A second poster made in main reaches the open history window, newest first and active.
  ASSERT_TRUE(d.switch_to("main"));
  generate_one(d, std::to_string(std::stoi(made) + 1));
  const std::string second = d.eval("return document.querySelector('.maker-preview-stage').dataset.taskId;").get<std::string>();
  ASSERT_NE(second, first);
  ASSERT_TRUE(d.switch_to("playlist-history"));
  ASSERT_TRUE(eventually([&] {
    return d.eval("return [...document.querySelectorAll('.poster-history-row')].slice(0, 2).map((r) => r.dataset.taskId + (r.classList.contains('active') ? '*' : '')).join(',');") ==
           second + "*," + first;
  }));

  // A row picked in the history makes its task the maker's and closes the window.
  d.eval("document.querySelector('.poster-history-row[data-task-id=\"" + first + "\"]').click();");
  ASSERT_TRUE(reach(d, "main"));
  EXPECT_TRUE(eventually([&] { return d.eval("return await __MORAVEL__.window.exists('playlist-history');") == false; }));
  EXPECT_TRUE(eventually([&] {
    return d.eval("return document.querySelector('.maker-preview-stage').dataset.taskId;") == first;
  }));
  EXPECT_EQ(text_of(d, ".maker-history-count"), std::to_string(std::stoi(made) + 1));
}

TEST_F(PosterInShell, PreviewWindowFitsAWidePosterToTheScreen) {
  Driver d(desktop, MORAVEL_PLAYER);
  open_maker(d);
  // "横图": the stand-in paints a 1536 x 1024 poster, wider and taller than the 1280 x 800 screen allows
  d.eval("document.querySelector('[aria-label=\"图片尺寸\"]').click();");
  ASSERT_TRUE(eventually([&] { return d.eval("return !!document.querySelector('[role=option]');") == true; }));
  d.eval("[...document.querySelectorAll('[role=option]')].find((o) => o.textContent.includes('横图')).click();");
  ASSERT_TRUE(eventually([&] { return text_of(d, ".maker-size-hint") == "横图"; }));
  generate_one(d);
  wait_stage_picture(d);

  d.eval("document.querySelector('.maker-preview-stage').click();");
  wait_loaded(d, "playlist-preview");
  ASSERT_TRUE(eventually([&] {
    return d.eval("const img = document.querySelector('.poster-preview-body img');"
                  "return !!img && img.complete && img.naturalWidth === 1536;") == true;
  }, 30s)) << text_of(d, ".poster-preview-note");

  // the window takes the picture's proportions within 92% of the screen's width and 90% of its height
  Json screen = d.eval("return [screen.availWidth || 1280, screen.availHeight || 800];");
  const double aw = screen[0].get<double>(), ah = screen[1].get<double>();
  const double width_limit = std::max(280.0, std::min(aw * 0.92, 1280.0));
  const double height_limit = std::max(200.0, std::min(ah * 0.9, 1100.0) - 46);
  const double scale = std::min({1.0, width_limit / 1536, height_limit / 1024});
  const int want_width = std::max(280, static_cast<int>(std::lround(1536 * scale)));
  const int want_height = std::max(200, static_cast<int>(std::lround(1024 * scale))) + 46;
  ASSERT_LT(scale, 1.0);
  Json seen;
  EXPECT_TRUE(eventually([&] {
    seen = d.eval("return [innerWidth, innerHeight];");
    return std::abs(seen[0].get<int>() - want_width) <= 1 && std::abs(seen[1].get<int>() - want_height) <= 1;
  })) << seen.dump() << " wanted " << want_width << "x" << want_height;
  // and the whole picture is in view
  Json box = d.eval("const r = document.querySelector('.poster-preview-body img').getBoundingClientRect();"
                    "return [r.left, r.top, r.right, r.bottom, innerWidth, innerHeight];");
  EXPECT_GE(box[0].get<double>(), -0.5);
  EXPECT_GE(box[1].get<double>(), 40.0) << "under the header";
  EXPECT_LE(box[2].get<double>(), box[4].get<double>() + 0.5) << box.dump();
  EXPECT_LE(box[3].get<double>(), box[5].get<double>() + 0.5) << box.dump();
  EXPECT_GT(box[2].get<double>() - box[0].get<double>(), want_width * 0.9) << "the picture fills the window";
}

TEST_F(PosterInShell, PosterFromStorageIsSavedIntoTheChosenFolder) {
  // the save dialog answers a file in a folder that does not exist yet
  const fs::path chosen = desktop.root() / "home" / "海报" / "我的歌单.png";
  setenv("MORAVEL_DIALOG_ANSWER", chosen.c_str(), 1);
  struct Unset {
    ~Unset() { unsetenv("MORAVEL_DIALOG_ANSWER"); }
  } unset;
  Driver d(desktop, MORAVEL_PLAYER);
  open_maker(d);
  generate_one(d);
  wait_stage_picture(d);

  // notices last 1800 ms: record them as they show
  d.eval("window.__notices = []; new MutationObserver(() => {"
         "  const t = document.querySelector('.notice-toast')?.textContent;"
         "  if (t && !window.__notices.includes(t)) window.__notices.push(t);"
         "}).observe(document.body, { subtree: true, childList: true, characterData: true }); return true;");
  d.eval("document.querySelector('.maker-download-button').click();");
  ASSERT_TRUE(eventually([&] { return fs::exists(chosen); }, 30s)) << text_of(d, ".maker-error");
  EXPECT_TRUE(eventually([&] { return d.eval("return window.__notices.some((t) => t.startsWith('已保存到 ') && t.endsWith('我的歌单.png'));") == true; }))
      << d.eval("return window.__notices;").dump() << text_of(d, ".maker-error");

  // the stand-in's poster itself: a PNG of the requested 1024 x 1024
  std::string bytes = slurp(chosen);
  ASSERT_GT(bytes.size(), 24u);
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  auto be32 = [&](size_t at) {
    return (static_cast<unsigned char>(bytes[at]) << 24) | (static_cast<unsigned char>(bytes[at + 1]) << 16) |
           (static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]);
  };
  EXPECT_EQ(be32(16), 1024u);
  EXPECT_EQ(be32(20), 1024u);
  EXPECT_EQ(text_of(d, ".maker-error"), "");
}

}  // namespace
