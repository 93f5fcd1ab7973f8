#include "cache/root.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <limits>
#include <system_error>

#include "cloud/guards.hpp"
#include "core/config_store.hpp"
#include "core/file_io.hpp"
#include "platform/http/http.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace moravel {

namespace fs = std::filesystem;

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::string path_display(const fs::path& p) { return http::decode_utf8_lossy(p.native()); }

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// The metadata of `p` (links followed) can be read.
bool metadata_readable(const fs::path& p) {
  std::error_code ec;
  const fs::file_status st = fs::status(p, ec);
  return !ec && fs::exists(st);
}

}  // namespace

fs::path resolve_cache_root(std::string_view cache_path) {
  std::string_view trimmed = cloud::trim_unicode_space(cache_path);
  if (!trimmed.empty()) return fs::path(std::string(trimmed));
  // The user's cache folder, not the executable's: a build tree would fill up, an installed copy
  // cannot write beside itself, and switching version folders on an update would strand it.
  if (auto cache = paths::cache_data_dir()) return *cache / "NabricMusicPlayer";
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  return ec ? fs::path(".") / "cache" : cwd / "cache";
}

fs::path ensure_cache_root() {
  // The stored configuration, not AppState's: callers run without the state at hand.
  fs::path root = resolve_cache_root(load_config().cache_path);
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) {
    const std::string line = fmt::format("[Cache] 创建缓存目录失败 {}: {}\n", path_display(root), os_error_text(ec.value()));
    std::fputs(line.c_str(), stderr);
  }
  return root;
}

std::expected<std::string, std::string> open_cache_root(std::string_view cache_path) {
  fs::path root = resolve_cache_root(cache_path);
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return std::unexpected(fmt::format("创建缓存目录失败: {}", os_error_text(ec.value())));
  if (auto opened = open_in_file_manager(root); !opened)
    return std::unexpected(fmt::format("打开缓存目录失败: {}", opened.error()));
  return path_display(root);
}

std::uint64_t dir_size(const fs::path& folder) {
  std::uint64_t total = 0;
  std::vector<fs::path> pending{folder};
  while (!pending.empty()) {
    fs::path current = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    fs::directory_iterator it(current, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code entry_ec;
      const fs::file_status own = it->symlink_status(entry_ec);
      if (entry_ec) continue;
      if (fs::is_directory(own)) {
        pending.push_back(it->path());
      } else if (fs::is_regular_file(own)) {
        const std::uintmax_t size = it->file_size(entry_ec);
        if (!entry_ec) total = saturating_add(total, size);
      }
    }
  }
  return total;
}

CacheInfo build_cache_info(std::string_view cache_path) {
  CacheInfo info;
  info.is_default = cloud::trim_unicode_space(cache_path).empty();
  const fs::path root = resolve_cache_root(cache_path);
  info.path = path_display(root);
  info.exists = is_folder(root);
  if (!info.exists) return info;

  std::uint64_t total = 0;
  for (std::string_view name : kCacheSubdirs) {
    const fs::path sub = root / name;
    if (!is_folder(sub)) continue;
    info.subdirs.emplace_back(name);
    total = saturating_add(total, dir_size(sub));
  }
  // Files lying directly in the root (a link to a file counts with its target); other folders
  // in the root are not the cache's.
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec) || entry_ec) continue;
    const std::uintmax_t size = it->file_size(entry_ec);
    if (!entry_ec) total = saturating_add(total, size);
  }
  info.size_bytes = total;
  return info;
}

std::expected<fs::path, std::string> absolute_path(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (!ec) return canonical;
  if (path.is_absolute()) return path;
  fs::path cwd = fs::current_path(ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  return cwd / path;
}

bool path_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator leaves an empty last component
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

std::expected<CacheInfo, std::string> clear_cache_subdirs(std::string_view cache_path) {
  const fs::path root = resolve_cache_root(cache_path);
  auto root_abs = absolute_path(root);
  if (!root_abs) return std::unexpected(root_abs.error());
  if (!metadata_readable(*root_abs)) return build_cache_info(cache_path);  // no cache yet

  for (std::string_view name : kCacheSubdirs) {
    const fs::path sub = root / name;
    if (!metadata_readable(sub)) continue;
    auto sub_abs = absolute_path(sub);
    if (!sub_abs) return std::unexpected(sub_abs.error());
    // A sub-folder that is a link to a place outside the root is never removed.
    if (!path_within(*sub_abs, *root_abs))
      return std::unexpected(fmt::format("拒绝清理越权路径: {}", path_display(sub)));
    std::error_code ec;
    fs::remove_all(sub, ec);
    if (ec) return std::unexpected(fmt::format("清理 {} 失败: {}", name, os_error_text(ec.value())));
  }
  return build_cache_info(cache_path);
}

}  // namespace moravel
