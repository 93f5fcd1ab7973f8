// The plug-in installer and status through the command router, against a temporary home (its
// ~/.vst3) and a temporary common VST3 folder, installing the plug-in bundles of this build.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "../player/player_support.hpp"
#include "main/commands.hpp"
#include "rack/installer.hpp"
#include "rack_support.hpp"

using namespace moravel;
using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The end of every install message: what to do in a Linux host, with the folder the plug-ins went to.
std::string host_hint(const fs::path& user_dir) {
  return fmt::format(" 请在 REAPER、Bitwig Studio、Ardour 等音频宿主中确认 VST3 路径含「{}」→ 重新扫描插件 →【效果器】搜「Moravel」。"
                     "人声与伴奏同源卡点对齐；绝对延迟仍含 DAW 缓冲。",
                     user_dir.string());
}

// A bundle folder: the binary with these bytes, and moduleinfo.json with the version when given.
void make_bundle(const fs::path& bundle, const std::string& binary, const std::optional<std::string>& version,
                 const std::string& bytes = "an older plug-in") {
  fs::create_directories(bundle / "Contents" / "x86_64-linux");
  testenv::write_all(bundle / "Contents" / "x86_64-linux" / binary, bytes);
  if (version) testenv::write_all(bundle / "Contents" / "moduleinfo.json", json{{"Version", *version}}.dump());
}

class RackInstaller : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("MORAVEL_VST3_SYSTEM_DIR", system.c_str(), 1);
    ::unsetenv("MORAVEL_VST3_USER_DIR");
    ::unsetenv("MORAVEL_PLUGIN_BUNDLES_DIR");
    for (const RackPlugin& p : rack_plugins()) {
      auto source = find_source_bundle(p);
      ASSERT_TRUE(source) << "the build's " << p.bundle_name;
      built.push_back(*source);
      built_binary.push_back(testenv::read_all(bundle_binary_path(*source, p)));
    }
    built_version = read_bundle_version(built[0]).value_or("");
    ASSERT_FALSE(built_version.empty());
  }
  void TearDown() override {
    ::unsetenv("MORAVEL_VST3_SYSTEM_DIR");
    ::unsetenv("MORAVEL_PLUGIN_BUNDLES_DIR");
  }

  json ok(std::string_view command) {
    auto reply = call_command(state, command, "{}");
    if (!reply || !*reply) {
      ADD_FAILURE() << command << ": " << (reply ? reply->error() : "no such command");
      return nullptr;
    }
    return json::parse(**reply);
  }
  std::string error(std::string_view command) {
    auto reply = call_command(state, command, "{}");
    if (!reply || *reply) {
      ADD_FAILURE() << command << " did not fail";
      return {};
    }
    return reply->error();
  }
  // Bundles of this build, under a folder of the test's own, as the only source.
  fs::path own_sources(bool vocal, bool accompaniment) {
    const fs::path dir = env.root() / "sources";
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (std::size_t i = 0; i < built.size(); ++i) {
      if (i == 0 ? vocal : accompaniment) fs::copy(built[i], dir / built[i].filename(), fs::copy_options::recursive);
    }
    ::setenv("MORAVEL_PLUGIN_BUNDLES_DIR", dir.c_str(), 1);
    return dir;
  }

  test::PlayerEnv env;
  AppState state;
  fs::path user = fs::path(std::getenv("HOME")) / ".vst3";
  fs::path system = env.root() / "common-vst3";
  std::vector<fs::path> built;
  std::vector<std::string> built_binary;
  std::string built_version;
};

