// The five cloud commands through the real command router, as the interface calls them: JSON
// arguments in, the reply text out, against the stand-in cloud.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "main/commands.hpp"
#include "records/json.hpp"
#include "standin.hpp"

using namespace moravel;
namespace fs = std::filesystem;

namespace {

class CloudCommands : public ::testing::Test {
 protected:
  void SetUp() override { test_support::use_standin_cloud(); }

  test_support::TempHome home;
  AppState state;
  fs::path pictures() const { return home.home() / "Pictures"; }

  CommandReply call(std::string_view name, const Json& args) {
    auto r = call_command(state, name, to_compact_json(args));
    EXPECT_TRUE(r.has_value()) << name;
    return r.value_or(std::unexpected(std::string("not dispatched")));
  }
  // A command that must succeed, its reply parsed.
  Json ok(std::string_view name, const Json& args) {
    auto r = call(name, args);
    EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error());
    return r ? *parse_json(*r) : Json();
  }
  std::string error(std::string_view name, const Json& args) {
    auto r = call(name, args);
    EXPECT_FALSE(r) << name << " answered " << (r ? *r : "");
    return r ? std::string() : r.error();
  }
  std::string signed_url(std::string_view method, std::string_view key, int ttl = 900) {
    const Json reply = ok("cloud_api_request", Json{{"request",
                                                     {{"method", "GET"},
                                                      {"path", fmt::format("/open/v1/__standin/sign?method={}&key={}&ttl={}",
                                                                           method, key, ttl)}}}});
    return reply["body"]["data"]["url"].get<std::string>();
  }
  void write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
};

TEST_F(CloudCommands, ApiRequestAnswersStatusAndBodyWhateverTheStatus) {
  // Sign-in, then a call with the token: the proxy adds the client header and the bearer token.
  const Json login = ok("cloud_api_request", Json{{"request",
                                                   {{"method", " post "},
                                                    {"path", "/open/v1/auth/login"},
                                                    {"body", {{"account", "demo"}, {"password", "moravel-demo"}}}}}});
  ASSERT_EQ(login["status"], 200);
  const std::string token = login["body"]["data"]["accessToken"];
  const Json me = ok("cloud_api_request", Json{{"request",
                                                {{"method", "get"},
                                                 {"path", "/open/v1/users/me"},
                                                 {"accessToken", token},
                                                 {"body", nullptr}}}});
  EXPECT_EQ(me["status"], 200);
  EXPECT_EQ(me["body"]["data"]["username"], "demo");

  // A reply that is not JSON comes back as the made-up envelope (code, message, data); a JSON one
  // as the server wrote it, its keys in the server's order.
  auto page = call("cloud_api_request", Json{{"request", {{"method", "GET"}, {"path", "/open/v1/__standin/raw/502?kind=html"}}}});
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(*page,
            R"({"status":502,"body":{"code":502,"message":"<html><body><h1>502 Bad Gateway</h1></body></html>","data":null}})");
  auto expired = call("cloud_api_request", Json{{"request", {{"method", "GET"}, {"path", "/open/v1/__standin/raw/401?kind=json"}}}});
  ASSERT_TRUE(expired) << expired.error();
  EXPECT_EQ(*expired, R"({"status":401,"body":{"code":401,"message":"登录已过期","data":null}})");
  // 401 is a result, not an error.
  EXPECT_EQ(ok("cloud_api_request", Json{{"request", {{"method", "GET"}, {"path", "/open/v1/users/me"}}}})["status"],
            401);

  EXPECT_EQ(error("cloud_api_request", Json{{"request", {{"method", " head "}, {"path", "/open/v1/users/me"}}}}),
            "云端请求方法暂不支持： head ");
  EXPECT_EQ(error("cloud_api_request", Json{{"request", {{"method", "GET"}, {"path", "/open/v2/users/me"}}}}),
            "云端请求路径不合法");
  EXPECT_EQ(error("cloud_api_request", Json{{"request", {{"path", "/open/v1/users/me"}}}}),
            "invalid args `request` for command `cloud_api_request`: missing field `method`");
}

