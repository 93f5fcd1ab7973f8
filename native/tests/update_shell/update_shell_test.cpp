// The software update in the real player: the player runs from a temporary install folder, the
// stand-in cloud offers packages signed with the development key; the update window refuses a
// package altered after signing and an older signed version with their texts, then downloads a
// good one with progress, installs it and the player restarts into it.
#include <gtest/gtest.h>
#include <signal.h>

#include <set>

#include "harness.hpp"
#include "platform/http/http.hpp"
#include "standin.hpp"

using namespace moravel::test;
namespace http = moravel::http;

namespace {

void run_ok(const std::string& program, std::vector<std::string> args) {
  auto r = moravel::run_to_end({.program = program, .args = std::move(args), .stderr_to = moravel::Stdio::pipe()},
                               std::chrono::seconds(120));
  ASSERT_TRUE(r.has_value()) << program;
  ASSERT_TRUE(r->status.success()) << program << ": " << r->stderr_text;
}

// Asks the stand-in to offer an update.
void publish(const Json& offer) {
  auto client = http::make_client({.connect_timeout = std::chrono::seconds(10), .total_timeout = std::chrono::seconds(60)});
  ASSERT_TRUE(client.has_value());
  http::Request request;
  request.method = "POST";
  request.url = "https://api.nabric.test/api/open/v1/__standin/update";
  request.headers = {{"Content-Type", "application/json"}};
  request.body = offer.dump();
  auto reply = http::perform(*client, request);
  ASSERT_TRUE(reply.has_value()) << reply.error().description;
  ASSERT_EQ(reply->status, 200) << reply->body;
}

// Processes whose program lies in `folder`.
std::set<pid_t> processes_running_from(const fs::path& folder) {
  std::set<pid_t> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto exe = fs::read_symlink(entry.path() / "exe", ec);
    if (!ec && exe.string().starts_with(folder.string() + "/")) out.insert(std::stoi(name));
  }
  return out;
}

// The value of a script, or null while the page cannot answer (it is loading or going away).
Json try_eval(Driver& d, const std::string& body) {
  try {
    return d.eval(body);
  } catch (const std::exception&) {
    return nullptr;
  }
}

bool try_switch(Driver& d, const std::string& label) {
  try {
    return d.switch_to(label);
  } catch (const std::exception&) {
    return false;
  }
}

// Presses "立即更新".
void press_install(Driver& d) { d.eval("document.querySelector('.update-primary-btn').click();"); }

class UpdateShellTest : public ::testing::Test {
 protected:
  void SetUp() override { moravel::test_support::use_standin_cloud(); }
  Desktop desktop;
};

