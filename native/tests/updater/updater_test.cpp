#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "eventually.hpp"
#include "hostile_server.hpp"
#include "platform/process.hpp"
#include "special_files.hpp"
#include "standin.hpp"
#include "updater/manifest.hpp"
#include "updater/minisign.hpp"
#include "updater/updater.hpp"

namespace fs = std::filesystem;
using namespace moravel;
using namespace moravel::updater;

namespace {

// Failures are recorded with EXPECT because ASSERT cannot be used in a function that returns a
// value. The caller therefore goes on: with empty text when run_to_end gives an error, and with
// whatever was printed when the program exits with a failure code.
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

// Missing parent folders are made first, so callers can build a whole tree by naming its files. An
// existing file is replaced, which SignatureTable uses to write back a changed package.
void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// -w0 turns line wrapping off, so the result is a single line that can go straight into a settings
// or manifest value.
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
  // -W matters for an unattended run, as minisign would otherwise ask for a password and wait. -f
  // lets a key pair of the same name be written over.
  run("minisign", {"-G", "-W", "-f", "-p", k.pub.string(), "-s", k.secret.string()});
  return k;
}

// Signs `file` with the trusted comment; `legacy` makes the old whole-file signature.
std::string sign(const KeyPair& key, const fs::path& file, const std::string& comment, bool legacy = false) {
  // The signature stays on disk beside the package as well as being returned. SignatureTable
  // relies on this path when it encodes the signature file as base64.
  fs::path sig = file.string() + ".minisig";
  std::vector<std::string> args{"-S", "-s", key.secret.string(), "-m", file.string(), "-x", sig.string(), "-t", comment};
  if (legacy) args.push_back("-l");
  run("minisign", args);
  return read_text(sig);
}

// A release archive: one top folder holding an executable nabric_music_player that prints `tag`.
void make_archive(const fs::path& work, const fs::path& archive, const std::string& tag) {
  fs::path top = work / "pack" / "moravel-linux-x86_64";
  // Clears the tree of the previous call, so that an archive holds nothing but the files written
  // below.
  fs::remove_all(work / "pack");
  write_text(top / "nabric_music_player", "#!/bin/sh\necho " + tag + "\n");
  // tar records the mode, and an install refuses a program without the executable bit, so the bit
  // has to be set before packing.
  fs::permissions(top / "nabric_music_player", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  write_text(top / "plugins" / "README", "bundles\n");
  run("tar", {"-czf", archive.string(), "-C", (work / "pack").string(), "moravel-linux-x86_64"});
}

// One entry of an archive written entry by entry: any type, whatever this machine would allow.
struct TarEntry {
  std::string path;
  unsigned type = AE_IFREG;
  // May also carry the set-id and sticky bits, as in 04755, since the value goes into the header
  // unchanged.
  unsigned perm = 0644;
  std::string data{};
  std::string link{};  // a symbolic link's target, or a hard link's when `hard`
  bool hard = false;
};

// Entries are written in the order given, and that order matters: a hard link has to come after
// the file it names. Nothing is created on disk except the archive, so device entries need no
// privileges.
void write_tar(const fs::path& file, const std::vector<TarEntry>& entries) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  ASSERT_EQ(archive_write_open_filename(a, file.c_str()), ARCHIVE_OK);
  for (const TarEntry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.perm);
    archive_entry_set_mtime(entry, 1700000000, 0);
    // A hard link keeps the file type AE_IFREG and is told apart by its link name alone, so `hard`
    // has to be tested before the type.
    if (e.hard) archive_entry_set_hardlink(entry, e.link.c_str());
    else if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.link.c_str());
    if (e.type == AE_IFCHR || e.type == AE_IFBLK) archive_entry_set_rdev(entry, makedev(1, 3));
    // The tar header stores the size, so it must be known before archive_write_header. Links,
    // folders and devices have empty data and so get size 0.
    archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
    EXPECT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << e.path << ": " << archive_error_string(a);
    if (!e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
}

