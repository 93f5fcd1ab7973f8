// Objects on the stand-in's storage for the download tests: signed addresses from its test route,
// fixtures uploaded with a signed PUT under a key of this process.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/http/http.hpp"

namespace moravel::test_support {

inline constexpr std::string_view kApi = "https://api.nabric.test/api/open/v1";

inline http::Client test_client() {
  auto client = http::make_client({});
  EXPECT_TRUE(client) << client.error();
  return *client;
}

inline nlohmann::json api_call(const std::string& method, const std::string& path, const std::string& token = {},
                               const std::optional<std::string>& body = std::nullopt) {
  http::Request r;
  r.method = method;
  r.url = fmt::format("{}/{}", kApi, path);
  r.headers.push_back({"Content-Type", "application/json"});
  if (!token.empty()) r.headers.push_back({"Authorization", "Bearer " + token});
  r.body = body;
  auto reply = http::perform(test_client(), r);
  EXPECT_TRUE(reply) << (reply ? "" : reply.error().description);
  if (!reply) return {};
  EXPECT_EQ(reply->status, 200) << reply->body;
  return nlohmann::json::parse(reply->body)["data"];
}

// `text` percent-encoded for a query value (slashes kept).
inline std::string query_escape(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || std::string_view("-._~/").find(static_cast<char>(c)) != std::string_view::npos)
      out.push_back(static_cast<char>(c));
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

// A signed storage address of `key`; a negative ttl gives one that has already expired.
inline std::string signed_url(std::string_view method, std::string_view key, int ttl = 900) {
  return api_call("GET", fmt::format("__standin/sign?method={}&key={}&ttl={}", method, query_escape(key), ttl))["url"];
}

// A session token of the demo account.
inline std::string demo_token() {
  return api_call("POST", "auth/login", {}, R"({"account":"demo","password":"moravel-demo"})")["accessToken"];
}

// A key no other test process uses.
inline std::string unique_key(std::string_view name) {
  static std::atomic<int> counter{0};
  return fmt::format("tests/cache/{}-{}-{}/{}", getpid(), ::time(nullptr), counter++, name);
}

// Uploads `bytes` under a fresh key and answers a signed GET address of it.
inline std::string put_object(std::string_view name, const std::string& bytes) {
  const std::string key = unique_key(name);
  http::Request put;
  put.method = "PUT";
  put.url = signed_url("PUT", key);
  put.body = bytes;
  auto reply = http::perform(test_client(), put);
  EXPECT_TRUE(reply && reply->status == 200);
  return signed_url("GET", key);
}

}  // namespace moravel::test_support
