// The update manifest on object storage and the release facts that travel signed with a package.
//
// Manifest (JSON):
//   {"version": "1.1.27", "date": "2026-12-01T10:00:00Z", "notes": "…",
//    "platforms": {"linux-x86_64": {"url": "https://…/moravel-1.1.27-linux-x86_64.tar.gz",
//                                   "size": 48213312,
//                                   "signature": "<base64 of the package's .minisig file>"}}}
// `date`, `notes` and `size` (the package's bytes) may be absent. A version is dotted numbers
// ("1.1.27"; a leading "v" is dropped). The manifest itself is not signed; what an install trusts
// is the package's signature, whose trusted comment names the release:
//   "moravel-release version:1.1.27 platform:linux-x86_64"
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace moravel::updater {

inline constexpr std::string_view kPlatform = "linux-x86_64";

struct UpdateManifest {
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> notes;
  // This platform's package; absent when the manifest offers nothing for it.
  std::optional<std::string> url;
  std::optional<std::string> signature;
  std::optional<std::uint64_t> size;
};

std::expected<UpdateManifest, std::string> parse_update_manifest(std::string_view json_text,
                                                                 std::string_view platform = kPlatform);

// The version a text names: dotted numbers ("1.1.27"), a leading "v" dropped; absent for any
// other text ("1.1.27+a", "1.2.0-rc1", "1..2"). Only such a version names a folder of the install.
std::optional<std::string> release_version(std::string_view text);

// Dotted versions compared number by number ("1.1.10" > "1.1.9"; a missing part counts as 0).
// Absent when either is not such a version.
std::optional<std::strong_ordering> compare_versions(std::string_view a, std::string_view b);

struct ReleaseFacts {
  std::string version;
  std::string platform;
};

// The release named by a trusted comment; fails when it does not name both.
std::expected<ReleaseFacts, std::string> parse_release_comment(std::string_view trusted_comment);

// The trusted comment that the release signing writes.
std::string release_comment(std::string_view version, std::string_view platform = kPlatform);

}  // namespace moravel::updater