// Each test gets a new fixture object, and so its own install tree, key pair, storage folder and
// settings. Tests can change settings_ freely without affecting one another.
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::use_standin_cloud();
    std::random_device rd;
    // The storage folder is fixed at build time and shared by all runs, so a random name keeps
    // packages of different runs apart. It also lies outside the temporary home, which is why
    // TearDown has to remove it.
    store_ = "updater-" + std::to_string(rd());
    store_dir_ = fs::path(MORAVEL_STANDIN_STATE) / "objects" / "stores" / store_;
    keys_ = home_.root() / "keys";
    trusted_ = make_key(keys_, "trusted");
    root_ = home_.root() / "install";
    running_ = root_ / "versions" / "1.1.26";
    write_text(running_ / "nabric_music_player", "#!/bin/sh\necho old\n");
    // The runtime starts as a real folder inside the version. An install has to move it to the
    // shared place without losing it, and expect_installed looks for this file along all three
    // paths.
    write_text(running_ / "rvc-runtime" / "config" / "runtime.json", "{}\n");
    // The target is relative to root_. The checks compare the link's text exactly, so an absolute
    // target to the same folder would fail them.
    fs::create_directory_symlink("versions/1.1.26", root_ / "current");
    settings_.manifest_url = "https://nabric-assets.oss.test/music-player-updater/latest.json";
    // The setting takes the base64 of the entire .pub file, not just the key line inside it.
    settings_.public_key = base64_of(trusted_.pub);
    settings_.install_root = root_;
    settings_.current_version = "1.1.26";
  }
  void TearDown() override { fs::remove_all(store_dir_); }

  // Puts a package on the stand-in's storage; answers the offer that names it (with its size
  // when it is there).
  UpdateOffer publish(const std::string& name, const std::string& version, const std::string& signature) {
    std::error_code ec;
    // The package must already be at package_path(name), because nothing is copied here. If it is
    // absent, file_size sets `ec` and the offer goes out without a size, which the 404 test makes
    // use of.
    auto size = fs::file_size(package_path(name), ec);
    return UpdateOffer{version, "1.1.26", std::nullopt, std::nullopt,
                       "https://nabric-assets.oss.test/__standin/store/" + store_ + "/" + name, signature,
                       ec ? std::nullopt : std::optional<std::uint64_t>(size)};
  }

  // Back to the running version alone, after a row that installed.
  void reset_to_running() {
    // A symbolic link cannot be created over an existing one, so the new link is made under
    // another name and renamed over `current`.
    fs::create_directory_symlink("versions/1.1.26", root_ / "current.tmp");
    fs::rename(root_ / "current.tmp", root_ / "current");
    // Runs after the link is back, so `current` does not point at a removed folder. remove_all
    // deletes links without following them, so the shared rvc-runtime at the root survives and
    // 1.1.26 can still read its configuration through it.
    for (auto& e : fs::directory_iterator(root_ / "versions"))
      if (e.path().filename() != "1.1.26") fs::remove_all(e.path());
  }

  fs::path package_path(const std::string& name) { return store_dir_ / name; }

  // The running version, `current` and the install folder are as they were before the install.
  void expect_untouched() {
    EXPECT_EQ(fs::read_symlink(root_ / "current"), fs::path("versions/1.1.26"));
    EXPECT_EQ(read_text(running_ / "nabric_music_player"), "#!/bin/sh\necho old\n");
    EXPECT_EQ(read_text(running_ / "rvc-runtime" / "config" / "runtime.json"), "{}\n");
    // Listing the whole folder also catches a half-made version under any name, which checking for
    // 1.1.27 alone would miss. The staging folder is left to the callers, since a process that
    // died may leave it behind.
    std::vector<std::string> versions;
    for (auto& e : fs::directory_iterator(root_ / "versions")) versions.push_back(e.path().filename().string());
    EXPECT_EQ(versions, std::vector<std::string>{"1.1.26"});
  }

  // `tag` is the text the installed program should print. A failed ASSERT leaves only this helper,
  // and the calling test continues.
  void expect_installed(const std::expected<fs::path, std::string>& result, const std::string& tag) {
    ASSERT_TRUE(result.has_value()) << result.error();
    // The returned path goes through `current` and not through the version folder, so starting it
    // follows whatever version the link names.
    EXPECT_EQ(*result, root_ / "current" / "nabric_music_player");
    EXPECT_EQ(fs::read_symlink(root_ / "current"), fs::path("versions/1.1.27"));
    // Running the program shows in one step that the link resolves, the executable bit survived
    // and the contents are those of the new package.
    EXPECT_EQ(run((root_ / "current" / "nabric_music_player").string(), {}), tag + "\n");
    // The conversion runtime moved to the shared folder; both versions reach it.
    EXPECT_EQ(read_text(root_ / "rvc-runtime" / "config" / "runtime.json"), "{}\n");
    EXPECT_EQ(read_text(root_ / "current" / "rvc-runtime" / "config" / "runtime.json"), "{}\n");
    EXPECT_EQ(read_text(running_ / "rvc-runtime" / "config" / "runtime.json"), "{}\n");
    EXPECT_FALSE(fs::exists(root_ / ".staging"));
  }

  test_support::TempHome home_;
  std::string store_;
  // A file placed here is served under /__standin/store/ followed by store_ and the file name,
  // which is the address publish puts into an offer.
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
    // The version named by the offer, which is what the user agreed to. The signed comment carries
    // its own version, and the rows set the two against each other.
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
  // Numbers the files and also alternates the form of the signature. It is already incremented
  // when `carried` is chosen, so the first row has n = 1 and sends the plain text, while the
  // second has n = 2 and sends base64.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = "moravel-" + std::to_string(n++) + ".tar.gz";
    make_archive(home_.root(), package_path(file), c.name);
    std::string signature = sign(*c.key, package_path(file), c.comment, c.legacy);
    if (c.tamper == Case::AlterPackage) {
      std::string bytes = read_text(package_path(file));
      // One flipped bit in the middle keeps the length the same. The announced size still matches,
      // so the signature check is the one that must notice the change.
      bytes[bytes.size() / 2] ^= 0x01;
      write_text(package_path(file), bytes);
    } else if (c.tamper == Case::AlterComment) {
      auto at = signature.find("version:1.1.27");
      ASSERT_NE(at, std::string::npos);
      // 14 is the length of "version:1.1.27", and the replacement is just as long. Only the string
      // in memory changes; the .minisig file keeps the original comment.
      signature.replace(at, 14, "version:1.1.99");
    }
    std::vector<std::string> events;
    // "Started?" would mean that no size was passed on, so expecting "Started" checks the size
    // too. Repeated progress calls are folded into one event, and events.back() relies on
    // on_started having run before the first of them.
    InstallObserver observer{
        .on_started = [&](std::optional<std::uint64_t> size) { events.push_back(size ? "Started" : "Started?"); },
        .on_progress = [&](std::uint64_t) { if (events.back() != "Progress") events.push_back("Progress"); },
        .on_finished = [&] { events.push_back("Finished"); },
    };
    // The manifest carries the signature as the base64 of the file; the file's text works too.
    std::string carried = n % 2 ? signature : run("base64", {"-w0", (package_path(file).string() + ".minisig")});
    // The base64 form is made from the untouched file on disk and would lose the change. This row
    // is the fourth, so n = 4 would have picked that form.
    if (c.tamper == Case::AlterComment) carried = signature;
    auto result = install_update(settings_, publish(file, c.accepted, carried), running_ / "nabric_music_player", observer);
    // Refused rows report the same three events as the good one. "Finished" therefore marks the
    // end of the download and not a successful install, and the signature is judged after it.
    EXPECT_EQ(events, (std::vector<std::string>{"Started", "Progress", "Finished"}));
    if (c.error.empty()) {
      expect_installed(result, c.name);
      // The following rows expect 1.1.26 to be current, and their expect_untouched would fail if
      // 1.1.27 were still there.
      reset_to_running();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_NE(result.error().find(c.error), std::string::npos) << result.error();
      expect_untouched();
      EXPECT_FALSE(fs::exists(root_ / ".staging"));
    }
  }
}