TEST_F(RackInstaller, InstallsNewOrEqualOrOlderCopiesAndKeepsNewerOnes) {
  struct Case {
    std::string name;
    std::optional<std::string> installed;  // none: nothing installed; "-": a bundle without moduleinfo.json
    bool kept;
    bool needs_update_after;
  };
  const Case cases[] = {
      {"fresh", std::nullopt, false, false},
      {"older", "0.0.0-beta", false, false},
      {"equal", built_version + "+build.7", false, false},
      {"unknown version", "-", false, false},
      {"newer", "v" + built_version + ".1", true, false},
      {"other text", "nightly", true, true},  // no numeric form: kept, and shown as due
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(user);
    fs::remove_all(system);
    for (const RackPlugin& p : rack_plugins()) {
      if (c.installed) {
        make_bundle(user / p.bundle_name, std::string(p.binary_name),
                    *c.installed == "-" ? std::nullopt : c.installed);
      }
    }
    // Left over from older packages: removed; anything else stays.
    make_bundle(user / "MoravelOriginal.vst3", "MoravelOriginal.so", "0.1.0");
    make_bundle(system / "MoravelOriginal.vst3", "MoravelOriginal.so", "0.1.0");
    make_bundle(user / "Other.vst3", "Other.so", "1.0");

    const json s = ok("vocal_rack_install");
    EXPECT_FALSE(fs::exists(user / "MoravelOriginal.vst3"));
    EXPECT_FALSE(fs::exists(system / "MoravelOriginal.vst3"));
    EXPECT_TRUE(fs::exists(user / "Other.vst3"));

    std::vector<std::string> names;
    for (std::size_t i = 0; i < rack_plugins().size(); ++i) {
      const RackPlugin& p = rack_plugins()[i];
      const std::string user_binary = testenv::read_all(bundle_binary_path(user / p.bundle_name, p));
      EXPECT_EQ(user_binary == built_binary[i], !c.kept) << p.bundle_name;
      // The common folder gets a copy of its own.
      EXPECT_EQ(testenv::read_all(bundle_binary_path(system / p.bundle_name, p)), built_binary[i]);
      names.push_back(c.kept ? fmt::format("{}（保留本机更高版本）", p.display_name)
                             : fmt::format("{} ({})", p.display_name, p.bundle_name));

      const json& t = s["tracks"][i];
      EXPECT_EQ(t["bundleName"], p.bundle_name);
      EXPECT_EQ(t["userInstalled"], true);
      EXPECT_EQ(t["userInstalledVersion"], c.kept ? json(*c.installed) : json(built_version));
      EXPECT_EQ(t["systemInstalledVersion"], built_version);
      EXPECT_EQ(t["bundledVersion"], built_version);
      EXPECT_EQ(t["installPath"], (user / p.bundle_name).string());
      EXPECT_EQ(t["needsUpdate"], c.needs_update_after);
    }
    EXPECT_EQ(s["message"], fmt::format("已安装：{}、{}。列表显示「Moravel人声」「Moravel伴奏」（伴奏与原唱同通道混音）。"
                                        " 另已复制到系统目录。{}",
                                        names[0], names[1], host_hint(user)));
    EXPECT_EQ(s["allInstalled"], true);
    EXPECT_EQ(s["updateRequired"], c.needs_update_after);
    EXPECT_EQ(s["bundledPluginPath"], built[0].string());
    // Nothing of the install's own work is left beside the bundles.
    for (const auto& entry : fs::directory_iterator(user)) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
    }
  }
}

TEST_F(RackInstaller, StatusTellsWhatIsInstalledDueAndConnected) {
  // Nothing to install and nothing installed; no ring either.
  own_sources(false, false);
  json s = ok("vocal_rack_status");
  EXPECT_EQ(s["message"], "插件未安装，且安装包内未找到插件产物（共享内存如 Local\\MoravelVocalRing）");
  EXPECT_EQ(s["installed"], false);
  EXPECT_EQ(s["installPath"], user.string());
  EXPECT_EQ(s["bundledPluginPresent"], false);
  EXPECT_EQ(s["bundledPluginPath"], nullptr);
  EXPECT_EQ(s["tracks"][0]["sampleRate"], 0);
  EXPECT_EQ(s["tracks"][0]["channels"], 2);
  EXPECT_EQ(s["tracks"][1]["track"], "accompaniment");
  make_bundle(user / "MoravelOriginal.vst3", "MoravelOriginal.so", "0.1.0");
  EXPECT_EQ(error("vocal_rack_install"),
            "未找到可安装的机架插件。请先编译 plugins/moravel-vocal-vst3（package_vst3 产出 MoravelVocal/Accomp.vst3），"
            "或将 bundle 放到 native/resources/plugins/");
  EXPECT_FALSE(fs::exists(user / "MoravelOriginal.vst3"));  // removed all the same

  // Both to install: both due.
  own_sources(true, true);
  s = ok("vocal_rack_status");
  EXPECT_EQ(s["message"], "检测到插件缺失或版本较旧：Moravel人声、Moravel伴奏。请关闭 DAW 后一键更新。");
  EXPECT_EQ(s["updateRequired"], true);

  // Only the vocal plug-in to install, and installed: the accompaniment is missing.
  own_sources(true, false);
  s = ok("vocal_rack_install");
  EXPECT_EQ(s["message"], fmt::format("已安装：Moravel人声 (MoravelVocal.vst3)。列表显示「Moravel人声」「Moravel伴奏」"
                                      "（伴奏与原唱同通道混音）。 缺失：Moravel伴奏。 另已复制到系统目录。{}",
                                      host_hint(user)));
  fs::remove_all(system);
  s = ok("vocal_rack_status");
  EXPECT_EQ(s["message"], "部分已安装，仍缺：Moravel伴奏。请再点一键安装。");
  EXPECT_EQ(s["installed"], true);
  EXPECT_EQ(s["allInstalled"], false);
  EXPECT_EQ(s["tracks"][0]["systemInstalled"], false);

  // Both installed and current.
  own_sources(true, true);
  ok("vocal_rack_install");
  s = ok("vocal_rack_status");
  EXPECT_EQ(s["message"], "两路已安装。请在 DAW【效果器】搜「Moravel人声」「Moravel伴奏」挂到音频轨插入（也可搜 Moravel）");
  EXPECT_EQ(s["producerAlive"], false);

  // The player running and a plug-in holding its rings.
  test::RackReader reader;
  reader.ok("claim");
  test::Player player(test::config_with_targets(TrackOutputTarget::Rack));
  // The reader claims each ring as the player sets it up: wait until it holds the accompaniment's.
  ASSERT_TRUE(test::wait_until(
      [&] {
        s = ok("vocal_rack_status");
        return s["connected"] == true && s["tracks"][1]["connected"] == true;
      },
      30s));
  EXPECT_EQ(s["message"], "两路插件已安装，至少一路已连接。伴奏与原唱经「Moravel伴奏」同通道输出，与人声卡点对齐。");
  EXPECT_EQ(s["producerAlive"], true);
  EXPECT_EQ(s["playing"], false);
  EXPECT_EQ(s["sampleRate"], 48000);
  EXPECT_EQ(s["tracks"][1]["connected"], true);
}

