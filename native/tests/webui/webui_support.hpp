// Real-shell helpers of the interface's suites: the player talks to the stand-in cloud and plays
// on the test audio server (the suite's CTest fixtures), and a user signs in through the login
// view. Every case that needs the signed-in frame starts with `sign_in`.
#pragma once

#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "harness.hpp"
#include "standin.hpp"

namespace moravel::test {

// The stand-in cloud's demo account (tools/standin-cloud/README.md).
inline constexpr const char* kDemoAccount = "demo";
inline constexpr const char* kDemoPassword = "moravel-demo";

// The environment variable for the life of the object (the player started meanwhile inherits it).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) { setenv(name, value.c_str(), 1); }
  ~ScopedEnv() { unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
};

// A desktop whose player reaches the stand-in cloud: its CA and host map are exported before the
// player starts, and the player inherits them (PULSE_SERVER comes from the suite's fixture).
class WebUiTest : public ::testing::Test {
 protected:
  WebUiTest() { standin_ = test_support::use_standin_cloud(); }

  // A call of the stand-in made by the test itself, not by the player (its test routes, or the
  // cloud as another client would use it): `url` on one of its hosts, answered {status, body}.
  Json standin_call(const std::string& method, const std::string& url, const std::string& body = {},
                    const std::vector<std::string>& headers = {}) const {
    std::string port = standin_.contains("STANDIN_PORT") ? standin_.at("STANDIN_PORT") : "";
    std::string host = url.substr(8, url.find('/', 8) - 8);
    std::string connect = fmt::format("{}:443:127.0.0.1:{}", host, port);
    CURL* curl = curl_easy_init();
    curl_slist* to = curl_slist_append(nullptr, connect.c_str());
    curl_slist* extra = nullptr;
    for (const auto& h : headers) extra = curl_slist_append(extra, h.c_str());
    std::string reply;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECT_TO, to);
    curl_easy_setopt(curl, CURLOPT_CAINFO, standin_.at("MORAVEL_DEV_CA_FILE").c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, extra);
    if (!body.empty() || method == "PUT" || method == "POST") {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* out) {
      static_cast<std::string*>(out)->append(p, s * n);
      return s * n;
    });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(to);
    curl_slist_free_all(extra);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK) return Json{{"status", 0}, {"body", curl_easy_strerror(rc)}};
    Json parsed = Json::parse(reply, nullptr, false);
    return Json{{"status", status}, {"body", parsed.is_discarded() ? Json(reply) : parsed}};
  }

  // The API calls the stand-in received after `since`: [{seq, method, path, token}], token being
  // the first 16 hex digits of the bearer token's SHA-256.
  Json standin_requests(long since = 0) const {
    Json r = standin_call("GET", fmt::format("https://api.nabric.test/api/open/v1/__standin/requests?since={}", since));
    return r["body"]["data"];
  }

  static std::string token_fingerprint(std::string_view token) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), digest);
    std::string hex;
    for (int i = 0; i < 8; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
  }

  static void wait_loaded(Driver& d, const std::string& label) {
    ASSERT_TRUE(eventually([&] { return d.switch_to(label); })) << label;
    ASSERT_TRUE(eventually([&] { return d.eval("return document.readyState === 'complete';") == true; })) << label;
  }

  // Main has booted and handed over: the splash is gone.
  static void wait_main_ready(Driver& d) {
    ASSERT_TRUE(d.switch_to("main"));
    ASSERT_TRUE(eventually([&] { return d.eval("return await __MORAVEL__.window.exists('splashscreen');") == false; }))
        << d.player_log();
  }

  // Signs in through main's login view as a user would, and waits for the signed-in frame.
  static void sign_in(Driver& d, const std::string& account = kDemoAccount, const std::string& password = kDemoPassword) {
    wait_main_ready(d);
    std::optional<std::string> field;
    ASSERT_TRUE(eventually([&] { return (field = d.find(".login-form input[name=\"account\"]")).has_value(); }))
        << "no login view";
    d.type(*field, account);
    auto secret = d.find(".login-form input[name=\"password\"]");
    ASSERT_TRUE(secret);
    d.type(*secret, password);
    // A user who has seen this version's onboarding tour: its masks would cover the frame.
    d.eval("localStorage.setItem('moravel-onboarding-seen-version', '" MORAVEL_APP_VERSION "');");
    auto submit = d.find(".login-submit");
    ASSERT_TRUE(submit);
    d.click(*submit);
    ASSERT_TRUE(eventually([&] { return d.eval("return !!document.querySelector('.app-frame');") == true; }))
        << d.eval("return document.querySelector('.login-error')?.textContent ?? '';").dump() << d.player_log();
  }

  Desktop desktop;

 private:
  std::map<std::string, std::string> standin_;
};

}  // namespace moravel::test
