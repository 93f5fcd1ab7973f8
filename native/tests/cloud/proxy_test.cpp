// The cloud API proxy against the stand-in cloud.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "cloud/endpoints.hpp"
#include "cloud/proxy.hpp"
#include "standin.hpp"

using namespace moravel;
using cloud::Json;

namespace {

class Proxy : public ::testing::Test {
 protected:
  void SetUp() override { test_support::use_standin_cloud(); }

  std::string sign_in() {
    auto reply = cloud::cloud_api_send("POST", "/open/v1/auth/login", std::nullopt,
                                       Json{{"account", "demo"}, {"password", "moravel-demo"}});
    EXPECT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->status, 200);
    return reply->body["data"]["accessToken"].get<std::string>();
  }

  // The request as the stand-in received it.
  Json echo(std::string_view method, const std::optional<std::string>& token, const std::optional<Json>& body) {
    auto reply = cloud::cloud_api_send(method, "/open/v1/__standin/echo", token, body);
    EXPECT_TRUE(reply) << reply.error();
    return reply ? reply->body["data"] : Json();
  }

  static std::vector<std::string> header_names(const Json& echoed) {
    std::vector<std::string> names;
    for (const auto& h : echoed["headers"]) names.push_back(h[0].get<std::string>());
    return names;
  }

  static std::optional<std::string> header(const Json& echoed, std::string_view name) {
    for (const auto& h : echoed["headers"])
      if (h[0] == name) return h[1].get<std::string>();
    return std::nullopt;
  }

  test_support::TempHome home_;
};

TEST_F(Proxy, MethodRules) {
  struct Case {
    const char* method;
    const char* expected_error;  // null: sent with the method `sent`
    const char* sent;
  };
  const std::vector<Case> cases = {
      {" patch ", nullptr, "PATCH"},
      {"get", nullptr, "GET"},
      {"Delete", nullptr, "DELETE"},
      {"\u3000post\t", nullptr, "POST"},
      {"HEAD", "云端请求方法暂不支持：HEAD", nullptr},
      {" head ", "云端请求方法暂不支持： head ", nullptr},
      {"OPTIONS", "云端请求方法暂不支持：OPTIONS", nullptr},
      {"BREW", "云端请求方法暂不支持：BREW", nullptr},
      {"", "云端请求方法不合法", nullptr},
      {"   ", "云端请求方法不合法", nullptr},
      {"GE T", "云端请求方法不合法", nullptr},
      {"GET\r\nX-Injected: 1", "云端请求方法不合法", nullptr},
  };
  for (const Case& c : cases) {
    auto reply = cloud::cloud_api_send(c.method, "/open/v1/__standin/echo", std::nullopt, std::nullopt);
    if (c.expected_error != nullptr) {
      ASSERT_FALSE(reply) << c.method;
      EXPECT_EQ(reply.error(), c.expected_error);
    } else {
      ASSERT_TRUE(reply) << c.method << ": " << reply.error();
      EXPECT_EQ(reply->body["data"]["method"], c.sent);
    }
  }
  auto bad_path = cloud::cloud_api_send("GET", "/open/v1/%2e%2e/%2e%2e/admin", std::nullopt, std::nullopt);
  ASSERT_FALSE(bad_path);
  EXPECT_EQ(bad_path.error(), "云端请求路径不合法");
}

