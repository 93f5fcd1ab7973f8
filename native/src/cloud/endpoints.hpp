// Where the maker's cloud lives: every address and host list of the build, in one place.
//
// The development build (MORAVEL_DEV_BUILD=1, the default and the CI build) points at the local
// stand-in cloud (tools/standin-cloud), whose host names lie under the reserved .test domain and
// reach it through the development host map of the HTTP layer. A release build takes its values
// from the definitions below the #else, which a packager overrides with -D at configure time.
#pragma once

#include <array>
#include <string_view>

namespace moravel::cloud {

// Scheme, API host and "/api", without a trailing slash.
std::string_view api_base_url();

// The API's host alone.
std::string_view api_host();

// Exact hosts, by role: the API host, the object-storage bucket host of the manifests.
const std::array<std::string_view, 2>& allowed_download_hosts();

// Domains, by role and in this order: three of the object-storage and cloud provider, the
// maker's own, and the provider's regional object-storage domain (under the first).
const std::array<std::string_view, 5>& allowed_download_domains();

// The pretrained-model manifest on object storage.
std::string_view default_manifest_url();

// The updater's manifest on object storage.
std::string_view update_manifest_url();

// The client identification sent with every API call: name/version.
inline constexpr std::string_view kClientHeaderName = "X-Nabric-Client";
std::string_view client_header_value();

}  // namespace moravel::cloud
