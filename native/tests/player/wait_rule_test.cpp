// How long the audio thread waits for the next request.
#include <gtest/gtest.h>

#include "player/audio_thread.hpp"

using namespace moravel;
using namespace std::chrono_literals;

TEST(AudioThreadWait, Table) {
  struct Case {
    const char* what;
    bool playing;
    double duration;
    double position;
    bool fades;
    std::optional<std::chrono::nanoseconds> wait;
  };
  const Case cases[] = {
      {"idle: no limit", false, 200, 12, false, std::nullopt},
      {"3 s left", true, 200, 197, false, 3s},
      {"4 ms left: the 10 ms floor", true, 10, 9.996, false, 10ms},
      {"at the end", true, 10, 10, false, 10ms},
      {"position past the end", true, 10, 11, false, 10ms},
      {"12 ms left with a fade", true, 10, 9.988, true, 12ms},
      {"30 ms left with a fade: 16 ms", true, 10, 9.97, true, 16ms},
      {"paused with a fade", false, 10, 3, true, 16ms},
      {"a duration of 0 is not playing", true, 0, 0, false, std::nullopt},
      {"a duration of 0 with a fade", true, 0, 0, true, 16ms},
      {"a negative duration is not playing", true, -1, 0, false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto wait = audio_thread_wait(c.playing, c.duration, c.position, c.fades);
    // Stops here on a mismatch, so c.wait below is dereferenced only when it holds a value.
    ASSERT_EQ(wait.has_value(), c.wait.has_value()) << c.what;
    if (wait) {
      // Seconds in f64 to nanoseconds: within a microsecond of the exact figure.
      EXPECT_NEAR(static_cast<double>(wait->count()), static_cast<double>(c.wait->count()), 1000.0) << c.what;
    }
  }
}

// 1e300 seconds does not fit a 64-bit count of nanoseconds, so the wait must be bounded before the
// conversion; the result may be anything above 1 h up to 24 h.
TEST(AudioThreadWait, HugeDurationsStayRepresentable) {
  auto wait = audio_thread_wait(true, 1e300, 0, false);
  ASSERT_TRUE(wait.has_value());
  EXPECT_GT(*wait, 1h);
  EXPECT_LE(*wait, 24h);
}