// Goes through the steps in order and breaks off before each one in two ways: by an error returned
// from the observer, and by the death of the process. Every round after the first begins with the
// remains of the previous round's dead child, so clearing up is tested again and again.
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
    // The observer's text must come back unchanged, which shows that the install stopped at the
    // chosen step and not for some other reason.
    EXPECT_EQ(r.error(), "interrupted");
    expect_untouched();
    EXPECT_FALSE(fs::exists(root_ / ".staging"));

    // The process dies there: what it left does not disturb the running version, and the next
    // install clears it away.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      InstallObserver die{.before_step = [&](InstallStep s) -> std::expected<void, std::string> {
        // _exit skips destructors and exit handlers, so the updater gets no chance to clean up, as
        // in a real crash. It also keeps the child from removing the temporary home that the
        // parent still uses.
        if (s == at) _exit(7);
        return {};
      }};
      (void)install_update(settings_, offer, exe, die);
      // Reached only when the install returns without coming to the chosen step. The parent
      // expects 7, so code 0 exposes a step that was never announced.
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    // Leftovers are allowed at this point, so only the link and the old program are checked, and
    // not the staging folder.
    EXPECT_EQ(fs::read_symlink(root_ / "current"), fs::path("versions/1.1.26"));
    EXPECT_EQ(read_text(exe), "#!/bin/sh\necho old\n");
  }
  // Starts from what the child that died before Switch left behind. expect_installed also checks
  // that the staging folder is gone.
  auto done = install_update(settings_, offer, exe, {});
  expect_installed(done, "new");
}

