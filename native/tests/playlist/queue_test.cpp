// The play queue and the song lookup through the command router.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../library/test_home.hpp"
#include "core/app_state.hpp"
#include "main/commands.hpp"
#include "playlist/queue.hpp"
#include "records/json.hpp"

using namespace moravel;
using namespace moravel::testing;

namespace {

Song named(std::string id, std::string name) {
  Song song;
  song.id = std::move(id);
  song.name = std::move(name);
  return song;
}

class Queue : public TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    AppStateInit init;
    init.my_playlist = {named("both", "from my playlist"), named("mine", "mine")};
    state_ = std::make_unique<AppState>(std::move(init));
    **state_->library_songs.lock() = {named("both", "from the library"), named("lib", "library")};
    (**state_->cloud_songs.lock())["cloud-7"] = named("cloud-7", "cloud");
  }
  std::unique_ptr<AppState> state_;
};

TEST_F(Queue, LookupOrderAndExactIds) {
  struct Case {
    const char* id;
    const char* name;  // empty: not found
  };
  const std::vector<Case> cases = {
      {"both", "from my playlist"}, {"lib", "library"}, {"cloud-7", "cloud"},
      {"BOTH", ""},                 {"both ", ""},       {"", ""},
  };
  for (const auto& c : cases) {
    const auto song = find_song(*state_, c.id);
    if (*c.name) {
      ASSERT_TRUE(song.has_value()) << c.id;
      EXPECT_EQ(song->name, c.name) << c.id;
    } else {
      ASSERT_FALSE(song.has_value()) << c.id;
      EXPECT_EQ(song.error(), "歌曲不存在") << c.id;
    }
  }
  // A queued song whose table entry went away (a rescan) is still found through the queue.
  ASSERT_TRUE(call_command(*state_, "queue_add", R"({"songId":"lib"})")->has_value());
  (*state_->library_songs.lock())->clear();
  ASSERT_TRUE(find_song(*state_, "lib").has_value());
  EXPECT_EQ(find_song(*state_, "lib")->name, "library");

  // A poisoned table stops the lookup with its text.
  state_->cloud_songs.poison();
  EXPECT_EQ(find_song(*state_, "lib").error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(find_song(*state_, "mine")->name, "mine");  // found before the poisoned table
}

TEST_F(Queue, AddListRemove) {
  const auto first = call_command(*state_, "queue_add", R"({"songId":"mine"})");
  ASSERT_TRUE(first->has_value()) << first->error();
  const auto item = parse_json(**first);
  ASSERT_TRUE(item.has_value());
  const std::string queue_id = (*item)["queue_id"];
  EXPECT_TRUE(queue_id.starts_with("queue-mine-")) << queue_id;
  EXPECT_EQ((*item)["song"]["name"], "mine");
  // Adding again returns the same entry; the queue keeps one.
  EXPECT_EQ(*call_command(*state_, "queue_add", R"({"songId":"mine"})"), *first);
  ASSERT_TRUE(call_command(*state_, "queue_add", R"({"songId":"lib"})")->has_value());
  EXPECT_EQ(*call_command(*state_, "queue_add", R"({"songId":"nope"})"),
            CommandReply(std::unexpected(std::string("歌曲不存在"))));

  auto listed = parse_json(**call_command(*state_, "queue_list", "{}"));
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0], *item);

  // An unknown queue id removes nothing; the right one removes its entry.
  const auto unchanged = call_command(*state_, "queue_remove", R"({"queueId":"queue-x-1"})");
  EXPECT_EQ(parse_json(**unchanged)->size(), 2u);
  const auto removed = call_command(*state_, "queue_remove", fmt::format(R"({{"queueId":"{}"}})", queue_id));
  const auto rest = parse_json(**removed);
  ASSERT_EQ(rest->size(), 1u);
  EXPECT_EQ((*rest)[0]["song"]["id"], "lib");

  state_->queue.poison();
  EXPECT_EQ(*call_command(*state_, "queue_list", "{}"),
            CommandReply(std::unexpected(std::string("poisoned lock: another task failed inside"))));
}

}  // namespace
