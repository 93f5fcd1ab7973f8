#include "cloud/cache_root.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "main/config_store.hpp"
#include "main/file_io.hpp"
#include "platform/http/http.hpp"

namespace moravel::cloud {

namespace fs = std::filesystem;

fs::path ensure_cache_root() {
  // The stored configuration, not AppState's: callers run without the state at hand.
  fs::path root = resolve_cache_root(load_config().cache_path);
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) {
    const std::string line = fmt::format("[Cache] 创建缓存目录失败 {}: {}\n", http::decode_utf8_lossy(root.native()),
                                         os_error_text(ec.value()));
    std::fputs(line.c_str(), stderr);
  }
  return root;
}

}  // namespace moravel::cloud