TEST_F(RackInstaller, AFailedCopyLeavesTheInstalledBundleInPlace) {
  // A source bundle that cannot be copied whole: an entry that is a link to a folder.
  const fs::path sources = own_sources(true, true);
  for (const fs::path& bundle : built) {
    fs::create_directory_symlink(sources / bundle.filename() / "Contents",
                                 sources / bundle.filename() / "Contents" / "Resources" / "linked");
  }
  struct Case {
    std::string name;
    std::optional<std::string> user_version;  // none: no user copy
    std::string error_start;
    fs::path kept;  // the installed bundle that must survive
  };
  const Case cases[] = {
      {"user copy", "0.0.1", "复制插件到 " + (user / "MoravelVocal.vst3").string() + " 失败：复制插件文件失败: ",
       user / "MoravelVocal.vst3"},
      {"system copy", "v99", "系统插件目录中的旧版本未能删除：复制插件到 " + (system / "MoravelVocal.vst3").string() + " 失败：",
       system / "MoravelVocal.vst3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(user);
    fs::remove_all(system);
    make_bundle(user / "MoravelVocal.vst3", "MoravelVocal.so", c.user_version);
    make_bundle(system / "MoravelVocal.vst3", "MoravelVocal.so", "0.0.1");
    const std::string message = error("vocal_rack_install");
    EXPECT_TRUE(message.starts_with(c.error_start)) << message;
    EXPECT_EQ(testenv::read_all(c.kept / "Contents" / "x86_64-linux" / "MoravelVocal.so"), "an older plug-in");
    for (const fs::path& dir : {user, system}) {
      for (const auto& entry : fs::directory_iterator(dir)) EXPECT_EQ(entry.path().filename(), "MoravelVocal.vst3");
    }
  }
}

TEST_F(RackInstaller, OpensTheUserFolderInTheFileManager) {
  // xdg-open stands in for the desktop's file manager: it notes the folder it was asked to open.
  const fs::path bin = env.root() / "bin";
  const fs::path opened = env.root() / "opened";
  fs::create_directories(bin);
  testenv::write_all(bin / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > \"" + opened.string() + "\"\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);

  EXPECT_EQ(ok("vocal_rack_open_dir"), nullptr);
  EXPECT_TRUE(fs::is_directory(user));
  EXPECT_TRUE(test::wait_until([&] { return testenv::read_all(opened) == user.string(); }, 10s));

  // A file where the folder must be.
  fs::remove_all(user);
  testenv::write_all(user, "not a folder");
  EXPECT_TRUE(error("vocal_rack_open_dir").starts_with("创建插件目录失败: "));
  ::setenv("PATH", path.c_str(), 1);
}

TEST(RackPluginVersions, OlderIsDecidedByNumbersElseByText) {
  struct Case {
    const char* a;
    const char* b;
    bool older;
  };
  const Case cases[] = {
      {"0.1.9", "0.1.10", true},   {"0.1.10", "0.1.9", false},     {"v1.2", "1.2.0", false},
      {"1.2.0", "V1.2", false},    {"1.2.3-beta", "1.2.3", false}, {"1.2", "1.2.1", true},
      {" 1.2 ", "1.2+7", false},   {"nightly", "1.0", true},       {"nightly", " nightly ", false},
      {"1..2", "1.2", true},       {"18446744073709551616", "1", true},
  };
  for (const Case& c : cases) EXPECT_EQ(version_is_older(c.a, c.b), c.older) << c.a << " < " << c.b;
}

}  // namespace
