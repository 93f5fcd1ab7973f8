#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "standin.hpp"
#include "updater/manifest.hpp"
#include "updater/minisign.hpp"
#include "updater/updater.hpp"

namespace fs = std::filesystem;
using namespace moravel;
using namespace moravel::updater;

namespace {

std::string run(const std::string& program, std::vector<std::string> args) {
  auto out = run_to_end({.program = program, .args = std::move(args), .stderr_to = Stdio::pipe()},
                        std::chrono::seconds(60));
  EXPECT_TRUE(out.has_value()) << program;
  if (!out) return {};
  EXPECT_TRUE(out->status.success()) << program << ": " << out->stderr_text;
  return out->stdout_text;
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string base64_of(const fs::path& p) {
  std::string text = run("base64", {"-w0", p.string()});
  return text;
}

// A minisign key pair made by the minisign tool (no password).
struct KeyPair {
  fs::path pub;
  fs::path secret;
};

KeyPair make_key(const fs::path& dir, const std::string& name) {
  fs::create_directories(dir);
  KeyPair k{dir / (name + ".pub"), dir / (name + ".key")};
  run("minisign", {"-G", "-W", "-f", "-p", k.pub.string(), "-s", k.secret.string()});
  return k;
}

// Signs `file` with the trusted comment; `legacy` makes the old whole-file signature.
std::string sign(const KeyPair& key, const fs::path& file, const std::string& comment, bool legacy = false) {
  fs::path sig = file.string() + ".minisig";
  std::vector<std::string> args{"-S", "-s", key.secret.string(), "-m", file.string(), "-x", sig.string(), "-t", comment};
  if (legacy) args.push_back("-l");
  run("minisign", args);
  return read_text(sig);
}

// A release archive: one top folder holding an executable nabric_music_player that prints `tag`.
void make_archive(const fs::path& work, const fs::path& archive, const std::string& tag) {
  fs::path top = work / "pack" / "moravel-linux-x86_64";
  fs::remove_all(work / "pack");
  write_text(top / "nabric_music_player", "#!/bin/sh\necho " + tag + "\n");
  fs::permissions(top / "nabric_music_player", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  write_text(top / "plugins" / "README", "bundles\n");
  run("tar", {"-czf", archive.string(), "-C", (work / "pack").string(), "moravel-linux-x86_64"});
}

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::use_standin_cloud();
    std::random_device rd;
    store_ = "updater-" + std::to_string(rd());
    store_dir_ = fs::path(MORAVEL_STANDIN_STATE) / "objects" / "stores" / store_;
    keys_ = home_.root() / "keys";
    trusted_ = make_key(keys_, "trusted");
    root_ = home_.root() / "install";
    running_ = root_ / "versions" / "1.1.26";
    write_text(running_ / "nabric_music_player", "#!/bin/sh\necho old\n");
    write_text(running_ / "rvc-runtime" / "config" / "runtime.json", "{}\n");
    fs::create_directory_symlink("versions/1.1.26", root_ / "current");
    settings_.manifest_url = "https://nabric-assets.oss.test/music-player-updater/latest.json";
    settings_.public_key = base64_of(trusted_.pub);
    settings_.install_root = root_;
    settings_.current_version = "1.1.26";
  }
  void TearDown() override { fs::remove_all(store_dir_); }

  // Puts a package on the stand-in's storage; answers the offer that names it.
  UpdateOffer publish(const std::string& name, const std::string& version, const std::string& signature) {
    return UpdateOffer{version, "1.1.26", std::nullopt, std::nullopt,
                       "https://nabric-assets.oss.test/__standin/store/" + store_ + "/" + name, signature};
  }

  fs::path package_path(const std::string& name) { return store_dir_ / name; }

  // The running version, `current` and the install folder are as they were before the install.
  void expect_untouched() {
    EXPECT_EQ(fs::read_symlink(root_ / "current"), fs::path("versions/1.1.26"));
    EXPECT_EQ(read_text(running_ / "nabric_music_player"), "#!/bin/sh\necho old\n");
    EXPECT_EQ(read_text(running_ / "rvc-runtime" / "config" / "runtime.json"), "{}\n");
    std::vector<std::string> versions;
    for (auto& e : fs::directory_iterator(root_ / "versions")) versions.push_back(e.path().filename().string());
    EXPECT_EQ(versions, std::vector<std::string>{"1.1.26"});
  }

  void expect_installed(const std::expected<fs::path, std::string>& result, const std::string& tag) {
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, root_ / "current" / "nabric_music_player");
    EXPECT_EQ(fs::read_symlink(root_ / "current"), fs::path("versions/1.1.27"));
    EXPECT_EQ(run((root_ / "current" / "nabric_music_player").string(), {}), tag + "\n");
    // The conversion runtime moved to the shared folder; both versions reach it.
    EXPECT_EQ(read_text(root_ / "rvc-runtime" / "config" / "runtime.json"), "{}\n");
    EXPECT_EQ(read_text(root_ / "current" / "rvc-runtime" / "config" / "runtime.json"), "{}\n");
    EXPECT_EQ(read_text(running_ / "rvc-runtime" / "config" / "runtime.json"), "{}\n");
    EXPECT_FALSE(fs::exists(root_ / ".staging"));
  }

