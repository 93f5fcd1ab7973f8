// The poster maker in the real shell against the stand-in cloud: the history window and the
// maker in main stay in step across the two windows.
#include <gtest/gtest.h>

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

// Presses the generate button and waits until the task has been followed to its end.
void generate_one(Driver& d, const std::string& count_after) {
  ASSERT_TRUE(eventually([&] { return d.eval("return !!document.querySelector('.maker-generate-button:not(:disabled)');") == true; }))
      << text_of(d, ".maker-error");
  d.eval("document.querySelector('.maker-generate-button').click();");
  ASSERT_TRUE(eventually([&] { return text_of(d, ".maker-history-count") == count_after; }, 30s)) << text_of(d, ".maker-error");
  ASSERT_TRUE(eventually([&] { return text_of(d, ".maker-generate-button") == "生成歌单"; }, 30s))
      << text_of(d, ".maker-error");
}

TEST_F(WebUiTest, PosterHistoryWindowAndMakerStayInStep) {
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
  generate_one(d, "1");
  const std::string first = d.eval("return document.querySelector('.maker-preview-stage').dataset.taskId;").get<std::string>();
  ASSERT_FALSE(first.empty());

  // The history window opens on the maker's active task.
  d.eval("document.querySelector('.maker-history-button').click();");
  wait_loaded(d, "playlist-history");
  ASSERT_TRUE(eventually([&] { return d.eval("return document.querySelectorAll('.poster-history-row').length;") == 1; }))
      << text_of(d, ".poster-history-error");
  EXPECT_EQ(d.eval("return document.querySelector('.poster-history-row.active')?.dataset.taskId ?? '';"), first);
  EXPECT_EQ(text_of(d, ".poster-history-row .maker-task-status"), "已完成");

  // A second poster made in main reaches the open history window, newest first and active.
  ASSERT_TRUE(d.switch_to("main"));
  generate_one(d, "2");
  const std::string second = d.eval("return document.querySelector('.maker-preview-stage').dataset.taskId;").get<std::string>();
  ASSERT_NE(second, first);
  ASSERT_TRUE(d.switch_to("playlist-history"));
  ASSERT_TRUE(eventually([&] {
    return d.eval("return [...document.querySelectorAll('.poster-history-row')].map((r) => r.dataset.taskId + (r.classList.contains('active') ? '*' : '')).join(',');") ==
           second + "*," + first;
  }));

  // A row picked in the history makes its task the maker's and closes the window.
  d.eval("document.querySelector('.poster-history-row[data-task-id=\"" + first + "\"]').click();");
  ASSERT_TRUE(reach(d, "main"));
  EXPECT_TRUE(eventually([&] { return d.eval("return await __MORAVEL__.window.exists('playlist-history');") == false; }));
  EXPECT_TRUE(eventually([&] {
    return d.eval("return document.querySelector('.maker-preview-stage').dataset.taskId;") == first;
  }));
  EXPECT_EQ(text_of(d, ".maker-history-count"), "2");
}

}  // namespace