TEST_F(UpdaterTest, DownloadFailuresAndForeignInstalls) {
  // No such package is stored, so the offer has no size and the request ends in a 404. The
  // signature "x" is a mere filler, because there is nothing to verify.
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
  // The address still leads to the missing package, so an error about the version and not about
  // 404 shows that versions are compared before anything is downloaded.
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
  // The marker lies one level above the program's own folder, build/native, so a build tree has to
  // be recognised from a parent folder.
  write_text(home.root() / "build" / "CMakeCache.txt", "");
  write_text(home.root() / "build" / "native" / "nabric_music_player", "x");
  write_text(home.root() / "elsewhere" / "nabric_music_player", "x");
  struct Case {
    fs::path exe;
    std::string expect;  // empty: located
  } cases[] = {
      {root / "versions" / "1.1.26" / "nabric_music_player", ""},
      {root / "current" / "nabric_music_player", ""},
      // An install switched `current` away from the running program: it waits for the restart.
      {root / "versions" / "1.1.25" / "nabric_music_player", "版本 1.1.26 已安装，等待重启后生效；请先重启程序"},
      {home.root() / "build" / "native" / "nabric_music_player", "构建目录"},
      {"/usr/bin/nabric_music_player", "系统软件包"},
      {home.root() / "elsewhere" / "nabric_music_player", "不在更新安装目录"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exe.string());
    auto at = locate_install(root, c.exe);
    if (c.expect.empty()) {
      ASSERT_TRUE(at.has_value()) << at.error();
      // The program reached through `current` must give the same folder as its direct path, so
      // both rows are compared with the canonical form.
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
                {"1.1", "1.1.1", -1}, {"1.2.0-rc1", "1.2.0", 2}, {"1.1.27+a", "1.1.27", 2},
                {"1..2", "1.2", 2}, {"1.x", "1.1", 2}, {"", "1", 2}};
  // Parts are compared as numbers, so 1.1.10 is above 1.1.9 although it sorts below it as text. A
  // leading "v" is ignored and a missing part counts as zero, which makes v1.2 equal to 1.2.0.
  // Suffixes, empty parts and letters give no result instead of a guess.
  for (const auto& o : orders) {
    SCOPED_TRACE(std::string(o.a) + " vs " + o.b);
    auto r = compare_versions(o.a, o.b);
    if (o.expect == 2) {
      EXPECT_FALSE(r.has_value());
    } else {
      ASSERT_TRUE(r.has_value());
      // Only the sign of the result is part of the contract, so it is reduced to -1, 0 or 1 before
      // comparing.
      EXPECT_EQ(*r < 0 ? -1 : *r > 0 ? 1 : 0, o.expect);
    }
  }

  auto m = parse_update_manifest(R"({"version":"v1.1.27","date":"2026-12-01T10:00:00Z","notes":"修复",
      "platforms":{"linux-x86_64":{"url":"https://a/p.tar.gz","signature":"c2ln","size":48213312}}})");
  ASSERT_TRUE(m.has_value()) << m.error();
  // The manifest says v1.1.27 and the offer must say 1.1.27, so the prefix is dropped on the way.
  // An offer exists only for a strictly newer version: 1.1.26 gets one, 1.1.27 and 1.2.0 do not.
  auto offer = offer_from_manifest(*m, "1.1.26");
  ASSERT_TRUE(offer.has_value());
  EXPECT_EQ(offer->version, "1.1.27");
  EXPECT_EQ(offer->body, "修复");
  EXPECT_EQ(offer->size, 48213312u);
  EXPECT_FALSE(offer_from_manifest(*m, "1.1.27").has_value());
  EXPECT_FALSE(offer_from_manifest(*m, "1.2.0").has_value());

  auto other = parse_update_manifest(R"({"version":"1.1.27","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})");
  ASSERT_TRUE(other.has_value());
  // A manifest without an entry for this platform is valid and just offers nothing. The malformed
  // texts below must fail in parsing instead, so that a broken manifest is not taken for "no
  // update".
  EXPECT_FALSE(offer_from_manifest(*other, "1.1.26").has_value());
  for (const char* bad : {"[]", R"({"platforms":{}})", R"({"version":"1.1.27","platforms":{"linux-x86_64":{"url":""}}})",
                          "{not json", R"({"version":"1.1.27+a","platforms":{}})",
                          R"({"version":"1.1.27","platforms":{"linux-x86_64":{"url":"u","signature":"s","size":-1}}})",
                          R"({"version":"1.1.27","platforms":{"linux-x86_64":{"url":"u","signature":"s","size":"9"}}})"}) {
    EXPECT_FALSE(parse_update_manifest(bad).has_value()) << bad;
  }
}

