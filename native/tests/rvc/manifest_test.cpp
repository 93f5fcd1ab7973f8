// The runtime manifest: its address and its fetch from the stand-in object storage over HTTPS.
#include "rvc/manifest.hpp"

#include <gtest/gtest.h>

#include "cloud/endpoints.hpp"
#include "rvc_test_support.hpp"
#include "standin.hpp"

using namespace moravel;
using namespace moravel::rvctest;

namespace {

// Checks how the manifest address is chosen and what a fetch from it returns. The first test
// changes one environment variable and reads the address back; the second fetches from the default
// address, then points the same variable at replies that must fail.
TEST(RuntimeManifest, AddressFromTheEnvironmentOrTheBuild) {
  RvcEnv env;
  const std::string fallback(cloud::default_manifest_url());
  EXPECT_TRUE(fallback.ends_with("/music-player-rvc/pretrained_models/manifest.json"));
  EXPECT_EQ(pretrained_manifest_url(), fallback);
  env.vars.set("NABRIC_RVC_PRETRAINED_MANIFEST_URL", " \t ");
  EXPECT_EQ(pretrained_manifest_url(), fallback);
  // A value that is not blank is used exactly as it stands, surrounding spaces included; blank
  // testing does not trim it.
  env.vars.set("NABRIC_RVC_PRETRAINED_MANIFEST_URL", " https://mirror.test/m.json ");
  EXPECT_EQ(pretrained_manifest_url(), " https://mirror.test/m.json ");
}

TEST(RuntimeManifest, FetchReadsTheManifestOrSaysWhyNot) {
  RvcEnv env;
  test_support::use_standin_cloud();
  auto manifest = fetch_runtime_manifest();
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->base_url, "https://nabric-assets.oss.test/music-player-rvc/pretrained_models");

  const std::string raw = "https://api.nabric.test/api/open/v1/__standin/raw/";
  // The three failures are a body without `items`, an HTTP error status and a request that cannot
  // be sent.
  const std::pair<std::string, std::string> cases[] = {
      {raw + "200?kind=json", "解析运行环境清单失败: error decoding response body: missing field `items`"},
      // The address is named without its query.
      {raw + "503?kind=html", "读取运行环境清单失败: HTTP status server error (503 Service Unavailable) for url (" + raw +
                                  "503)"},
      {"http://nabric-assets.oss.test/music-player-rvc/pretrained_models/manifest.json",
       "读取运行环境清单失败: error sending request for url "
       "(http://nabric-assets.oss.test/music-player-rvc/pretrained_models/manifest.json): "},
  };
  for (const auto& [url, error] : cases) {
    env.vars.set("NABRIC_RVC_PRETRAINED_MANIFEST_URL", url);
    auto fetched = fetch_runtime_manifest();
    ASSERT_FALSE(fetched) << url;
    // A prefix is compared because the last case ends in ": ", after which the transport's own
    // reason follows.
    EXPECT_TRUE(fetched.error().starts_with(error)) << fetched.error();
  }
}

}  // namespace
