// Test support shared by the library and playlist suites: a temporary HOME with its own XDG
// folders for every test, audio stems written with libsndfile, and small file helpers.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <optional>
#include <vector>

#include "../support/temp_env.hpp"

namespace moravel::testing {

namespace fs = std::filesystem;

// Every test runs with HOME and XDG_* inside a fresh temporary folder, removed afterwards.
class TempHomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.emplace();
    root_ = env_->root();
  }
  void TearDown() override { env_.reset(); }

  // The application data folder as the program sees it in this test.
  fs::path app_data() const { return env_->config_home() / "NabricMusicPlayer"; }

  std::optional<testenv::TempEnv> env_;
  fs::path root_;
};

enum class AudioFormat { Wav, Flac, Ogg, Mp3 };

// Writes a stereo tone of `frames` frames at `rate` in the given format.
inline void write_stem(const fs::path& path, AudioFormat format, int rate, sf_count_t frames) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 2;
  switch (format) {
    case AudioFormat::Wav: info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16; break;
    case AudioFormat::Flac: info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16; break;
    case AudioFormat::Ogg: info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS; break;
    case AudioFormat::Mp3: info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III; break;
  }
  fs::create_directories(path.parent_path());
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
  std::vector<float> samples(static_cast<std::size_t>(frames) * 2);
  for (sf_count_t i = 0; i < frames; ++i) {
    samples[2 * i] = samples[2 * i + 1] = 0.25f * std::sin(static_cast<float>(i) * 0.06f);
  }
  EXPECT_EQ(sf_writef_float(file, samples.data(), frames), frames);
  sf_close(file);
}

inline void write_text(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Names of the entries of a folder, sorted.
inline std::vector<std::string> entry_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace moravel::testing