TEST_F(UpdaterTest, CheckReadsTheManifestThroughTheGuard) {
  write_text(store_dir_ / "latest.json",
             R"({"version":"1.1.27","notes":"说明","platforms":{"linux-x86_64":{"url":"https://x/p","signature":"s"}}})");
  settings_.manifest_url = "https://nabric-assets.oss.test/__standin/store/" + store_ + "/latest.json";
  // The result has two layers: the outer one says whether the manifest could be fetched and read,
  // the inner one whether it holds a newer version. The second call below succeeds with an empty
  // inner value.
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

  // A reply without end (64 MiB, then the connection stays open) is refused after a small cap.
  test_support::HostileServer endless("hostile-manifest.oss.test", [](test_support::HostileServer::Connection& c) {
    // There is no Content-Length, so the client cannot know the size beforehand and has to count
    // while it reads. The JSON string is never closed, so the text does not become complete
    // either.
    if (!c.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n{\"notes\":\"")) return;
    const std::string block(64 * 1024, 'a');
    for (int i = 0; i < 1024 && c.send(block); ++i) {
    }
    // Holding the connection open means that the client sees no end of data and must stop by its
    // own limit.
    c.pause(std::chrono::minutes(5));
  });
  settings_.manifest_url = endless.url("/music-player-updater/latest.json");
  offer = check_for_update(settings_, std::chrono::seconds(60));
  ASSERT_FALSE(offer.has_value());
  // The whole message is compared, so running into the 60 s limit or failing to parse would not
  // pass for the size check.
  EXPECT_EQ(offer.error(), fmt::format("更新清单过大（超过 {} 字节），已拒绝读取", kMaxManifestBytes));
}

// The package download is bounded by the size the manifest announces (or a cap when it announces
// none) and by a deadline, against servers that send too much, too slowly or too little; what
// went wrong is said as it happened, and nothing is left behind.
TEST_F(UpdaterTest, PackageDownloadFromHostileServers) {
  fs::create_directories(store_dir_);
  make_archive(home_.root(), package_path("p.tar.gz"), "new");
  const std::string package = read_text(package_path("p.tar.gz"));
  const std::string signature = sign(trusted_, package_path("p.tar.gz"), release_comment("1.1.27"));
  const std::uint64_t n = package.size();
  // Small enough that the 64 MiB body passes it early, but it must stay above `n`, or the rows
  // that announce the real size would be refused for the cap instead.
  const std::uint64_t cap = 1024 * 1024;
  using Connection = test_support::HostileServer::Connection;
  // Each header passed in must bring its own line end, as `length` does. The final \r\n is the
  // empty line that closes the header block.
  auto head = [](const std::string& headers) { return "HTTP/1.1 200 OK\r\nConnection: close\r\n" + headers + "\r\n"; };
  auto length = [](std::uint64_t bytes) { return fmt::format("Content-Length: {}\r\n", bytes); };
  // 64 MiB of zeros, far past every limit, unless the client hangs up first.
  auto zeros = [](Connection& c) {
    const std::string block(64 * 1024, '\0');
    for (int i = 0; i < 1024 && c.send(block); ++i) {
    }
  };
  struct Case {
    std::string name;
    std::optional<std::uint64_t> announced;  // by the manifest
    std::function<void(Connection&)> serve;
    std::string error;
    std::chrono::seconds deadline = std::chrono::seconds(300);
    // False for a row that must be refused from the manifest's numbers alone, before any
    // connection is made.
    bool reaches_server = true;
  };
  // The handlers capture the locals above by reference, so those must outlive the servers. With
  // cap = 1048576, the rows using cap + 1 announce 1048577 bytes and so test the first size that
  // is too large. The error texts carry the exact numbers, which separates a limit set by the
  // manifest from the general cap.
  const std::vector<Case> cases = {
      {"endless body after the package", n, [&](Connection& c) {
         // The complete, correctly signed package comes first, so the surplus alone has to cause
         // the refusal.
         if (c.send(head("")) && c.send(package)) zeros(c);
       },
       fmt::format("服务器发送的数据超过更新清单声明的 {} 字节，已停止下载", n)},
      {"Content-Length above the announced size", n,
       [&](Connection& c) {
         if (c.send(head(length(n + 1)))) c.send(package + "x");
       },
       fmt::format("服务器声明的更新包大小 {} 字节与更新清单声明的 {} 字节不符，已拒绝下载", n + 1, n)},
      {"no size announced, endless body", std::nullopt, [&](Connection& c) {
         if (c.send(head(""))) zeros(c);
       },
       fmt::format("服务器发送的数据超过上限 {} 字节，已停止下载", cap)},
      {"no size announced, Content-Length above the cap", std::nullopt,
       [&](Connection& c) {
         if (c.send(head(length(cap + 1)))) zeros(c);
       },
       fmt::format("服务器声明的更新包大小 {} 字节超过上限 {} 字节，已拒绝下载", cap + 1, cap)},
      {"announced size above the cap", cap + 1, [&](Connection& c) { c.send(head("")); },
       fmt::format("更新清单声明的更新包大小 {} 字节超过上限 {} 字节，已拒绝下载", cap + 1, cap),
       std::chrono::seconds(300), false},
      {"cut short after a Content-Length", n,
       [&](Connection& c) {
         // With n = 1000, for example, 500 bytes arrive and the message must name both numbers.
         // The next row leaves the header out, so the shortage can only be measured against the
         // manifest's size.
         if (c.send(head(length(n)))) c.send(package.substr(0, n / 2));
       },
       fmt::format("更新包下载不完整：连接在收到 {} 字节时中断，服务器声明 {} 字节", n / 2, n)},
      {"cut short without a Content-Length", n, [&](Connection& c) {
         if (c.send(head(""))) c.send(package.substr(0, n / 2));
       },
       fmt::format("更新包下载不完整：收到 {} 字节，更新清单声明 {} 字节", n / 2, n)},
      {"one byte every 50 s", n,
       [&](Connection& c) {
         if (!c.send(head(length(n)))) return;
         // The first byte arrives at once and the 5 s deadline then passes during the first 50 s
         // pause. Data does arrive, so the limit has to cover the whole download.
         for (size_t i = 0; i < n && c.send(package.substr(i, 1)) && c.pause(std::chrono::seconds(50)); ++i) {
         }
       },
       "下载更新包超时：5 秒内未下载完", std::chrono::seconds(5)},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::HostileServer server(fmt::format("hostile-{}.oss.test", row++), c.serve);
    settings_.max_package_bytes = cap;
    settings_.download_deadline = c.deadline;
    const UpdateOffer offer{"1.1.27", "1.1.26", std::nullopt, std::nullopt, server.url("/moravel.tar.gz"), signature,
                            c.announced};
    std::uint64_t received = 0;
    // on_progress receives the size of each chunk and not a running total, so the chunks are added
    // up here.
    InstallObserver observer{.on_progress = [&](std::uint64_t chunk) { received += chunk; }};
    auto result = install_update(settings_, offer, running_ / "nabric_music_player", observer);
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().find(c.error), std::string::npos) << result.error();
    // A refusal that quotes the successful status line would hide the real cause from the user.
    EXPECT_EQ(result.error().find("200 OK"), std::string::npos) << result.error();
    // Bytes beyond the limit must not be reported as progress either, even when the server sent
    // them.
    EXPECT_LE(received, c.announced.value_or(cap));
    EXPECT_EQ(server.connections() > 0, c.reaches_server);
    expect_untouched();
    EXPECT_FALSE(fs::exists(root_ / ".staging"));
  }
}

