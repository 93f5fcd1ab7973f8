// The address and path guards, with Node's WHATWG URL parser as the reference for hosts.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "cloud/guards.hpp"
#include "platform/http/url.hpp"
#include "standin.hpp"

using namespace moravel;

namespace {

// Inputs whose host (or failure) must be what a browser sees.
const std::vector<std::string> kHostCases = {
    "https://example.com/",
    "HTTPS://EXAMPLE.COM:443/",
    "https://ex\tam\nple.com/",
    "  https://example.com  ",
    "https:example.com",
    "https:\\\\example.com\\path",
    "https:////example.com",
    "https:///example.com/",
    "https://user:pass@example.com:8443/",
    "https://a@b@example.com/",
    "https://allowed.example\\@127.0.0.1:9/",
    "https://EXAMPLE.COM%2F@evil.com/",
    "https://evil.com#@example.com/",
    "https://%65xample.com/",
    "https://a%2Fb.com/",
    "https://exa%00mple.com/",
    "https://exa mple.com/",
    "https://ex<ample.com/",
    "https://0x7f.1/",
    "https://2130706433/",
    "https://0177.0.0.1/",
    "https://127.1/",
    "https://127.0.0.1./",
    "https://1.0x/",
    "https://09.1/",
    "https://foo.0x/",
    "https://1.2.3.4.5/",
    "https://256.0.0.1/",
    "https://0x100000000/",
    "https://4294967295/",
    "https://[::1]/",
    "https://[0:0:0:0:0:0:0:1]:8443/",
    "https://[::ffff:127.0.0.1]/",
    "https://[2001:DB8::0:1]/",
    "https://[1:2:3:4:5:6:7:8:9]/",
    "https://[::1/",
    "https://ÉXAMPLE.com/",
    "https://例子.测试/",
    "https://ａｐｉ.example.com/",
    "https://xn--nxasmq6b.com/",
    "https://a..b.com/",
    "https://-lead.example.com/",
    "https://example.com:65536/",
    "https://example.com:8x/",
    "https://example.com:/",
    "https://@example.com/",
    "https://user@/",
    "https://",
    "http://example.com/",
    "file:///etc/passwd",
    "file://server/share",
    "javascript:alert(1)",
    "foo://bar/baz",
    "example.com/path",
};

// Node's reading of each input: the hostname, or null when it does not parse.
std::vector<nlohmann::json> node_hostnames(const std::vector<std::string>& inputs, const std::string& dir) {
  const std::string in = dir + "/inputs.json", out = dir + "/hosts.json";
  std::ofstream(in) << nlohmann::json(inputs).dump();
  const std::string script =
      "const fs=require('fs');const a=JSON.parse(fs.readFileSync(process.argv[1],'utf8'));"
      "fs.writeFileSync(process.argv[2],JSON.stringify(a.map(s=>{try{return new URL(s).hostname}catch(e){return null}})))";
  const std::string cmd = std::string(MORAVEL_NODE) + " -e \"" + script + "\" " + in + " " + out;
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream result(out);
  return nlohmann::json::parse(result).get<std::vector<nlohmann::json>>();
}

}  // namespace

TEST(UrlHost, AgreesWithNodeUrl) {
  ASSERT_STRNE(MORAVEL_NODE, "") << "node is needed as the reference parser (tools/packages.txt: nodejs)";
  test_support::TempHome home;
  auto reference = node_hostnames(kHostCases, home.root().string());
  ASSERT_EQ(reference.size(), kHostCases.size());
  for (size_t i = 0; i < kHostCases.size(); ++i) {
    auto ours = url::parse(kHostCases[i]);
    if (reference[i].is_null()) {
      EXPECT_FALSE(ours.has_value()) << kHostCases[i] << " parsed to host " << ours->host.value_or("(none)");
      continue;
    }
    ASSERT_TRUE(ours.has_value()) << kHostCases[i] << ": " << ours.error();
    EXPECT_EQ(ours->host.value_or(""), reference[i].get<std::string>()) << kHostCases[i];
  }
}