  test_support::TempHome home_;
  std::string store_;
  fs::path store_dir_;
  fs::path keys_;
  KeyPair trusted_;
  fs::path root_;
  fs::path running_;
  UpdateSettings settings_;
};

TEST_F(UpdaterTest, SignatureTable) {
  KeyPair other = make_key(keys_, "other");
  fs::create_directories(store_dir_);
  const std::string good = release_comment("1.1.27");
  struct Case {
    std::string name;
    const KeyPair* key;
    std::string comment;
    std::string accepted;
    bool legacy;
    enum { Keep, AlterPackage, AlterComment } tamper;
    std::string error;  // empty: installs
  };
  const std::vector<Case> cases = {
      {"good", &trusted_, good, "1.1.27", false, Case::Keep, ""},
      {"wrong key id", &other, good, "1.1.27", false, Case::Keep, "不是本程序信任的密钥"},
      {"altered package", &trusted_, good, "1.1.27", false, Case::AlterPackage, "文件内容与签名不符"},
      {"altered trusted comment", &trusted_, good, "1.1.27", false, Case::AlterComment, "可信注释与签名不符"},
      {"older version signed", &trusted_, release_comment("1.1.20"), "1.1.27", false, Case::Keep,
       "不比当前版本 1.1.26 新"},
      {"same version signed", &trusted_, release_comment("1.1.26"), "1.1.27", false, Case::Keep, "不比当前版本"},
      {"another version than accepted", &trusted_, release_comment("1.1.28"), "1.1.27", false, Case::Keep,
       "与所选的更新 1.1.27 不符"},
      {"other platform", &trusted_, release_comment("1.1.27", "windows-x86_64"), "1.1.27", false, Case::Keep, "平台"},
      {"comment without version", &trusted_, "timestamp:1 file:x", "1.1.27", false, Case::Keep, "未注明版本"},
      {"legacy signature", &trusted_, good, "1.1.27", true, Case::Keep, "旧格式"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = "moravel-" + std::to_string(n++) + ".tar.gz";
    make_archive(home_.root(), package_path(file), c.name);
    std::string signature = sign(*c.key, package_path(file), c.comment, c.legacy);
    if (c.tamper == Case::AlterPackage) {
      std::string bytes = read_text(package_path(file));
      bytes[bytes.size() / 2] ^= 0x01;
      write_text(package_path(file), bytes);
    } else if (c.tamper == Case::AlterComment) {
      auto at = signature.find("version:1.1.27");
      ASSERT_NE(at, std::string::npos);
      signature.replace(at, 14, "version:1.1.99");
    }
    std::vector<std::string> events;
    InstallObserver observer{
        .on_started = [&](std::optional<std::uint64_t> size) { events.push_back(size ? "Started" : "Started?"); },
        .on_progress = [&](std::uint64_t) { if (events.back() != "Progress") events.push_back("Progress"); },
        .on_finished = [&] { events.push_back("Finished"); },
    };
    // The manifest carries the signature as the base64 of the file; the file's text works too.
    std::string carried = n % 2 ? signature : run("base64", {"-w0", (package_path(file).string() + ".minisig")});
    if (c.tamper == Case::AlterComment) carried = signature;
    auto result = install_update(settings_, publish(file, c.accepted, carried), running_ / "nabric_music_player", observer);
    EXPECT_EQ(events, (std::vector<std::string>{"Started", "Progress", "Finished"}));
    if (c.error.empty()) {
      expect_installed(result, c.name);
      // Back to the start for the next row.
      fs::create_directory_symlink("versions/1.1.26", root_ / "current.tmp");
      fs::rename(root_ / "current.tmp", root_ / "current");
      fs::remove_all(root_ / "versions" / "1.1.27");
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_NE(result.error().find(c.error), std::string::npos) << result.error();
      expect_untouched();
      EXPECT_FALSE(fs::exists(root_ / ".staging"));
    }
  }
}

TEST_F(UpdaterTest, InterruptedAtEachStepLeavesTheRunningVersion) {
  fs::create_directories(store_dir_);
  make_archive(home_.root(), package_path("p.tar.gz"), "new");
  UpdateOffer offer = publish("p.tar.gz", "1.1.27", sign(trusted_, package_path("p.tar.gz"), release_comment("1.1.27")));
  const fs::path exe = running_ / "nabric_music_player";
  for (InstallStep at : {InstallStep::Prepare, InstallStep::Download, InstallStep::Verify, InstallStep::Unpack,
                         InstallStep::Switch}) {
    SCOPED_TRACE(static_cast<int>(at));
    // Stopped with an error: everything it made is gone again.
    InstallObserver stop{.before_step = [&](InstallStep s) -> std::expected<void, std::string> {
      if (s == at) return std::unexpected(std::string("interrupted"));
      return {};
    }};
    auto r = install_update(settings_, offer, exe, stop);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "interrupted");
    expect_untouched();
    EXPECT_FALSE(fs::exists(root_ / ".staging"));

    // The process dies there: what it left does not disturb the running version, and the next
    // install clears it away.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      InstallObserver die{.before_step = [&](InstallStep s) -> std::expected<void, std::string> {
        if (s == at) _exit(7);
        return {};
      }};
      (void)install_update(settings_, offer, exe, die);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_EQ(fs::read_symlink(root_ / "current"), fs::path("versions/1.1.26"));
    EXPECT_EQ(read_text(exe), "#!/bin/sh\necho old\n");
  }
  auto done = install_update(settings_, offer, exe, {});
  expect_installed(done, "new");
}

