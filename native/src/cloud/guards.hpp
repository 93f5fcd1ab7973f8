// The guards between the interface's requests and the network or the disk.
//
// check_download_url: which remote addresses the player may fetch from or upload to (HTTPS, no
// loopback or private network, only the cloud's hosts and domains). check_cloud_request_path:
// which API paths the proxy may call. resolve_allowed_file / ensure_inside_allowed_roots: local
// files named by the interface stay inside the user's folders. Each answers acceptance or one
// fixed message that the calling command hands to the interface unchanged.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::cloud {

namespace fs = std::filesystem;

// An accepted address: the trimmed text (what the caller fetches) and its host.
struct CheckedUrl {
  std::string text;
  std::string host;
};

std::expected<CheckedUrl, std::string> check_download_url(std::string_view url);

std::expected<void, std::string> check_cloud_request_path(std::string_view path);

// Host tests of check_download_url; the host is already lower-cased.
bool is_private_ipv4_host(std::string_view host);
bool host_in_exact_list(std::string_view host, std::span<const std::string_view> hosts);
bool host_matches_domain(std::string_view host, std::string_view domain);

// The folders local files may be read from or written to, in this order: profile, Downloads,
// Pictures, Desktop, Documents, the temporary folder (canonical), the application data folder,
// the cache's own sub-folders (cloud-music, remote-rvc, rvc-jobs: those that exist and really lie
// in the cache root; never the root itself, which the user may point anywhere). A folder whose
// lookup fails is left out. Built anew on every call.
std::vector<fs::path> allowed_local_roots();

// The same folders in the order the image save routine gathers them: Downloads, Pictures,
// Desktop, Documents, profile, the temporary folder as given, the cache's sub-folders, the
// application data folder.
std::vector<fs::path> save_target_roots();

// The canonical path of an existing regular file inside one of the roots.
std::expected<fs::path, std::string> resolve_allowed_file(std::string_view path, const std::vector<fs::path>& roots);

// Accepts a canonical path that lies inside one of the roots (compared component by component).
// A root that does not exist yet is created on the way, as the user's folders may be missing.
std::expected<void, std::string> ensure_inside_allowed_roots(const fs::path& canonical,
                                                             const std::vector<fs::path>& roots);

// A local path named by the interface: trimmed, not empty ("路径无效"), without a ".." component
// ("路径不允许包含上级目录").
std::expected<fs::path, std::string> local_path_text(std::string_view text);

// True when a path has a ".." component.
bool has_parent_component(const fs::path& path);

// Unicode white space removed from both ends (what the commands mean by trimming).
std::string_view trim_unicode_space(std::string_view text);

}  // namespace moravel::cloud