TEST(CheckDownloadUrl, Table) {
  test_support::TempHome home;
  const std::string kNotListed = "下载域名不在允许列表：";
  struct Case {
    const char* url;
    std::string expected;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"", "下载地址无效"},
      {" \t\u3000 ", "下载地址无效"},
      {"not a url", "下载地址格式不合法"},
      {"https://api.nabric.test:99999/", "下载地址格式不合法"},
      {"HTTPS://API.NABRIC.TEST/x?sig=1", ""},
      {"  https://nabric-assets.oss.test/music-player-rvc/pretrained_models/manifest.json  ", ""},
      {"http://api.nabric.test/x", "仅允许 HTTPS 下载地址"},
      {"ftp://api.nabric.test/", "仅允许 HTTPS 下载地址"},
      {"javascript:alert(1)", "仅允许 HTTPS 下载地址"},
      {"https://localhost:8443/a", "不允许访问本机或内网下载地址"},
      {"https://LOCALHOST/", "不允许访问本机或内网下载地址"},
      {"https://127.0.0.2/", "不允许访问本机或内网下载地址"},
      {"https://2130706433/", "不允许访问本机或内网下载地址"},
      {"https://0x7f.1/", "不允许访问本机或内网下载地址"},
      {"https://[::1]:443/", "不允许访问本机或内网下载地址"},
      {"https://[0:0::1]/", "不允许访问本机或内网下载地址"},
      {"https://10.0.0.1/", "不允许访问内网下载地址"},
      {"https://172.16.0.1/", "不允许访问内网下载地址"},
      {"https://172.31.255.255/", "不允许访问内网下载地址"},
      {"https://192.168.1.1/", "不允许访问内网下载地址"},
      {"https://169.254.1.1/", "不允许访问内网下载地址"},
      {"https://0.0.0.0/", "不允许访问内网下载地址"},
      {"https://0/", "不允许访问内网下载地址"},
      {"https://172.15.0.1/", kNotListed + "172.15.0.1"},
      {"https://172.32.0.1/", kNotListed + "172.32.0.1"},
      {"https://[::ffff:127.0.0.1]/", kNotListed + "[::ffff:7f00:1]"},
      {"https://oss.test/", ""},
      {"https://a.b.c.cn-east.oss.test/file.wav?expires=1&signature=2", ""},
      {"https://evil-oss.test/", kNotListed + "evil-oss.test"},
      {"https://nabricx.test/", kNotListed + "nabricx.test"},
      {"https://api.nabric.test.evil.com/", kNotListed + "api.nabric.test.evil.com"},
      {"https://API.Nabric.test@evil.com/", kNotListed + "evil.com"},
      {"https://evil.com#@api.nabric.test/", kNotListed + "evil.com"},
      // The standard reads the host "api.nabric.test" here, curl 127.0.0.1: refused.
      {"https://api.nabric.test\\@127.0.0.1:9/", "下载地址格式不合法"},
      {"https://api.nabric.test\\@evil.com/", "下载地址格式不合法"},
      // A tab is dropped by the standard but would reach curl: refused as well.
      {"https://api.nabric\t.test/", "下载地址格式不合法"},
  };
  for (const Case& c : cases) {
    auto result = cloud::check_download_url(c.url);
    if (c.expected.empty()) {
      EXPECT_TRUE(result.has_value()) << c.url << " → " << (result ? "" : result.error());
    } else {
      ASSERT_FALSE(result.has_value()) << c.url << " was accepted";
      EXPECT_EQ(result.error(), c.expected) << c.url;
    }
  }
  // The accepted text is the trimmed input, not a re-serialised URL.
  auto accepted = cloud::check_download_url("  https://api.nabric.test/a%20b?x=1  ");
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->text, "https://api.nabric.test/a%20b?x=1");
  EXPECT_EQ(accepted->host, "api.nabric.test");
}

TEST(CheckCloudRequestPath, Table) {
  struct Case {
    const char* path;
    const char* expected;  // null: accepted
  };
  const char* kBad = "云端请求路径不合法";
  const std::vector<Case> cases = {
      {"", "云端请求路径不能为空"},
      {"  \n ", "云端请求路径不能为空"},
      {"/open/v1/", nullptr},
      {"  /open/v1/users/me  ", nullptr},
      {"/open/v1//double/slash", nullptr},
      {"/open/v1/music-list-gen/tasks?limit=20", nullptr},
      {"/open/v1/music-list-gen/tasks/a%20b", nullptr},
      {"/open/v1/cloud-music/tracks?keyword=a/../b", kBad},  // the query is part of the last piece
      {"/open/v1", kBad},
      {"/open/v2/users", kBad},
      {"open/v1/users", kBad},
      {"/open/v1/./users", kBad},
      {"/open/v1/../admin", kBad},
      {"/open/v1/users/..", kBad},
      {"/open/v1/a\\b", kBad},
      {"/open/v1/https://evil.com", kBad},
      {"/open/v1/%2e%2e/%2e%2e/admin", kBad},
      {"/open/v1/%2E/users", kBad},
      {"/open/v1/.%2e/admin", kBad},
      {"/open/v1/a%2f..%2fadmin", kBad},
      {"/open/v1/a%5cb", kBad},
  };
  for (const Case& c : cases) {
    auto result = cloud::check_cloud_request_path(c.path);
    if (c.expected == nullptr) {
      EXPECT_TRUE(result.has_value()) << c.path << " → " << (result ? "" : result.error());
    } else {
      ASSERT_FALSE(result.has_value()) << c.path << " was accepted";
      EXPECT_EQ(result.error(), c.expected) << c.path;
    }
  }
}

TEST(HostTests, PrivateIpv4AndDomainMatching) {
  for (const char* host : {"10.1.2.3", "127.0.0.1", "172.16.0.0", "172.31.0.1", "192.168.0.1", "169.254.0.1", "0.0.0.0"})
    EXPECT_TRUE(cloud::is_private_ipv4_host(host)) << host;
  for (const char* host : {"172.15.0.1", "172.32.0.1", "8.8.8.8", "0.0.0.1", "10.0.0", "010.0.0.1", "a.b.c.d", "[::1]"})
    EXPECT_FALSE(cloud::is_private_ipv4_host(host)) << host;
  EXPECT_TRUE(cloud::host_matches_domain("oss.test", "oss.test"));
  EXPECT_TRUE(cloud::host_matches_domain("a.b.oss.test", "oss.test"));
  EXPECT_FALSE(cloud::host_matches_domain("xoss.test", "oss.test"));
  EXPECT_FALSE(cloud::host_matches_domain(".oss.test.evil", "oss.test"));
}