TEST_F(UpdateShellTest, RefusesBadPackagesThenInstallsAndRestartsIntoTheNewVersion) {
  const fs::path root = desktop.root() / "install";
  const fs::path running = root / "versions" / "1.1.26";
  fs::create_directories(running);
  run_ok("objcopy", {"--strip-debug", MORAVEL_PLAYER, (running / "nabric_music_player").string()});
  fs::create_directory_symlink("versions/1.1.26", root / "current");
  setenv("MORAVEL_DEV_UPDATE_INSTALL_DIR", root.c_str(), 1);

  // The release archive of "1.1.27": the same player in the archive's one top folder.
  const fs::path pack = desktop.root() / "pack" / "moravel-1.1.27-linux-x86_64";
  fs::create_directories(pack);
  fs::copy_file(running / "nabric_music_player", pack / "nabric_music_player");
  std::ofstream(pack / "RELEASE") << "1.1.27\n";
  const fs::path archive = desktop.root() / "moravel-1.1.27-linux-x86_64.tar.gz";
  run_ok("tar", {"-czf", archive.string(), "-C", (desktop.root() / "pack").string(), pack.filename().string()});
  const auto archive_size = fs::file_size(archive);

  Driver d(desktop, root / "current" / "nabric_music_player");
  ASSERT_TRUE(d.switch_to("main"));
  ASSERT_TRUE(eventually([&] { return d.eval("return await __MORAVEL__.window.exists('splashscreen');") == false; }))
      << d.player_log();

  auto open_update_window = [&] {
    d.switch_to("main");
    d.eval("await __MORAVEL__.window.create('update', {url: 'index.html', title: '软件更新', width: 480, height: 420,"
           " center: true, decorations: false, visible: false});");
    ASSERT_TRUE(eventually([&] { return try_switch(d, "update"); }));
    ASSERT_TRUE(eventually([&] {
      return try_eval(d, "const b = document.querySelector('.update-primary-btn');"
                    "return !!b && b.textContent.includes('立即更新') && !b.disabled;") == true;
    })) << d.player_log();
    EXPECT_EQ(d.eval("return document.querySelector('.update-version').textContent;"), "1.1.27");
  };
  // The window is closed from main: a script in the window that closes it gets no answer.
  auto install_fails_with = [&](const std::string& text) {
    press_install(d);
    ASSERT_TRUE(eventually([&] {
      Json e = try_eval(d, "const e = document.querySelector('.message-error'); return e ? e.textContent : '';");
      return e.is_string() && e.get<std::string>().find(text) != std::string::npos;
    }, 60s)) << d.eval("return document.body.innerText;").dump() << d.player_log();
    EXPECT_EQ(fs::read_symlink(root / "current"), fs::path("versions/1.1.26"));
    EXPECT_FALSE(fs::exists(root / "versions" / "1.1.27"));
    ASSERT_TRUE(eventually([&] { return try_switch(d, "main"); }));
    d.eval("await __MORAVEL__.window.close('update');");
    ASSERT_TRUE(eventually([&] { return try_eval(d, "return await __MORAVEL__.window.exists('update');") == false; }));
  };

  publish({{"version", "1.1.27"}, {"archive", archive.string()}, {"notes", "演示更新"}, {"tamper", true}});
  open_update_window();
  install_fails_with("文件内容与签名不符");

  publish({{"version", "1.1.27"}, {"archive", archive.string()}, {"signedVersion", "1.1.20"}});
  open_update_window();
  install_fails_with("不比当前版本 1.1.26 新");

  // A good package, sent slowly enough (about 3 s) to watch the progress.
  publish({{"version", "1.1.27"}, {"archive", archive.string()}, {"notes", "演示更新"},
           {"rate", static_cast<long long>(archive_size / 3)}});
  open_update_window();
  press_install(d);
  std::set<std::string> seen;
  std::set<pid_t> restarted;
  ASSERT_TRUE(eventually([&] {
    restarted = processes_running_from(root / "versions" / "1.1.27");
    if (!restarted.empty()) return true;
    // The page goes away with the restart.
    Json text = try_eval(d, "const p = document.querySelector('.update-progress-percent'); return p ? p.textContent : '';");
    if (text.is_string() && !text.get<std::string>().empty()) seen.insert(text.get<std::string>());
    return false;
  }, 90s)) << d.player_log();
  d.forget_session();
  bool partial = std::any_of(seen.begin(), seen.end(), [](const std::string& t) {
    return t != "--" && t != "100%" && t.ends_with("%");
  });
  EXPECT_TRUE(partial) << "percentages seen: " << Json(std::vector<std::string>(seen.begin(), seen.end())).dump();
  EXPECT_EQ(fs::read_symlink(root / "current"), fs::path("versions/1.1.27"));
  EXPECT_TRUE(fs::exists(root / "current" / "RELEASE"));
  EXPECT_TRUE(fs::is_symlink(root / "versions" / "1.1.27" / "rvc-runtime"));
  EXPECT_TRUE(fs::exists(running / "nabric_music_player"));  // the previous version stays for now
  EXPECT_FALSE(fs::exists(root / ".staging"));
  // The restarted player is the new version's program; it is ended here.
  for (pid_t pid : restarted) ::kill(pid, SIGTERM);
  EXPECT_TRUE(eventually([&] { return processes_running_from(root / "versions" / "1.1.27").empty(); }, 15s));
  for (pid_t pid : processes_running_from(root / "versions" / "1.1.27")) ::kill(pid, SIGKILL);
  publish(Json::object());  // back to no update for the other suites
}

}  // namespace
