#include "cloud/cache_root.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>

#include "platform/paths.hpp"

namespace moravel::cloud {

namespace fs = std::filesystem;

namespace {

// cache_path of config.json; a missing or unreadable file gives the default (empty).
std::string stored_cache_path() {
  auto roaming = paths::roaming_data_dir();
  if (!roaming) return {};
  std::ifstream in(*roaming / "NabricMusicPlayer" / "config.json", std::ios::binary);
  if (!in) return {};
  auto doc = nlohmann::json::parse(in, nullptr, false);
  if (!doc.is_object()) return {};
  auto it = doc.find("cache_path");
  return (it != doc.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

}  // namespace

fs::path ensure_cache_root() {
  fs::path root = resolve_cache_root(stored_cache_path());
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) std::fputs(fmt::format("[Cache] 创建缓存目录失败 {}: {}\n", root.string(), ec.message()).c_str(), stderr);
  return root;
}

}  // namespace moravel::cloud
