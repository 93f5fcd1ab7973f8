/*
 * Reads the two texts that describe a release: the manifest's JSON and the trusted comment of a
 * signature. Both pass their version through release_version, which rests on parse_version, so
 * callers get dotted numbers without the leading "v". Failures come back as messages for the user,
 * while a platform the manifest lacks is a success with no url. release_comment writes the form
 * that parse_release_comment reads.
 */
#include "updater/manifest.hpp"

#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "records/json.hpp"

namespace moravel::updater {

namespace {

// The numbers of a dotted version, or none. Each part is 1 to 9 digits, so that it fits.
std::optional<std::vector<unsigned>> parse_version(std::string_view text) {
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  std::vector<unsigned> parts;
  while (true) {
    size_t dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    unsigned n = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    // Nine digits reach 999999999 at most, which a 32-bit unsigned holds. The `end` test refuses
    // trailing characters: "0-rc1" parses as 0 but stops at the dash. The empty test catches
    // "1..2", "1." and an empty text.
    if (part.empty() || part.size() > 9 || ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    parts.push_back(n);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts;
}

std::optional<std::string> text_field(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::optional<std::string> release_version(std::string_view text) {
  if (!parse_version(text)) return std::nullopt;
  // front() needs a non-empty text, which the successful parse guarantees.
  if (text.front() == 'v' || text.front() == 'V') text.remove_prefix(1);
  return std::string(text);
}

std::optional<std::strong_ordering> compare_versions(std::string_view a, std::string_view b) {
  auto x = parse_version(a);
  auto y = parse_version(b);
  if (!x || !y) return std::nullopt;
  size_t n = std::max(x->size(), y->size());
  for (size_t i = 0; i < n; ++i) {
    // "1.2" against "1.2.1" compares 1 with 1, 2 with 2, then 0 with 1 and answers less; "1.2" and
    // "1.2.0" come out equal.
    auto p = i < x->size() ? (*x)[i] : 0;
    auto q = i < y->size() ? (*y)[i] : 0;
    if (p != q) return p <=> q;
  }
  return std::strong_ordering::equal;
}

std::expected<UpdateManifest, std::string> parse_update_manifest(std::string_view json_text,
                                                                 std::string_view platform) {
  auto parsed = parse_json(json_text, {});
  if (!parsed) return std::unexpected(fmt::format("更新清单不是有效的 JSON: {}", parsed.error()));
  const Json& root = *parsed;
  if (!root.is_object()) return std::unexpected(std::string("更新清单格式无效"));
  UpdateManifest m;
  auto text = text_field(root, "version");
  auto version = text ? release_version(*text) : std::nullopt;
  if (!version) return std::unexpected(std::string("更新清单缺少有效的版本号"));
  m.version = *version;
  m.date = text_field(root, "date");
  m.notes = text_field(root, "notes");
  auto platforms = root.find("platforms");
  // Having no entry for the platform is no error and leaves url empty; an entry that lacks its url
  // or signature is one.
  if (platforms != root.end() && platforms->is_object()) {
    auto entry = platforms->find(std::string(platform));
    if (entry != platforms->end() && entry->is_object()) {
      m.url = text_field(*entry, "url");
      m.signature = text_field(*entry, "signature");
      if (!m.url || m.url->empty() || !m.signature || m.signature->empty()) {
        return std::unexpected(fmt::format("更新清单中 {} 的下载地址或签名缺失", platform));
      }
      // null counts as no size, but 0, a negative number or text is refused rather than ignored,
      // since the download is held to this number.
      if (auto size = entry->find("size"); size != entry->end() && !size->is_null()) {
        if (!size->is_number_unsigned() || size->get<std::uint64_t>() == 0) {
          return std::unexpected(fmt::format("更新清单中 {} 的更新包大小无效", platform));
        }
        m.size = size->get<std::uint64_t>();
      }
    }
  }
  return m;
}

std::expected<ReleaseFacts, std::string> parse_release_comment(std::string_view comment) {
  ReleaseFacts facts;
  size_t at = 0;
  while (at < comment.size()) {
    // Two blanks in a row give an empty token, which matches nothing; other words are passed over,
    // and a repeated key keeps its last value.
    size_t end = comment.find_first_of(" \t", at);
    std::string_view token = comment.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (token.starts_with("version:")) facts.version = std::string(token.substr(8));
    if (token.starts_with("platform:")) facts.platform = std::string(token.substr(9));
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  if (facts.version.empty() || facts.platform.empty()) {
    return std::unexpected(std::string("更新包签名的可信注释未注明版本与平台"));
  }
  auto version = release_version(facts.version);
  if (!version) {
    return std::unexpected(fmt::format("更新包签名中的版本号 {} 无效：版本号只能是以点分隔的数字", facts.version));
  }
  // "v1.1.27" becomes "1.1.27" here, as the install names the version's folder after this field.
  facts.version = std::move(*version);
  return facts;
}

std::string release_comment(std::string_view version, std::string_view platform) {
  return fmt::format("moravel-release version:{} platform:{}", version, platform);
}

}  // namespace moravel::updater