TEST_F(Proxy, HeadersTokenAndBody) {
  // Without a body: still Content-Type JSON, then the client header; a blank token sends no
  // Authorization, and no "Expect: 100-continue" ever goes out.
  Json bare = echo("GET", std::string(" \t "), std::nullopt);
  auto names = header_names(bare);
  auto pos = [&](const char* n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  ASSERT_LT(pos("Content-Type"), static_cast<long>(names.size()));
  EXPECT_LT(pos("Content-Type"), pos(cloud::kClientHeaderName.data()));
  EXPECT_EQ(header(bare, "Content-Type"), "application/json");
  EXPECT_EQ(header(bare, "X-Nabric-Client"), "moravel-desktop/1.1.26");
  EXPECT_FALSE(header(bare, "Authorization"));
  EXPECT_FALSE(header(bare, "Expect"));
  EXPECT_TRUE(bare["body"].is_null());

  // A token with blanks around it goes as given, after the client header; the body as JSON.
  Json body = {{"name", "歌"}, {"n", 1}};
  Json full = echo("POST", std::string(" tok-1234567890abcdef "), body);
  names = header_names(full);
  EXPECT_LT(pos("X-Nabric-Client"), pos("Authorization"));
  EXPECT_EQ(header(full, "Authorization"), "Bearer  tok-1234567890abcdef ");
  EXPECT_EQ(full["body"], body);

  // A token that would split the request is never sent.
  auto injected = cloud::cloud_api_send("GET", "/open/v1/users/me", std::string("abc\r\nX-Evil: 1"), std::nullopt);
  ASSERT_FALSE(injected);
  EXPECT_TRUE(injected.error().starts_with(fmt::format("云端服务连接失败：{}，", cloud::api_base_url())))
      << injected.error();
}

TEST_F(Proxy, SignedInCallsAndUnauthorised) {
  std::string token = sign_in();
  EXPECT_GE(token.size(), 16u);
  auto me = cloud::cloud_api_send("GET", "/open/v1/users/me", token, std::nullopt);
  ASSERT_TRUE(me) << me.error();
  EXPECT_EQ(me->status, 200);
  EXPECT_EQ(me->body["code"], 0);
  EXPECT_EQ(me->body["data"]["username"], "demo");

  auto tracks = cloud::cloud_api_send("GET", "/open/v1/cloud-music/tracks?page=2&pageSize=3&sort=latest", token,
                                      std::nullopt);
  ASSERT_TRUE(tracks) << tracks.error();
  EXPECT_EQ(tracks->body["data"]["page"], 2);
  EXPECT_EQ(tracks->body["data"]["total"], 4);
  EXPECT_EQ(tracks->body["data"]["items"].size(), 1u);

  // A bad token is an HTTP 401 with the envelope: a successful command result.
  auto refused = cloud::cloud_api_send("GET", "/open/v1/users/me", std::string("not-a-valid-token-at-all"),
                                       std::nullopt);
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(refused->body["code"], 401);
  EXPECT_TRUE(refused->body["data"].is_null());
}

TEST_F(Proxy, RepliesThatAreNotTheEnvelope) {
  struct Case {
    const char* path;
    std::uint16_t status;
    Json body;
  };
  const std::vector<Case> cases = {
      {"/open/v1/__standin/raw/502?kind=html", 502,
       Json{{"code", 502}, {"message", "<html><body><h1>502 Bad Gateway</h1></body></html>"}, {"data", nullptr}}},
      {"/open/v1/__standin/raw/204?kind=empty", 204, Json{{"code", 204}, {"message", ""}, {"data", nullptr}}},
      {"/open/v1/__standin/raw/401?kind=json", 401,
       Json{{"code", 401}, {"message", "登录已过期"}, {"data", nullptr}}},
      {"/open/v1/__standin/raw/200?kind=string", 200, Json("just text")},
      {"/open/v1/__standin/raw/200?kind=number", 200, Json(42)},
      {"/open/v1/__standin/raw/500?kind=latin1", 500,
       Json{{"code", 500}, {"message", "caf\uFFFD \uFFFD"}, {"data", nullptr}}},
  };
  for (const Case& c : cases) {
    auto reply = cloud::cloud_api_send("GET", c.path, std::nullopt, std::nullopt);
    ASSERT_TRUE(reply) << c.path << ": " << reply.error();
    EXPECT_EQ(reply->status, c.status) << c.path;
    // The body goes on as the server sent it, its keys in the server's order.
    EXPECT_EQ(to_compact_json(reply->body), to_compact_json(c.body)) << c.path;
  }
}

TEST_F(Proxy, TimeOutsAndUnreachable) {
  // The stand-in holds these replies until the client gives up (two minutes at most), so the
  // limits need only leave room for the TLS handshake and the head on a loaded machine (the whole
  // test run shares one stand-in). Both calls wait at once.
  http::ClientOptions patient;
  patient.connect_timeout = std::chrono::seconds(20);
  patient.total_timeout = std::chrono::seconds(20);
  auto client = http::make_client(patient);
  ASSERT_TRUE(client);
  const std::string connect_prefix = fmt::format("云端服务连接失败：{}，", cloud::api_base_url());

  auto slow_call = std::async(std::launch::async, [client = *client]() mutable {
    return cloud::cloud_api_send("GET", "/open/v1/__standin/raw/200?kind=json&delay=120", std::nullopt,
                                 std::nullopt, &client);
  });
  auto stalled = cloud::cloud_api_send("GET", "/open/v1/__standin/raw/200?kind=stall&stall=120", std::nullopt,
                                       std::nullopt, &*client);
  auto slow = slow_call.get();

  // No head within the time: a connection failure.
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().starts_with(connect_prefix)) << slow.error();
  EXPECT_NE(slow.error().find("timed out"), std::string::npos) << slow.error();

  // The head came, the body did not: a read failure.
  ASSERT_FALSE(stalled);
  EXPECT_TRUE(stalled.error().starts_with("读取云端响应失败: ")) << stalled.error();
}

