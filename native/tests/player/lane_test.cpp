// The player's commands have a lane of their own in the command router: while a synchronous
// command waits (a conversion-job query behind a conversion-service start), status reads, play and
// pause answer at once, in the order they came; the waiting command still runs afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "main/commands.hpp"
#include "player_support.hpp"

using namespace moravel;
using namespace std::chrono_literals;

namespace {

// Answers recorded in arrival order.
struct Answers {
  std::mutex mutex;
  std::vector<std::string> order;
  std::vector<CommandReply> replies;
  CommandResolver take(std::string name) {
    return [this, name = std::move(name)](CommandReply reply) {
      std::lock_guard lock(mutex);
      order.push_back(name);
      replies.push_back(std::move(reply));
    };
  }
  bool has(const std::string& name) {
    std::lock_guard lock(mutex);
    return std::find(order.begin(), order.end(), name) != order.end();
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return order;
  }
};

TEST(PlayerLane, PlayerCommandsAnswerWhileASynchronousCommandWaits) {
  test::PlayerEnv env;
  const Song song = test::make_song(env.root() / "library/a", "song-a", 4.0, false);
  test::Player player(test::quiet_config(TrackOutputTarget::System), {song});
  AppState& state = player.state();
  player.ok("song_load_for_singing", R"({"songId":"song-a"})");

  Answers answers;
  {
    // A conversion-service start holds the service state for up to its whole start.
    auto held = state.rvc_state->lock();
    ASSERT_TRUE(held.has_value());
    ASSERT_TRUE(dispatch_command_json(state, "rvc_get_job", R"({"jobId":"none"})", answers.take("rvc_get_job")));
    ASSERT_TRUE(dispatch_command_json(state, "config_get", "{}", answers.take("config_get")));
    std::this_thread::sleep_for(300ms);
    ASSERT_FALSE(answers.has("rvc_get_job"));
    ASSERT_FALSE(answers.has("config_get")) << "the synchronous commands queue behind the waiting one";

    for (const char* name : {"player_play", "player_status", "player_pause", "player_status"}) {
      ASSERT_TRUE(dispatch_command_json(state, name, "{}", answers.take(name)));
    }
    EXPECT_TRUE(test::wait_until([&] { return answers.seen().size() == 4; }, 5s)) << "the player's lane was held up";
    EXPECT_EQ(answers.seen(), (std::vector<std::string>{"player_play", "player_status", "player_pause", "player_status"}));
    std::lock_guard lock(answers.mutex);
    for (const auto& reply : answers.replies) ASSERT_TRUE(reply.has_value()) << reply.error();
    const auto first = nlohmann::json::parse(*answers.replies[1]);
    const auto last = nlohmann::json::parse(*answers.replies[3]);
    EXPECT_TRUE(first["is_playing"].get<bool>());
    EXPECT_FALSE(last["is_playing"].get<bool>());
  }
  EXPECT_TRUE(test::wait_until([&] { return answers.has("rvc_get_job") && answers.has("config_get"); }, 5s));
  EXPECT_EQ(answers.seen().at(4), "rvc_get_job");
  EXPECT_EQ(answers.seen().at(5), "config_get");
}

}  // namespace
