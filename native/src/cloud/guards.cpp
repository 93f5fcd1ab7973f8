/*
 * Decides whether a remote address, an API path or a local file named by a request may be used,
 * and answers with a value or a message. Text is first trimmed of Unicode white space. Addresses
 * then go through two URL parsers and the host lists, and API paths are tested both raw and
 * percent-decoded. Local files are made canonical before they are compared with a list of root
 * folders, which is gathered from the user's folders, the temporary and application folders and
 * the cache. The list is passed in by the caller, so the file tests hold no state of their own.
 */
#include "cloud/guards.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "cache/root.hpp"
#include "cloud/endpoints.hpp"
#include "platform/http/url.hpp"
#include "platform/paths.hpp"
#include "core/app_data.hpp"

namespace moravel::cloud {

namespace {

// Only A to Z change, whatever the locale; bytes of multi-byte UTF-8 characters pass through
// untouched.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

// Decodes one UTF-8 code point at s[i] (well-formed input assumed; else the byte itself).
char32_t code_point_at(std::string_view s, size_t i, size_t& len) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  // A lead byte with nothing after it is returned as it stands, which keeps b(1) within the text;
  // the longer forms below test their own length in the same way.
  if (c < 0x80 || i + 1 >= s.size()) return len = 1, c;
  if ((c & 0xE0) == 0xC0) return len = 2, ((c & 0x1F) << 6) | (b(1) & 0x3F);
  // The ideographic space E3 80 80 becomes (3 << 12) | 0 | 0 = 0x3000, which is_unicode_space
  // accepts.
  if ((c & 0xF0) == 0xE0 && i + 2 < s.size()) return len = 3, ((c & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  if ((c & 0xF8) == 0xF0 && i + 3 < s.size())
    return len = 4, ((c & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  return len = 1, c;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
// Strings from curl_url_get belong to the caller, so this frees them on every return path,
// including when only the scheme was fetched.
struct CurlStr {
  char* p = nullptr;
  ~CurlStr() { curl_free(p); }
};

// How curl itself reads the text: scheme and host (IDN as punycode), or nothing when it refuses.
std::optional<std::pair<std::string, std::string>> curl_scheme_and_host(const std::string& text) {
  std::unique_ptr<CURLU, CurlUrlDeleter> u(curl_url());
  // With no flags curl guesses no scheme, so a text without one is refused here instead of being
  // completed.
  if (!u || curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  CurlStr scheme, host;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme.p, 0) != CURLUE_OK) return std::nullopt;
  if (curl_url_get(u.get(), CURLUPART_HOST, &host.p, CURLU_PUNYCODE) != CURLUE_OK) return std::nullopt;
  return std::make_pair(lowered(scheme.p), lowered(host.p));
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = ascii_lower(c);
  return (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
}

std::string percent_decoded(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A '%' not followed by two hex digits is kept as a plain character. "%2e" gives 2 * 16 + 14 =
    // 46, which is '.'.
    if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

bool has_dot_piece(std::string_view path) {
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    std::string_view piece = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // Only whole pieces count: "a/../b" is caught, while "a..b" and "..." are ordinary names.
    if (piece == "." || piece == "..") return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

enum class RootOrder { Guard, SaveRoutine };

// What the program itself keeps under the cache root: its existing sub-folders whose real place
// lies inside the root's. Never the root itself: the user may point it at any folder (a folder
// with other files, an existing "cloud-music" that links elsewhere), and choosing it must not
// widen what the pages may read or write.
std::vector<fs::path> cache_roots() {
  const fs::path root = ensure_cache_root();
  std::error_code ec;
  // Both sides must be canonical before they are compared, or a link in the root's own path would
  // make its real sub-folders look foreign. When the root can't be resolved, the cache adds no
  // folder at all.
  const fs::path real_root = fs::canonical(root, ec);
  if (ec) return {};
  std::vector<fs::path> out;
  for (std::string_view name : kCacheSubdirs) {
    const fs::path real = fs::canonical(root / name, ec);
    // path_within also accepts equal paths, so the last test is needed to drop a sub-folder that
    // links back to the root and would otherwise open all of it.
    if (ec || !fs::is_directory(real, ec) || !path_within(real, real_root) || real == real_root) continue;
    out.push_back(real);
  }
  return out;
}

// Both orders hold the same places, but the order still matters to ensure_inside_allowed_roots: it
// stops at the first match and creates missing roots only up to there.
std::vector<fs::path> gather_roots(RootOrder order) {
  std::vector<fs::path> user;
  for (auto which : {paths::UserDir::Downloads, paths::UserDir::Pictures, paths::UserDir::Desktop,
                     paths::UserDir::Documents})
    if (auto dir = paths::user_dir(which)) user.push_back(*dir);
  auto profile = paths::home_dir();
  fs::path temp = paths::temp_dir();
  const fs::path app_data = app_data_dir();

  std::vector<fs::path> roots;
  if (order == RootOrder::Guard) {
    if (profile) roots.push_back(*profile);
    roots.insert(roots.end(), user.begin(), user.end());
    std::error_code ec;
    fs::path canonical = fs::canonical(temp, ec);
    // If the temporary folder can't be resolved it stays in the list as given;
    // ensure_inside_allowed_roots resolves each root again anyway.
    roots.push_back(ec ? temp : canonical);
    roots.push_back(app_data);
    for (auto& sub : cache_roots()) roots.push_back(std::move(sub));
  } else {
    roots = user;
    if (profile) roots.push_back(*profile);
    roots.push_back(temp);
    for (auto& sub : cache_roots()) roots.push_back(std::move(sub));
    roots.push_back(app_data);
  }
  return roots;
}

}  // namespace

// The result is a view into the argument and lives only as long as that text does.
std::string_view trim_unicode_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t len = 1;
    if (!is_unicode_space(code_point_at(text, begin, len))) break;
    begin += len;
  }
  size_t end = text.size();
  while (end > begin) {
    // Walks back over continuation bytes to the start of the last character. Looking at the last
    // byte alone would mistake the A0 that ends "à" (C3 A0) for a no-break space and cut the
    // letter in half.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    size_t len = 1;
    // The length test stops the trimming when the decoded character does not end exactly at the
    // current end, as happens with malformed bytes.
    if (!is_unicode_space(code_point_at(text, start, len)) || start + len != end) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

// False means "not a private address in plain dotted form", not "public": names and other
// spellings also answer false and are left to the host lists.
bool is_private_ipv4_host(std::string_view host) {
  int octets[4];
  size_t pos = 0;
  for (int k = 0; k < 4; ++k) {
    if (k > 0) {
      if (pos >= host.size() || host[pos] != '.') return false;
      ++pos;
    }
    size_t start = pos;
    int value = 0;
    // Three digits at most keep the value below 1000, so it can't overflow; a fourth digit then
    // fails the dot test or the final length test.
    while (pos < host.size() && host[pos] >= '0' && host[pos] <= '9' && pos - start < 3)
      value = value * 10 + (host[pos++] - '0');
    if (pos == start || value > 255 || (pos - start > 1 && host[start] == '0')) return false;
    octets[k] = value;
  }
  if (pos != host.size()) return false;
  const int a = octets[0], b = octets[1];
  return a == 10 || a == 127 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) ||
         (a == 169 && b == 254) || (a == 0 && b == 0 && octets[2] == 0 && octets[3] == 0);
}

bool host_in_exact_list(std::string_view host, std::span<const std::string_view> hosts) {
  return std::find(hosts.begin(), hosts.end(), host) != hosts.end();
}

bool host_matches_domain(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  // The character before the suffix must be a dot. For the domain "nabric.test" (11 characters),
  // "x.nabric.test" has '.' at index 13 - 11 - 1 = 1 and matches, while "mynabric.test" has 'y'
  // there and does not.
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

std::expected<CheckedUrl, std::string> check_download_url(std::string_view url) {
  std::string_view trimmed = trim_unicode_space(url);
  if (trimmed.empty()) return std::unexpected(std::string("下载地址无效"));
  auto parsed = moravel::url::parse(trimmed);
  if (!parsed) return std::unexpected(std::string("下载地址格式不合法"));
  if (parsed->scheme != "https") return std::unexpected(std::string("仅允许 HTTPS 下载地址"));
  if (!parsed->host) return std::unexpected(std::string("下载地址缺少主机名"));
  const std::string host = lowered(*parsed->host);
  // Local and private hosts are refused before the lists are consulted, so they get their own
  // message and stay refused even if a build's lists were to name one.
  if (host.empty() || host == "localhost" || host.starts_with("127.") || host == "[::1]")
    return std::unexpected(std::string("不允许访问本机或内网下载地址"));
  if (is_private_ipv4_host(host)) return std::unexpected(std::string("不允许访问内网下载地址"));
  const auto& domains = allowed_download_domains();
  if (!host_in_exact_list(host, allowed_download_hosts()) &&
      std::none_of(domains.begin(), domains.end(), [&](std::string_view d) { return host_matches_domain(host, d); }))
    return std::unexpected(fmt::format("下载域名不在允许列表：{}", host));
  // The text is fetched by curl, whose parser differs from the standard's in places
  // ("https://allowed\@127.0.0.1/" has the host "allowed" for one and 127.0.0.1 for the other).
  // Only a text that both read as https on the same host goes out.
  std::string text(trimmed);
  auto seen_by_curl = curl_scheme_and_host(text);
  if (!seen_by_curl || seen_by_curl->first != "https" || seen_by_curl->second != host)
    return std::unexpected(std::string("下载地址格式不合法"));
  // The text handed back is the same string curl has just parsed, not one rebuilt from the parts,
  // so the comparison above holds for what the caller fetches.
  return CheckedUrl{std::move(text), host};
}

std::expected<void, std::string> check_cloud_request_path(std::string_view path) {
  std::string_view p = trim_unicode_space(path);
  if (p.empty()) return std::unexpected(std::string("云端请求路径不能为空"));
  const auto refused = std::unexpected(std::string("云端请求路径不合法"));
  // The query is searched for dot pieces too, so "/open/v1/a?next=/../b" is refused although its
  // path is plain.
  if (!p.starts_with("/open/v1/") || p.find("://") != std::string_view::npos ||
      p.find('\\') != std::string_view::npos || has_dot_piece(p))
    return refused;
  // The server decodes the path before routing it: an encoded dot piece or an encoded slash or
  // backslash would climb out of /open/v1/ there, so they are refused here too.
  std::string_view before_query = p.substr(0, p.find_first_of("?#"));
  // Cutting at '?' or '#' also exposes a dot piece next to the query: in "/open/v1/..?x" the last
  // raw piece is "..?x", which passes the test above, but here it is "..".
  std::string decoded = percent_decoded(before_query);
  // A slash count that grows betrays an encoded slash: "/open/v1/a%2Fb" has three before decoding
  // and four after.
  if (decoded.find_first_of("\\") != std::string::npos || has_dot_piece(decoded) ||
      std::count(decoded.begin(), decoded.end(), '/') != std::count(before_query.begin(), before_query.end(), '/'))
    return refused;
  return {};
}

std::vector<fs::path> allowed_local_roots() { return gather_roots(RootOrder::Guard); }

std::vector<fs::path> save_target_roots() { return gather_roots(RootOrder::SaveRoutine); }

bool has_parent_component(const fs::path& path) {
  return std::any_of(path.begin(), path.end(), [](const fs::path& c) { return c == ".."; });
}

std::expected<fs::path, std::string> local_path_text(std::string_view text) {
  std::string_view trimmed = trim_unicode_space(text);
  if (trimmed.empty()) return std::unexpected(std::string("路径无效"));
  fs::path path{std::string(trimmed)};
  // Tested on the text as given, before anything touches the disk; canonical() would resolve the
  // ".." and hide it.
  if (has_parent_component(path)) return std::unexpected(std::string("路径不允许包含上级目录"));
  return path;
}

std::expected<fs::path, std::string> resolve_allowed_file(std::string_view path, const std::vector<fs::path>& roots) {
  auto given = local_path_text(path);
  if (!given) return std::unexpected(given.error());
  const fs::path& p = *given;
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return std::unexpected(std::string("文件不存在或无法读取"));
  // Links are resolved before the root test, so a link in Downloads is judged by where it leads.
  // Callers should open the returned path, not the text they passed in, because only the returned
  // one was compared with the roots.
  fs::path canonical = fs::canonical(p, ec);
  if (ec) return std::unexpected(fmt::format("解析路径失败: {}", ec.message()));
  if (auto inside = ensure_inside_allowed_roots(canonical, roots); !inside) return std::unexpected(inside.error());
  return canonical;
}

std::expected<void, std::string> ensure_inside_allowed_roots(const fs::path& canonical,
                                                             const std::vector<fs::path>& roots) {
  // An empty list refuses everything; it never means "no restriction".
  if (roots.empty()) return std::unexpected(std::string("未配置允许的本地目录"));
  for (const fs::path& root : roots) {
    std::error_code ec;
    if (!fs::exists(fs::status(root, ec))) {
      std::error_code ignored;
      fs::create_directories(root, ignored);
    }
    fs::path canonical_root = fs::canonical(root, ec);
    // A root that still can't be resolved, for instance because creating it failed, is passed over
    // so that the others can still match.
    if (ec) continue;
    if (path_within(canonical, canonical_root)) return {};
  }
  return std::unexpected(std::string("本地路径不在允许的目录范围内"));
}

}  // namespace moravel::cloud
