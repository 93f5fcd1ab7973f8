// The cache root on real folders: resolving, measuring, clearing (links out of the root refused),
// opening in the file manager through a stand-in xdg-open on PATH.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/paths.hpp"
#include "cache/root.hpp"
#include "standin.hpp"
#include "../support/eventually.hpp"

using namespace moravel;
namespace fs = std::filesystem;

namespace {

// Calls the cache root functions directly with the setting's text, without the command router or
// an AppState. The same text goes through resolving, measuring, clearing and opening, and each of
// them trims or resolves it for itself. Tests lay out real trees with this helper, act once, then
// compare the returned CacheInfo or error with what is left on disk. The sub-folders are cleared
// in a fixed order, which decides what survives a refusal.
void write_bytes(const fs::path& p, std::size_t n) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(n, 'x');
}

class CacheRoot : public ::testing::Test {
 protected:
  // The order matters: root is built from home, and setting from root.
  test_support::TempHome home;
  fs::path root = home.root() / "cache";
  std::string setting = root.string();
};

TEST_F(CacheRoot, ResolvesTrimmedSettingOrTheUsersCacheFolder) {
  const fs::path beside = home.home() / ".cache/NabricMusicPlayer";
  struct Case {
    std::string setting;
    fs::path root;
    bool is_default;
  };
  // Trimming covers the ideographic space U+3000 as well as ASCII blanks, so the second case
  // counts as empty. It works on the ends only: the space inside "moravel cache" stays. A relative
  // path is kept relative.
  for (const Case& c : {Case{"", beside, true}, Case{" \t\u3000", beside, true},
                        Case{"  /srv/moravel cache \n", "/srv/moravel cache", false},
                        Case{"relative/cache", "relative/cache", false}}) {
    EXPECT_EQ(resolve_cache_root(c.setting), c.root) << c.setting;
    EXPECT_EQ(build_cache_info(c.setting).is_default, c.is_default) << c.setting;
  }
}

TEST_F(CacheRoot, MissingRootIsEmptyAndClearingItCreatesNothing) {
  // In order: path, is_default, exists, size_bytes, subdirs. Comparing whole structs catches a
  // change in any field.
  const CacheInfo expected{setting, false, false, 0, {}};
  EXPECT_EQ(build_cache_info(setting), expected);
  auto cleared = clear_cache_subdirs(setting);
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_EQ(*cleared, expected);
  EXPECT_FALSE(fs::exists(root));
}

TEST_F(CacheRoot, MeasuresTheThreeSubfoldersAndLooseFilesWithoutFollowingLinks) {
  // Every file has a different size, so a wrong total hints at which file was missed or wrongly
  // counted.
  write_bytes(root / "cloud-music/42/Song/伴奏.wav", 1000);
  write_bytes(root / "cloud-music/42/Song/.moravel/waveform-vocal.json", 20);
  write_bytes(root / "remote-rvc/gen-1/converted-vocal.wav", 300);
  write_bytes(root / "rvc-jobs/job/out.wav", 4);
  write_bytes(root / "loose.txt", 5);
  write_bytes(root / "other/not-counted.bin", 7000);
  write_bytes(home.root() / "outside/big.bin", 100000);
  // Links below a sub-folder are not followed: one back to the root would loop, one leads out.
  fs::create_directory_symlink(root, root / "cloud-music/loop");
  // Following this link would add 100000 bytes to the total.
  fs::create_symlink(home.root() / "outside/big.bin", root / "remote-rvc/big-link.bin");
  // A link lying in the root itself counts with its target, like any file there.
  write_bytes(home.root() / "outside/small.bin", 11);
  fs::create_symlink(home.root() / "outside/small.bin", root / "small-link.bin");

  const CacheInfo info = build_cache_info(setting);
  EXPECT_TRUE(info.exists);
  EXPECT_FALSE(info.is_default);
  EXPECT_EQ(info.subdirs, (std::vector<std::string>{"cloud-music", "remote-rvc", "rvc-jobs"}));
  // The total is 1340. The 7000 bytes under "other" are left out, since that folder is neither one
  // of the three nor a loose file.
  EXPECT_EQ(info.size_bytes, 1000u + 20 + 300 + 4 + 5 + 11);

  // remove_all deletes the "loop" link without following it, so the root it points to survives for
  // the next check.
  fs::remove_all(root / "cloud-music");
  fs::remove_all(root / "remote-rvc");
  EXPECT_EQ(build_cache_info(setting).subdirs, std::vector<std::string>{"rvc-jobs"});
}