TEST_F(UpdaterTest, DownloadFailuresAndForeignInstalls) {
  UpdateOffer missing = publish("absent.tar.gz", "1.1.27", "x");
  auto r = install_update(settings_, missing, running_ / "nabric_music_player", {});
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("404"), std::string::npos) << r.error();
  expect_untouched();

  UpdateOffer elsewhere = missing;
  elsewhere.url = "https://downloads.example.org/moravel.tar.gz";
  r = install_update(settings_, elsewhere, running_ / "nabric_music_player", {});
  ASSERT_FALSE(r.has_value());
  expect_untouched();

  UpdateOffer older = missing;
  older.version = "1.1.25";
  r = install_update(settings_, older, running_ / "nabric_music_player", {});
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("不比当前版本"), std::string::npos) << r.error();
}

TEST(UpdaterLocate, SaysHowTheProgramWasInstalled) {
  test_support::TempHome home;
  fs::path root = home.root() / "opt";
  write_text(root / "versions" / "1.1.26" / "nabric_music_player", "x");
  write_text(root / "versions" / "1.1.25" / "nabric_music_player", "x");
  fs::create_directory_symlink("versions/1.1.26", root / "current");
  write_text(home.root() / "build" / "CMakeCache.txt", "");
  write_text(home.root() / "build" / "native" / "nabric_music_player", "x");
  write_text(home.root() / "elsewhere" / "nabric_music_player", "x");
  struct Case {
    fs::path exe;
    std::string expect;  // empty: located
  } cases[] = {
      {root / "versions" / "1.1.26" / "nabric_music_player", ""},
      {root / "current" / "nabric_music_player", ""},
      {root / "versions" / "1.1.25" / "nabric_music_player", "不在更新安装目录"},
      {home.root() / "build" / "native" / "nabric_music_player", "构建目录"},
      {"/usr/bin/nabric_music_player", "系统软件包"},
      {home.root() / "elsewhere" / "nabric_music_player", "不在更新安装目录"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exe.string());
    auto at = locate_install(root, c.exe);
    if (c.expect.empty()) {
      ASSERT_TRUE(at.has_value()) << at.error();
      EXPECT_EQ(at->running_dir, fs::canonical(root / "versions" / "1.1.26"));
    } else {
      ASSERT_FALSE(at.has_value());
      EXPECT_NE(at.error().find(c.expect), std::string::npos) << at.error();
    }
  }
}