// A validly signed package is still unpacked narrowly: regular files, folders and links that stay
// in the version folder, no set-id bits, and the program a regular executable file.
TEST_F(UpdaterTest, UnpacksOnlyWhatAReleaseHolds) {
  fs::create_directories(store_dir_);
  const std::string top = "moravel-1.1.27-linux-x86_64/";
  // Listed first in each row, so that the top folder exists before its contents.
  const TarEntry folder{top, AE_IFDIR, 0755};
  const TarEntry program{top + "nabric_music_player", AE_IFREG, 0755, "#!/bin/sh\necho new\n"};
  const std::string special = "是设备文件、管道或其他特殊文件";
  const std::string outside = "指向版本文件夹之外";
  const std::string not_a_program = "nabric_music_player 应是可执行的普通文件";
  struct Case {
    std::string name;
    std::vector<TarEntry> entries;
    std::string error;  // empty: installs
  };
  // In "link out through another link", d/up points to "..", which is the top folder. As plain
  // text d/up/.. shortens to d and looks harmless, but followed on disk it ends one level above
  // the top folder, so links have to be resolved through other links. The row with a link to
  // bin/player shows that the program itself may not be a link, even when its target is executable
  // and inside the folder.
  const std::vector<Case> cases = {
      {"character device", {folder, program, {top + "null", AE_IFCHR, 0666}}, special},
      {"block device", {folder, program, {top + "disk", AE_IFBLK, 0660}}, special},
      {"FIFO", {folder, program, {top + "pipe", AE_IFIFO, 0644}}, special},
      {"program is a link to /bin/true", {folder, {top + "nabric_music_player", AE_IFLNK, 0777, "", "/bin/true"}}, outside},
      {"program is a link inside the folder",
       {folder, {top + "bin/player", AE_IFREG, 0755, "#!/bin/sh\n"},
        {top + "nabric_music_player", AE_IFLNK, 0777, "", "bin/player"}},
       not_a_program},
      {"program not executable", {folder, {top + "nabric_music_player", AE_IFREG, 0644, "#!/bin/sh\n"}}, not_a_program},
      {"link out of the folder", {folder, program, {top + "etc", AE_IFLNK, 0777, "", "../../../../etc"}}, outside},
      {"link out through another link",
       {folder, program, {top + "d", AE_IFDIR, 0755}, {top + "d/up", AE_IFLNK, 0777, "", ".."},
        {top + "out", AE_IFLNK, 0777, "", "d/up/.."}},
       outside},
      {"hard link to a file outside", {folder, program, {top + "passwd", AE_IFREG, 0644, "", "/etc/passwd", true}}, "硬链接"},
      {"entry above the folder", {folder, program, {top + "../evil", AE_IFREG, 0644, "x"}}, "不在包的文件夹内"},
      {"set-id bits dropped, links inside kept",
       {folder,
        {top + "nabric_music_player", AE_IFREG, 04755, "#!/bin/sh\necho new\n"},
        {top + "tool", AE_IFREG, 06755, "#!/bin/sh\n"},
        {top + "shared", AE_IFDIR, 01777},
        {top + "plugins/README", AE_IFREG, 0644, "bundles\n"},
        {top + "shared/readme", AE_IFLNK, 0777, "", "../plugins/README"},
        {top + "plugins/copy", AE_IFREG, 0644, "", top + "plugins/README", true}},
       ""},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = fmt::format("special-{}.tar.gz", row++);
    write_tar(package_path(file), c.entries);
    // Every package carries a valid signature for 1.1.27, so a refusal can come only from the
    // contents of the archive.
    auto result = install_update(settings_, publish(file, "1.1.27", sign(trusted_, package_path(file), release_comment("1.1.27"))),
                                 running_ / "nabric_music_player", {});
    if (!c.error.empty()) {
      ASSERT_FALSE(result.has_value());
      EXPECT_NE(result.error().find(c.error), std::string::npos) << result.error();
      expect_untouched();
      EXPECT_FALSE(fs::exists(root_ / ".staging"));
      continue;
    }
    ASSERT_TRUE(result.has_value()) << result.error();
    const fs::path v = root_ / "versions" / "1.1.27";
    EXPECT_EQ(run((root_ / "current" / "nabric_music_player").string(), {}), "new\n");
    for (const char* name : {"nabric_music_player", "tool", "shared"}) {
      struct stat st {};
      // lstat looks at the entry itself, so a link put in place of a file could not pass with the
      // mode of its target.
      ASSERT_EQ(::lstat((v / name).c_str(), &st), 0) << name;
      // The archive gives `tool` the mode 06755, of which the mask picks 06000, and `shared`
      // 01777, of which it picks 01000. Both must be zero after unpacking.
      EXPECT_EQ(st.st_mode & (S_ISUID | S_ISGID | S_ISVTX), 0u) << name;
    }
    // The link's text has to stay relative as written, so that it still works after the folder has
    // moved to its final place.
    EXPECT_EQ(fs::read_symlink(v / "shared" / "readme"), fs::path("../plugins/README"));
    EXPECT_EQ(read_text(v / "shared" / "readme"), "bundles\n");
    // Compares the identity of the files and not their contents, so a hard link that was turned
    // into a separate copy would fail.
    EXPECT_TRUE(fs::equivalent(v / "plugins" / "copy", v / "plugins" / "README"));
  }
}