TEST_F(Proxy, MultipartUploads) {
  std::string token = sign_in();
  const auto pictures = home_.home() / "Pictures";
  std::filesystem::create_directories(pictures);
  std::vector<cloud::MultipartFile> files;
  for (int i = 0; i < 9; ++i) {
    auto path = pictures / fmt::format("ref{}.PNG", i);
    std::ofstream(path, std::ios::binary) << std::string(1000 + i, static_cast<char>('a' + i));
    files.push_back(cloud::MultipartFile{path.string(), std::nullopt, std::nullopt});
  }
  const std::vector<std::pair<std::string, std::string>> fields = {
      {"prompt", " 夏日 歌单 "}, {"workflow", "playlist"}, {"size", "   "}, {" ", "x"}, {"quality", ""}};

  auto nine = cloud::cloud_api_multipart_send("POST", "/open/v1/music-list-gen/images/edits", token, fields, files);
  ASSERT_FALSE(nine);
  EXPECT_EQ(nine.error(), "一次最多上传 8 张图片");
  auto none = cloud::cloud_api_multipart_send("POST", "/open/v1/music-list-gen/images/edits", token, fields, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "请先选择要上传的图片");
  auto put = cloud::cloud_api_multipart_send("put", "/open/v1/music-list-gen/images/edits", token, fields, files);
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error(), "云端上传请求仅支持 POST");

  for (size_t count : {size_t{1}, size_t{8}}) {
    std::vector<cloud::MultipartFile> some(files.begin(), files.begin() + static_cast<long>(count));
    some[0].field_name = "  ";
    if (count == 8) some[1].file_name = "renamed.png", some[1].field_name = "extra";
    auto reply = cloud::cloud_api_multipart_send(" post ", "/open/v1/__standin/echo", token, fields, some);
    ASSERT_TRUE(reply) << reply.error();
    const Json& got = reply->body["data"]["body"];
    EXPECT_EQ(got["prompt"], " 夏日 歌单 ");  // blanks kept
    EXPECT_EQ(got["workflow"], "playlist");
    EXPECT_FALSE(got.contains("size"));  // blank values are left out
    EXPECT_FALSE(got.contains("quality"));
    ASSERT_EQ(got["__files"].size(), count);
    EXPECT_EQ(got["__files"][0]["field"], "image");
    EXPECT_EQ(got["__files"][0]["fileName"], "ref0.PNG");
    EXPECT_EQ(got["__files"][0]["contentType"], "image/png");
    EXPECT_EQ(got["__files"][0]["size"], 1000);
    if (count == 8) {
      EXPECT_EQ(got["__files"][1]["field"], "extra");
      EXPECT_EQ(got["__files"][1]["fileName"], "renamed.png");
      EXPECT_EQ(got["__files"][7]["size"], 1007);
    }
    auto ctype = header(reply->body["data"], "Content-Type");
    ASSERT_TRUE(ctype);
    EXPECT_TRUE(ctype->starts_with("multipart/form-data; boundary=")) << *ctype;
  }

  // A file outside the allowed folders stops the call before anything is sent.
  auto outside = cloud::cloud_api_multipart_send("POST", "/open/v1/__standin/echo", token, {},
                                                 {cloud::MultipartFile{"/etc/hostname", std::nullopt, std::nullopt}});
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), "本地路径不在允许的目录范围内");
}

TEST_F(Proxy, ConcurrentFirstCallsShareOneClient) {
  std::vector<std::thread> threads;
  std::vector<std::expected<cloud::CloudReply, std::string>> replies(6);
  for (size_t i = 0; i < replies.size(); ++i)
    threads.emplace_back([&, i] { replies[i] = cloud::cloud_api_send("GET", "/open/v1/__standin/echo", std::nullopt, std::nullopt); });
  for (auto& t : threads) t.join();
  for (auto& r : replies) EXPECT_TRUE(r && r->status == 200);
  auto a = cloud::cloud_http_client(), b = cloud::cloud_http_client();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->pool.get(), b->pool.get());
}

}  // namespace
