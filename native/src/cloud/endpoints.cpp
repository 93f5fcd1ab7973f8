/*
 * Turns compile-time macros into the addresses and host lists the rest of the program asks for.
 * MORAVEL_DEV_BUILD picks one fixed set of names or a set of defaults that each give way to a -D
 * definition. The functions then return views of string literals or constexpr arrays, so the
 * results stay valid for the whole run.
 */
#include "cloud/endpoints.hpp"

#if MORAVEL_DEV_BUILD
// The stand-in cloud (tools/standin-cloud serves both hosts).
#define MORAVEL_API_HOST "api.nabric.test"
#define MORAVEL_ASSET_HOST "nabric-assets.oss.test"
#define MORAVEL_PROVIDER_DOMAINS "oss.test", "objects.test", "cdn-cloud.test"
#define MORAVEL_MAKER_DOMAIN "nabric.test"
#define MORAVEL_REGIONAL_DOMAIN "cn-east.oss.test"
#else
// Release values: placeholders under the reserved .example domain until the real hosts are set
// with -DMORAVEL_API_HOST=… and the others at configure time.
#ifndef MORAVEL_API_HOST
#define MORAVEL_API_HOST "api.nabric.example"
#endif
#ifndef MORAVEL_ASSET_HOST
#define MORAVEL_ASSET_HOST "nabric-assets.oss.example"
#endif
#ifndef MORAVEL_PROVIDER_DOMAINS
// An override must expand to exactly three comma-separated string literals, since they fill the
// first three of five array slots. A fourth would not compile, while a missing one would silently
// leave an empty last entry.
#define MORAVEL_PROVIDER_DOMAINS "oss.example", "objects.example", "cdn-cloud.example"
#endif
#ifndef MORAVEL_MAKER_DOMAIN
#define MORAVEL_MAKER_DOMAIN "nabric.example"
#endif
#ifndef MORAVEL_REGIONAL_DOMAIN
#define MORAVEL_REGIONAL_DOMAIN "cn-east.oss.example"
#endif
#endif

#ifndef MORAVEL_APP_VERSION
#define MORAVEL_APP_VERSION "1.1.26"
#endif

namespace moravel::cloud {

std::string_view api_base_url() { return "https://" MORAVEL_API_HOST "/api"; }

std::string_view api_host() { return MORAVEL_API_HOST; }

const std::array<std::string_view, 2>& allowed_download_hosts() {
  static constexpr std::array<std::string_view, 2> hosts{MORAVEL_API_HOST, MORAVEL_ASSET_HOST};
  return hosts;
}

const std::array<std::string_view, 5>& allowed_download_domains() {
  static constexpr std::array<std::string_view, 5> domains{MORAVEL_PROVIDER_DOMAINS, MORAVEL_MAKER_DOMAIN,
                                                           MORAVEL_REGIONAL_DOMAIN};
  return domains;
}

std::string_view default_manifest_url() {
  return "https://" MORAVEL_ASSET_HOST "/music-player-rvc/pretrained_models/manifest.json";
}

std::string_view update_manifest_url() { return "https://" MORAVEL_ASSET_HOST "/music-player-updater/latest.json"; }

std::string_view client_header_value() { return "moravel-desktop/" MORAVEL_APP_VERSION; }

}  // namespace moravel::cloud