// The version folder is named after the signed version; a version text that is not dotted
// numbers, offered or signed, is refused.
TEST_F(UpdaterTest, TheFolderIsNamedAfterTheSignedVersion) {
  fs::create_directories(store_dir_);
  struct Case {
    std::string offered;
    std::string signed_version;
    std::string folder;  // empty: refused with `error`
    std::string error;
  };
  const std::vector<Case> cases = {
      {"1.1.27+a", "1.1.27", "", "更新的版本号 1.1.27+a 无效：版本号只能是以点分隔的数字"},
      {"1.1.27", "1.1.27-rc1", "", "更新包签名中的版本号 1.1.27-rc1 无效"},
      {"1.1.27.0", "1.1.27", "1.1.27", ""},
      {"v1.1.27", "v1.1.27", "1.1.27", ""},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offered + " signed as " + c.signed_version);
    const std::string file = fmt::format("v-{}.tar.gz", row++);
    make_archive(home_.root(), package_path(file), "new");
    const UpdateOffer offer = publish(file, c.offered, sign(trusted_, package_path(file), release_comment(c.signed_version)));
    auto result = install_update(settings_, offer, running_ / "nabric_music_player", {});
    if (c.folder.empty()) {
      ASSERT_FALSE(result.has_value());
      EXPECT_NE(result.error().find(c.error), std::string::npos) << result.error();
      expect_untouched();
      continue;
    }
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(fs::read_symlink(root_ / "current"), fs::path("versions") / c.folder);
    std::vector<std::string> versions;
    for (auto& e : fs::directory_iterator(root_ / "versions")) versions.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order, so the names are sorted before the exact
    // comparison.
    std::sort(versions.begin(), versions.end());
    EXPECT_EQ(versions, (std::vector<std::string>{"1.1.26", c.folder}));
    // The next row installs from 1.1.26 again and must not find a 1.1.27 folder already there.
    reset_to_running();
  }
}