TEST(UpdaterManifest, VersionsAndOffers) {
  struct Order {
    const char* a;
    const char* b;
    int expect;  // -1, 0, 1; 2: not comparable
  } orders[] = {{"1.1.27", "1.1.26", 1}, {"1.1.10", "1.1.9", 1}, {"v1.2", "1.2.0", 0},
                {"1.2.0-rc1", "1.2.0", -1}, {"1.1", "1.1.1", -1}, {"1.x", "1.1", 2}, {"", "1", 2}};
  for (const auto& o : orders) {
    SCOPED_TRACE(std::string(o.a) + " vs " + o.b);
    auto r = compare_versions(o.a, o.b);
    if (o.expect == 2) {
      EXPECT_FALSE(r.has_value());
    } else {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(*r < 0 ? -1 : *r > 0 ? 1 : 0, o.expect);
    }
  }

  auto m = parse_update_manifest(R"({"version":"v1.1.27","date":"2026-12-01T10:00:00Z","notes":"修复",
      "platforms":{"linux-x86_64":{"url":"https://a/p.tar.gz","signature":"c2ln"}}})");
  ASSERT_TRUE(m.has_value()) << m.error();
  auto offer = offer_from_manifest(*m, "1.1.26");
  ASSERT_TRUE(offer.has_value());
  EXPECT_EQ(offer->version, "1.1.27");
  EXPECT_EQ(offer->body, "修复");
  EXPECT_FALSE(offer_from_manifest(*m, "1.1.27").has_value());
  EXPECT_FALSE(offer_from_manifest(*m, "1.2.0").has_value());

  auto other = parse_update_manifest(R"({"version":"1.1.27","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})");
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(offer_from_manifest(*other, "1.1.26").has_value());
  for (const char* bad : {"[]", R"({"platforms":{}})", R"({"version":"1.1.27","platforms":{"linux-x86_64":{"url":""}}})",
                          "{not json"}) {
    EXPECT_FALSE(parse_update_manifest(bad).has_value()) << bad;
  }
}

TEST_F(UpdaterTest, CheckReadsTheManifestThroughTheGuard) {
  write_text(store_dir_ / "latest.json",
             R"({"version":"1.1.27","notes":"说明","platforms":{"linux-x86_64":{"url":"https://x/p","signature":"s"}}})");
  settings_.manifest_url = "https://nabric-assets.oss.test/__standin/store/" + store_ + "/latest.json";
  auto offer = check_for_update(settings_, std::chrono::seconds(15));
  ASSERT_TRUE(offer.has_value()) << offer.error();
  ASSERT_TRUE(offer->has_value());
  EXPECT_EQ((*offer)->version, "1.1.27");
  EXPECT_EQ((*offer)->current_version, "1.1.26");

  settings_.current_version = "1.1.27";
  offer = check_for_update(settings_, std::chrono::seconds(15));
  ASSERT_TRUE(offer.has_value()) << offer.error();
  EXPECT_FALSE(offer->has_value());

  settings_.manifest_url = "https://nabric-assets.oss.test/__standin/store/" + store_ + "/none.json";
  offer = check_for_update(settings_, std::chrono::seconds(15));
  ASSERT_FALSE(offer.has_value());
  EXPECT_NE(offer.error().find("404"), std::string::npos) << offer.error();
}

}  // namespace
