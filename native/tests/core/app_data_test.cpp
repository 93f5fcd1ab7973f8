// The path hash that song ids and play counts come from: fixed vectors, the same in every run.
#include "core/app_data.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace moravel;

namespace {

TEST(PathHash, Vectors) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", "30406ea523c53def"},
      {"a", "719b50b9a4f0e9f3"},
      {"C:\\Music\\Song - Singer", "ce14cd2ed9793c03"},
      {"/home/u/Music/Song - Singer", "7148fe8db8113a91"},
      {"/home/u/Music/伴奏", "33c1574cae2cc74b"},
      {"/music/song494", "654255453f9f56"},  // no leading zeros
  };
  for (const auto& [text, hash] : vectors) {
    EXPECT_EQ(path_hash(text), hash) << text;
    EXPECT_EQ(path_hash(std::string(text)), hash) << text;
  }
  EXPECT_EQ(path_hash(std::filesystem::path("/home/u/Music/伴奏")), "33c1574cae2cc74b");
  // Every length around the 8-byte blocks gives a distinct value.
  std::set<std::uint64_t> seen;
  for (std::size_t n = 0; n < 40; ++n) seen.insert(path_hash_value(std::string(n, 'x')));
  EXPECT_EQ(seen.size(), 40u);
}

}  // namespace