TEST_F(CacheRoot, ClearingRemovesOnlyTheThreeSubfolders) {
  write_bytes(root / "cloud-music/1/a/vocal.wav", 10);
  write_bytes(root / "remote-rvc/g/x.wav", 10);
  write_bytes(root / "rvc-jobs/j/y.wav", 10);
  write_bytes(root / "loose.txt", 5);
  write_bytes(root / "other/keep.bin", 7);
  // A sub-folder that is a link to a folder inside the root: the link goes, its target stays.
  fs::remove_all(root / "rvc-jobs");
  // The link takes the name freed just above; creating it over an existing folder would fail.
  fs::create_directory_symlink(root / "other", root / "rvc-jobs");

  auto cleared = clear_cache_subdirs(setting);
  ASSERT_TRUE(cleared) << cleared.error();
  // The 5 bytes are loose.txt. The 7 bytes of other/keep.bin stay on disk but are not counted, and
  // the link that led to them is no longer listed.
  EXPECT_EQ(*cleared, (CacheInfo{setting, false, true, 5, {}}));
  // symlink_status looks at the link itself, so even a dangling link would be noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "rvc-jobs")));
  EXPECT_TRUE(fs::exists(root / "loose.txt"));
  EXPECT_TRUE(fs::exists(root / "other/keep.bin"));
}

TEST_F(CacheRoot, SubfolderLinkedOutOfTheRootIsRefusedAndStopsTheClearing) {
  write_bytes(root / "cloud-music/1/a/vocal.wav", 10);
  write_bytes(root / "rvc-jobs/j/y.wav", 10);
  write_bytes(home.root() / "precious/keep.wav", 10);
  // remote-rvc is the middle one of the three, so the test sees both sides of the stop: what came
  // before it and what comes after.
  fs::create_directory_symlink(home.root() / "precious", root / "remote-rvc");

  auto cleared = clear_cache_subdirs(setting);
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error(), "拒绝清理越权路径: " + (root / "remote-rvc").string());
  EXPECT_FALSE(fs::exists(root / "cloud-music"));  // before it in the order: already removed
  EXPECT_TRUE(fs::exists(home.root() / "precious/keep.wav"));
  EXPECT_TRUE(fs::exists(root / "rvc-jobs/j/y.wav"));  // after it: not touched
}

TEST_F(CacheRoot, OpenCreatesTheRootAndHandsItToTheFileManager) {
  // A stand-in xdg-open records its argument; PATH holds nothing else.
  const fs::path bin = home.root() / "bin";
  const fs::path seen = home.root() / "seen.txt";
  fs::create_directories(bin);
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s' \"$1\" > '" << seen.string() << ".tmp'\n/bin/mv '"
                                  << seen.string() << ".tmp' '" << seen.string() << "'\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  // Copied into a string because the pointer from getenv may become invalid once setenv changes
  // the variable.
  const std::string saved_path = std::getenv("PATH");
  setenv("PATH", bin.c_str(), 1);

  // The added blanks must be gone both from the reply and from the argument the script records.
  auto opened = open_cache_root(" " + setting + " ");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, setting);
  EXPECT_TRUE(fs::is_directory(root));
  // The script may still be running when open_cache_root returns, so the file is waited for.
  EXPECT_TRUE(testenv::eventually([&] { return fs::exists(seen); }));
  std::ifstream in(seen);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), setting);

  // This folder is never created, so no xdg-open can be found. PATH is restored before the ASSERT,
  // which could leave the function early.
  setenv("PATH", (home.root() / "empty").c_str(), 1);
  auto missing = open_cache_root(setting);
  setenv("PATH", saved_path.c_str(), 1);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("打开缓存目录失败: ")) << missing.error();

  // A file where the root must be.
  write_bytes(home.root() / "blocked", 1);
  // The parent is a file, so creating the root fails before any opener is started, and the error
  // has the other prefix.
  auto blocked = open_cache_root((home.root() / "blocked/cache").string());
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("创建缓存目录失败: ")) << blocked.error();
}

}  // namespace