TEST_F(CloudCommands, MultipartRequestSendsFieldsAndImageParts) {
  write(pictures() / "ref.png", "\x89PNG-bytes");
  const Json reply = ok("cloud_api_multipart_request",
                        Json{{"request",
                              {{"method", "post"},
                               {"path", "/open/v1/__standin/echo"},
                               {"fields", {{"prompt", " a poster "}, {"blank", "  "}}},
                               {"files", Json::array({{{"path", (pictures() / "ref.png").string()}}})}}}});
  ASSERT_EQ(reply["status"], 200);
  const Json& body = reply["body"]["data"]["body"];
  EXPECT_EQ(body["prompt"], " a poster ");
  EXPECT_FALSE(body.contains("blank"));
  ASSERT_EQ(body["__files"].size(), 1u);
  EXPECT_EQ(body["__files"][0]["field"], "image");
  EXPECT_EQ(body["__files"][0]["fileName"], "ref.png");
  EXPECT_EQ(body["__files"][0]["contentType"], "image/png");

  Json nine = Json::array();
  for (int i = 0; i < 9; ++i) nine.push_back({{"path", (pictures() / "ref.png").string()}});
  EXPECT_EQ(error("cloud_api_multipart_request",
                  Json{{"request", {{"method", "POST"}, {"path", "/open/v1/__standin/echo"}, {"fields", Json::object()},
                                    {"files", nine}}}}),
            "一次最多上传 8 张图片");
  EXPECT_EQ(error("cloud_api_multipart_request",
                  Json{{"request", {{"method", "PUT"}, {"path", "/open/v1/__standin/echo"}, {"fields", Json::object()},
                                    {"files", Json::array()}}}}),
            "云端上传请求仅支持 POST");
}

TEST_F(CloudCommands, SignedUploadAndImageDownload) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(60, 'a');
  write(pictures() / "avatar.png", png);
  const std::string key = fmt::format("user-avatars/commands-{}.png", getpid());
  auto uploaded = call("upload_file_to_signed_url", Json{{"uploadUrl", " " + signed_url("PUT", key) + " "},
                                                         {"path", (pictures() / "avatar.png").string()},
                                                         {"contentType", ""}});
  ASSERT_TRUE(uploaded) << uploaded.error();
  EXPECT_EQ(*uploaded, "null");
  EXPECT_EQ(error("upload_file_to_signed_url", Json{{"uploadUrl", "  "}, {"path", "x"}, {"contentType", ""}}),
            "上传地址无效");

  // The uploaded object comes back through the image download, saved under Pictures.
  const Json saved = ok("download_remote_image", Json{{"url", signed_url("GET", key)},
                                                      {"path", (pictures() / "got/avatar copy.png").string()}});
  EXPECT_EQ(saved, fs::canonical(pictures() / "got/avatar copy.png").string());
  std::ifstream in(pictures() / "got/avatar copy.png", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), png);

  EXPECT_EQ(error("download_remote_image",
                  Json{{"url", signed_url("GET", key, -60)}, {"path", (pictures() / "late.png").string()}}),
            "图片下载失败：HTTP 403 Forbidden。链接可能已过期，请重新选择历史任务或再生成");
  EXPECT_FALSE(fs::exists(pictures() / "late.png"));
  EXPECT_EQ(error("download_remote_image", Json{{"url", signed_url("GET", key)}, {"path", "/etc/moravel.png"}}),
            "本地路径不在允许的目录范围内");
}

TEST_F(CloudCommands, LocalImagePreview) {
  write(pictures() / "two.WEBP", "ab");
  EXPECT_EQ(ok("read_local_image_preview", Json{{"path", (pictures() / "two.WEBP").string()}}),
            "data:image/webp;base64,YWI=");
  write(pictures() / "photo.gif", "GIF89a");
  EXPECT_EQ(error("read_local_image_preview", Json{{"path", (pictures() / "photo.gif").string()}}),
            "头像仅支持 PNG、JPG 或 WebP 格式");
  EXPECT_EQ(error("read_local_image_preview", Json{{"path", "/etc/hostname"}}), "本地路径不在允许的目录范围内");
}

}  // namespace
