// Writes small 16-bit PCM WAV files with exactly the samples a test wants.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace moravel::test_wav {

// `samples` interleaved by channel.
inline void write_wav(const std::filesystem::path& path, std::uint32_t rate, std::uint16_t channels,
                      const std::vector<std::int16_t>& samples) {
  auto u32 = [](std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  auto u16 = [](std::string& s, std::uint16_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8));
  };
  const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
  std::string out = "RIFF";
  // The RIFF size counts everything after its own field: 4 bytes of WAVE, 24 of the fmt chunk, 8
  // of the data header, then the samples.
  u32(out, 36 + data_bytes);
  out += "WAVEfmt ";
  u32(out, 16);
  u16(out, 1);
  u16(out, channels);
  u32(out, rate);
  u32(out, rate * channels * 2);
  u16(out, static_cast<std::uint16_t>(channels * 2));
  u16(out, 16);
  out += "data";
  u32(out, data_bytes);
  // The unsigned cast keeps the two's complement bits: -2 becomes 0xFFFE and is written as FE FF,
  // low byte first.
  for (std::int16_t s : samples) u16(out, static_cast<std::uint16_t>(s));
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream closes at the end of the statement, so the file is complete when the
  // function returns.
  std::ofstream(path, std::ios::binary) << out;
}

}  // namespace moravel::test_wav