// One install at a time in an install folder, whoever runs it: a second player and the release
// archive's install.sh are told that an install is running, in both directions, and the install
// under way finishes undisturbed. The program that was replaced then says the new version waits
// for its restart.
TEST_F(UpdaterTest, OneInstallAtATimeInAFolder) {
  fs::create_directories(store_dir_);
  make_archive(home_.root(), package_path("p.tar.gz"), "new");
  const UpdateOffer offer = publish("p.tar.gz", "1.1.27", sign(trusted_, package_path("p.tar.gz"), release_comment("1.1.27")));
  const fs::path exe = running_ / "nabric_music_player";
  // The message names the resolved folder, so the expected text uses canonical as well. The
  // temporary folder may itself be reached through a link.
  const std::string busy = fmt::format("另一个安装正在进行（{}），请等它完成后再更新", fs::canonical(root_).string());

  // The next release as its users unpack it, with its install script.
  const fs::path unpacked = home_.root() / "unpacked" / "moravel-1.1.28-linux-x86_64";
  write_text(unpacked / "nabric_music_player", "#!/bin/sh\necho 1.1.28\n");
  fs::copy_file(MORAVEL_INSTALL_SCRIPT, unpacked / "install.sh");
  const SpawnOptions script{.program = "sh",
                            .args = {(unpacked / "install.sh").string(), root_.string()},
                            .stdout_to = Stdio::null(),
                            .stderr_to = Stdio::pipe()};

  // The outer optional records whether the observer ran at all, and the inner value what the
  // attempt returned. Without the first, a step that never came would look like a missing error.
  std::optional<std::expected<fs::path, std::string>> second;
  std::optional<std::expected<RunOutput, std::string>> by_script;
  InstallObserver first{.before_step = [&](InstallStep s) -> std::expected<void, std::string> {
    if (s == InstallStep::Verify) {  // the package lies in the staging folder
      // This call comes from the same process and thread as the install under way. The lock must
      // therefore also hold within one process, and must refuse at once, because waiting here
      // would never end.
      second = install_update(settings_, offer, exe, {});
      by_script = run_to_end(script, std::chrono::seconds(60));
    }
    return {};
  }};
  expect_installed(install_update(settings_, offer, exe, first), "new");
  ASSERT_TRUE(second.has_value());
  ASSERT_FALSE(second->has_value());
  EXPECT_EQ(second->error(), busy);
  ASSERT_TRUE(by_script.has_value() && by_script->has_value());
  EXPECT_EQ((*by_script)->status.code, 1);
  EXPECT_NE((*by_script)->stderr_text.find("another install into"), std::string::npos) << (*by_script)->stderr_text;
  EXPECT_FALSE(fs::exists(root_ / "versions" / "1.1.28"));

  // The program is still the one from 1.1.26 while `current` already names 1.1.27. The same offer
  // must now lead to the restart message and not to a second install.
  auto again = install_update(settings_, offer, exe, {});
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "版本 1.1.27 已安装，等待重启后生效；请先重启程序");

  // The install script holds the lock while it copies (its cp waits at a gate): the player that
  // now runs is turned away until the script is done.
  const fs::path bin = home_.root() / "bin", gate = home_.root() / "gate", copying = home_.root() / "copying";
  testenv::make_fifo(gate);
  write_text(bin / "cp", "#!/bin/sh\n: > \"$TEST_COPYING\"\nread line < \"$TEST_GATE\"\nexec /bin/cp \"$@\"\n");
  fs::permissions(bin / "cp", fs::perms::owner_all);
  SpawnOptions gated = script;
  // The folder with the replacement comes first in PATH, so the script finds it before the
  // system's cp. The rest of PATH is kept for the other tools the script needs.
  gated.env_overrides = {{"PATH", bin.string() + ":" + std::getenv("PATH")},
                         {"TEST_COPYING", copying.string()},
                         {"TEST_GATE", gate.string()}};
  auto child = spawn(gated);
  ASSERT_TRUE(child.has_value()) << child.error();
  // The marker proves that the script has reached its copy step. Trying the update earlier could
  // come before the script has taken the lock.
  ASSERT_TRUE(testenv::eventually([&] { return fs::exists(copying); }));
  UpdateSettings newer = settings_;
  // The running program is now 1.1.27, so the settings and the path passed below must say the
  // same. With 1.1.30 on offer, neither the version comparison nor a pending restart can refuse
  // first, which leaves the lock.
  newer.current_version = "1.1.27";
  UpdateOffer later = offer;
  later.version = "1.1.30";
  auto refused = install_update(newer, later, root_ / "versions" / "1.1.27" / "nabric_music_player", {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), busy);
  // Opening a FIFO for writing waits until a reader has it open, so this is correct even if the
  // script's cp has made the marker but not yet come to its read.
  std::ofstream(gate) << "go\n";
  auto ended = child->wait();
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(ended->success()) << read_all(child->stderr_fd()).value_or("");
  EXPECT_EQ(fs::read_symlink(root_ / "current"), fs::path("versions/1.1.28"));
  // The script's install also keeps the version that was current before it.
  EXPECT_TRUE(fs::exists(root_ / "versions" / "1.1.27" / "nabric_music_player"));
}

}  // namespace
