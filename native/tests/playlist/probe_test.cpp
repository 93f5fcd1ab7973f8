/*
 * Writes short audio files in four formats and checks that the probed length equals frames divided
 * by sample rate. Input that is not audio must give no value.
 */
#include "playlist/probe.hpp"

#include <gtest/gtest.h>

#include "../library/test_home.hpp"

using namespace moravel;
using namespace moravel::testing;

namespace {

using ProbeAudioDuration = TempHomeTest;

TEST_F(ProbeAudioDuration, LengthPerFormatAndNoneForWhatIsNotAudio) {
  struct Case {
    const char* name;
    AudioFormat format;
    int rate;
    sf_count_t frames;
    double seconds;
    double tolerance;
  };
  // For example, 66150 frames at 44100 Hz last 1.5 s.
  const std::vector<Case> cases = {
      {"a.wav", AudioFormat::Wav, 44100, 66150, 1.5, 1e-9},
      {"a.flac", AudioFormat::Flac, 48000, 96000, 2.0, 1e-9},
      {"a.ogg", AudioFormat::Ogg, 44100, 110250, 2.5, 1e-9},
      {"a.mp3", AudioFormat::Mp3, 44100, 132300, 3.0, 1e-9},  // encoder delay and padding from its tag
  };
  for (const auto& c : cases) {
    write_stem(root_ / c.name, c.format, c.rate, c.frames);
    const auto seconds = probe_audio_duration(root_ / c.name);
    ASSERT_TRUE(seconds.has_value()) << c.name;
    EXPECT_NEAR(*seconds, c.seconds, c.tolerance) << c.name;
  }
  // The extension alone does not make it audio; a missing file and a folder likewise give no value
  // instead of an exception.
  write_text(root_ / "text.wav", "not audio at all");
  EXPECT_EQ(probe_audio_duration(root_ / "text.wav"), std::nullopt);
  EXPECT_EQ(probe_audio_duration(root_ / "missing.wav"), std::nullopt);
  EXPECT_EQ(probe_audio_duration(root_), std::nullopt);
}

}  // namespace
