#include "updater/manifest.hpp"

#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "records/json.hpp"

namespace moravel::updater {

namespace {

struct ParsedVersion {
  std::vector<unsigned long long> parts;
  bool prerelease = false;
  std::string suffix;
};

std::optional<ParsedVersion> parse_version(std::string_view text) {
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  ParsedVersion out;
  if (auto dash = text.find_first_of("-+"); dash != std::string_view::npos) {
    out.prerelease = text[dash] == '-';
    out.suffix = std::string(text.substr(dash + 1));
    text = text.substr(0, dash);
  }
  if (text.empty()) return std::nullopt;
  while (true) {
    size_t dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    unsigned long long n = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    if (part.empty() || ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    out.parts.push_back(n);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return out;
}

std::optional<std::string> text_field(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::optional<std::strong_ordering> compare_versions(std::string_view a, std::string_view b) {
  auto x = parse_version(a);
  auto y = parse_version(b);
  if (!x || !y) return std::nullopt;
  size_t n = std::max(x->parts.size(), y->parts.size());
  for (size_t i = 0; i < n; ++i) {
    auto p = i < x->parts.size() ? x->parts[i] : 0;
    auto q = i < y->parts.size() ? y->parts[i] : 0;
    if (p != q) return p <=> q;
  }
  if (x->prerelease != y->prerelease) return x->prerelease ? std::strong_ordering::less : std::strong_ordering::greater;
  if (x->prerelease) return x->suffix <=> y->suffix;
  return std::strong_ordering::equal;
}

std::expected<UpdateManifest, std::string> parse_update_manifest(std::string_view json_text,
                                                                 std::string_view platform) {
  auto parsed = parse_json(json_text, {});
  if (!parsed) return std::unexpected(fmt::format("更新清单不是有效的 JSON: {}", parsed.error()));
  const Json& root = *parsed;
  if (!root.is_object()) return std::unexpected(std::string("更新清单格式无效"));
  UpdateManifest m;
  auto version = text_field(root, "version");
  if (!version || !parse_version(*version)) return std::unexpected(std::string("更新清单缺少有效的版本号"));
  m.version = *version;
  if (m.version.front() == 'v' || m.version.front() == 'V') m.version.erase(0, 1);
  m.date = text_field(root, "date");
  m.notes = text_field(root, "notes");
  auto platforms = root.find("platforms");
  if (platforms != root.end() && platforms->is_object()) {
    auto entry = platforms->find(std::string(platform));
    if (entry != platforms->end() && entry->is_object()) {
      m.url = text_field(*entry, "url");
      m.signature = text_field(*entry, "signature");
      if (!m.url || m.url->empty() || !m.signature || m.signature->empty()) {
        return std::unexpected(fmt::format("更新清单中 {} 的下载地址或签名缺失", platform));
      }
    }
  }
  return m;
}

std::expected<ReleaseFacts, std::string> parse_release_comment(std::string_view comment) {
  ReleaseFacts facts;
  size_t at = 0;
  while (at < comment.size()) {
    size_t end = comment.find_first_of(" \t", at);
    std::string_view token = comment.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (token.starts_with("version:")) facts.version = std::string(token.substr(8));
    if (token.starts_with("platform:")) facts.platform = std::string(token.substr(9));
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  if (facts.version.empty() || !parse_version(facts.version) || facts.platform.empty()) {
    return std::unexpected(std::string("更新包签名的可信注释未注明版本与平台"));
  }
  if (facts.version.front() == 'v' || facts.version.front() == 'V') facts.version.erase(0, 1);
  return facts;
}

std::string release_comment(std::string_view version, std::string_view platform) {
  return fmt::format("moravel-release version:{} platform:{}", version, platform);
}

}  // namespace moravel::updater
