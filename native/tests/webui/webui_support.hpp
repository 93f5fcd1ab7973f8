// Real-shell helpers of the interface's suites: the player talks to the stand-in cloud and plays
// on the test audio server (the suite's CTest fixtures), and a user signs in through the login
// view. Every case that needs the signed-in frame starts with `sign_in`.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "harness.hpp"
#include "standin.hpp"

namespace moravel::test {

// The stand-in cloud's demo account (tools/standin-cloud/README.md).
inline constexpr const char* kDemoAccount = "demo";
inline constexpr const char* kDemoPassword = "moravel-demo";

// A desktop whose player reaches the stand-in cloud: its CA and host map are exported before the
// player starts, and the player inherits them (PULSE_SERVER comes from the suite's fixture).
class WebUiTest : public ::testing::Test {
 protected:
  WebUiTest() { standin_ = test_support::use_standin_cloud(); }

  // The stand-in's port, for its test routes.
  std::string standin_port() const { return standin_.contains("STANDIN_PORT") ? standin_.at("STANDIN_PORT") : ""; }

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
