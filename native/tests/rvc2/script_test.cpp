// The runtime download script itself, run by /bin/sh against a store of the stand-in's object
// storage over HTTPS: what it installs, what it prints, what it resumes, keeps and refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "rvc2_support.hpp"

using namespace moravel;
using namespace moravel::rvc2test;

namespace {

// std::getline takes the newline off and adds no empty entry after the last one, so lines.back()
// is the last line printed. Empty text gives an empty vector.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Every file under a folder whose name holds ".partial" or ".download".
std::vector<std::string> temporary_files(const fs::path& dir) {
  std::vector<std::string> found;
  for (const std::string& file : files_under(dir)) {
    const std::string name = fs::path(file).filename().string();
    if (name.find(".partial") != std::string::npos || name.find(".download") != std::string::npos)
      found.push_back(file);
  }
  return found;
}

// Runs the script directly with /bin/sh, without the router or the worker. The tests fill the
// store, write a manifest from the stored files, run the script, then compare its output, the
// installed files and often the store's request log. The fake nvidia-smi fails, so the CPU package
// is preferred whatever the machine has.
class Script : public ::testing::Test {
 protected:
  void SetUp() override {
    point_at_store(env, store);
    fake_nvidia_smi(env, 1);
    script = env.root() / "rvc-runtime-download.sh";
    write_file(script, runtime_download_script());
  }

  RunOutput run_script() {
    // The script is given the parent folder; what it installs is looked for under env.runtime().
    return run({.program = "/bin/sh", .args = {script.string(), "--install-dir", env.root().string()}});
  }
  // A complete store and a complete install from it.
  void install_all() {
    // Tests that start from here remove a part of the install afterwards, so that the next run
    // skips the rest and deals with just that part.
    stock_runtime(store, env.root() / "fixtures", kCpuPackage);
    store.write_manifest(stocked_items(store, kCpuPackage));
    const RunOutput out = run_script();
    ASSERT_TRUE(out.status.success()) << out.stderr_text;
  }
  // The manifest with one item changed.
  void change_item(const std::string& file_name, const std::function<void(Json&)>& change) {
    // The entries are built anew from the stored files each time, so a change made by an earlier
    // call does not last. Only the manifest is altered, not the file itself.
    Json items = stocked_items(store, kCpuPackage);
    for (Json& item : items) {
      if (item["fileName"] == file_name) change(item);
    }
    store.write_manifest(items);
  }
  fs::path installed(const std::string& rel) const { return env.runtime() / rel; }

  rvctest::RvcEnv env;
  TestStore store;
  fs::path script;
};

TEST_F(Script, FreshInstallThenASecondRunOnlySkips) {
  stock_runtime(store, env.root() / "fixtures", kCpuPackage);
  const Json items = stocked_items(store, kCpuPackage);
  store.write_manifest(items);

  const RunOutput first = run_script();
  ASSERT_TRUE(first.status.success()) << first.stderr_text;
  const auto lines = lines_of(first.stdout_text);
  ASSERT_GE(lines.size(), 4u) << first.stdout_text;
  EXPECT_EQ(lines[0], "未检测到 NVIDIA GPU：优先 CPU 运行时小包（更快）");
  EXPECT_TRUE(lines[1].starts_with("选用运行时：" + kCpuPackage + "（")) << lines[1];
  EXPECT_TRUE(lines[2].starts_with("待下载 5 个资源，合计约 ")) << lines[2];
  EXPECT_EQ(lines.back(), "RVC runtime download finished.");
  // Smallest first, each announced, fetched with curl, archives unpacked.
  std::vector<std::pair<std::uint64_t, std::string>> by_size;
  // Size first, name second: sorting the pairs gives the order by size, with equal sizes ordered
  // by name.
  for (const Json& item : items) by_size.emplace_back(item["sizeBytes"].get<std::uint64_t>(), item["fileName"]);
  std::sort(by_size.begin(), by_size.end());
  std::vector<std::string> announced;
  for (const auto& line : lines) {
    // For "download rmvpe.pt (3 KB)" the prefix is 9 characters long and " (" stands at 17, so 8
    // characters from 9 on give "rmvpe.pt". The "download-curl" lines have a hyphen where the
    // prefix has a space and are left out.
    if (line.starts_with("download ")) announced.push_back(line.substr(9, line.find(" (") - 9));
  }
  std::vector<std::string> expected;
  for (const auto& [size, name] : by_size) expected.push_back(name);
  EXPECT_EQ(announced, expected) << first.stdout_text;
  for (const auto& name : expected) EXPECT_TRUE(has_line(lines, "download-curl " + name)) << name;
  EXPECT_TRUE(has_line(lines, "extract " + kCpuPackage));
  EXPECT_TRUE(has_line(lines, "extract " + kPackagesArchive));

  const fs::path python = installed("python/bin/python3");
  ASSERT_TRUE(fs::is_regular_file(python));
  EXPECT_NE(fs::status(python).permissions() & fs::perms::owner_exec, fs::perms::none);
  const RunOutput version = run({.program = python, .args = {"-c", "print('ok')"}});
  EXPECT_EQ(version.stdout_text, "ok\n");
  for (std::string_view module : kRequiredPythonModules)
    EXPECT_TRUE(fs::exists(installed("python-packages/" + std::string(module) + "/__init__.py"))) << module;
  EXPECT_EQ(testenv::read_all(installed("pretrained_models/hubert_base.pt")), store.bytes_of("hubert_base.pt"));
  EXPECT_EQ(testenv::read_all(installed("pretrained_models/rmvpe.pt")), store.bytes_of("rmvpe.pt"));
  EXPECT_EQ(testenv::read_all(installed("weights/AAA-nabric-effect.pth")), store.bytes_of("AAA-nabric-effect.pth"));
  EXPECT_EQ(temporary_files(env.root()), std::vector<std::string>{});

  const size_t requests_before = store.requests().size();
  const RunOutput second = run_script();
  ASSERT_TRUE(second.status.success()) << second.stderr_text;
  // The whole output is compared: with everything in place the run does not announce a runtime
  // choice, and it ends with another closing line than a download does.
  EXPECT_EQ(lines_of(second.stdout_text), (std::vector<std::string>{
                                              "skip python (already installed)",
                                              "skip pretrained_models/hubert_base.pt (hubert_base.pt)",
                                              "skip pretrained_models/rmvpe.pt (rmvpe.pt)",
                                              "skip weights/AAA-nabric-effect.pth (AAA-nabric-effect.pth)",
                                              "skip python-packages (" + kPackagesArchive + ")",
                                              "RVC runtime assets ready.",
                                          }));
  // Only the manifest was asked for.
  const auto requests = store.requests();
  // An ASSERT, because requests.back() needs an entry. The "-" in the expected line stands for a
  // request without a Range.
  ASSERT_EQ(requests.size(), requests_before + 1);
  EXPECT_EQ(requests.back(), "GET music-player-rvc/pretrained_models/manifest.json -");
}

TEST_F(Script, RuntimeByGpuInAnyLetterCaseAndItemsByTargetPath) {
  fake_nvidia_smi(env, 0);
  // The manifest spells the CUDA package in other letters; its archive has no python folder.
  const std::string cuda_spelled = "Python-Runtime-py310-Linux-x86_64-CUDA.zip";
  // The false leaves out the leading python folder, so the archive starts with bin. The script
  // must put that under python itself; the check below for a bin in the runtime folder would catch
  // one unpacked as it is.
  stock_runtime(store, env.root() / "fixtures", cuda_spelled, false);
  store.put("rmvpe model.pt", store.bytes_of("rmvpe.pt"));
  Json items = stocked_items(store, cuda_spelled);
  for (Json& item : items) {
    // Found by its target path, fetched under its own name from the base address.
    if (item["fileName"] != "rmvpe.pt") continue;
    // The new entry no longer says rmvpe.pt in its fileName, so targetPath has to match it. The
    // space in the stored name also has to survive the building of the address.
    item = store.item("rmvpe model.pt");
    item["targetPath"] = "pretrained_models/rmvpe.pt";
  }
  store.write_manifest(items);

  const RunOutput out = run_script();
  ASSERT_TRUE(out.status.success()) << out.stderr_text;
  const auto lines = lines_of(out.stdout_text);
  EXPECT_EQ(lines[0], "检测到 NVIDIA GPU：优先 CUDA 运行时（体积较大，可断点续传）");
  // The script prints its own spelling of the package, not the manifest's.
  EXPECT_TRUE(lines[1].starts_with("选用运行时：" + kCudaPackage + "（")) << lines[1];
  EXPECT_EQ(lines[2], "提示：该包可能达数 GB；中断后重新安装会从断点继续，无需从头下。");
  EXPECT_TRUE(fs::is_regular_file(installed("python/bin/python3")));
  EXPECT_FALSE(fs::exists(installed("bin")));
  EXPECT_EQ(testenv::read_all(installed("pretrained_models/rmvpe.pt")), store.bytes_of("rmvpe.pt"));
  const auto requests = store.requests();
  EXPECT_NE(std::find(requests.begin(), requests.end(), "GET music-player-rvc/pretrained_models/rmvpe model.pt -"),
            requests.end());
}

TEST_F(Script, PartialFilesAreResumedRestartedOrTakenAsTheyAre) {
  install_all();
  const std::string hubert = store.bytes_of("hubert_base.pt");
  struct Case {
    std::string partial;
    std::string line;
    std::string range;  // of the request for the file; empty: no request
  };
  // The partial file's size decides. 50000 of 153600 bytes (49 of 150 KB, rounded) are resumed
  // with a Range starting at byte 50000. With 4 bytes too many it cannot be a beginning of the
  // file, so the download starts over. The exact size needs no request for the file.
  const Case cases[] = {
      {hubert.substr(0, 50000), "resume hubert_base.pt from 49 KB / 150 KB", "bytes=50000-"},
      {hubert + "tail", "download hubert_base.pt (150 KB) — 支持断点续传", "-"},
      {hubert, "resume-complete hubert_base.pt (150 KB)", ""},
  };
  for (const Case& c : cases) {
    fs::remove(installed("pretrained_models/hubert_base.pt"));
    write_file(installed("pretrained_models/hubert_base.pt.partial"), c.partial);
    const size_t before = store.requests().size();
    const RunOutput out = run_script();
    ASSERT_TRUE(out.status.success()) << out.stderr_text;
    EXPECT_TRUE(has_line(lines_of(out.stdout_text), c.line)) << out.stdout_text;
    const auto requests = store.requests();
    // Each run asks for the manifest first; the extra 1 skips that request and leaves those for
    // the file.
    std::vector<std::string> fetched(requests.begin() + static_cast<std::ptrdiff_t>(before) + 1, requests.end());
    const std::vector<std::string> wanted =
        c.range.empty() ? std::vector<std::string>{}
                        : std::vector<std::string>{"GET music-player-rvc/pretrained_models/hubert_base.pt " + c.range};
    EXPECT_EQ(fetched, wanted) << c.line;
    EXPECT_EQ(testenv::read_all(installed("pretrained_models/hubert_base.pt")), hubert) << c.line;
    EXPECT_FALSE(fs::exists(installed("pretrained_models/hubert_base.pt.partial")));
  }
}

// A partial file is where the next run appends: one that is a link (an archive unpacked into the
// runtime folder may have planted it) would carry the download onto a file elsewhere.
TEST_F(Script, APartialFileThatIsALinkIsRemovedNotResumed) {
  install_all();
  const std::string hubert = store.bytes_of("hubert_base.pt");
  const fs::path victim = env.root() / "outside/notes.txt";
  // The link's target holds a true beginning of the file, so a script that followed the link could
  // resume without a checksum error. The unchanged target and the "download" line in place of
  // "resume" tell the two apart.
  write_file(victim, hubert.substr(0, 50000));
  fs::remove(installed("pretrained_models/hubert_base.pt"));
  fs::create_symlink(victim, installed("pretrained_models/hubert_base.pt.partial"));
  const RunOutput out = run_script();
  ASSERT_TRUE(out.status.success()) << out.stderr_text;
  EXPECT_TRUE(has_line(lines_of(out.stdout_text), "download hubert_base.pt (150 KB) — 支持断点续传")) << out.stdout_text;
  EXPECT_EQ(testenv::read_all(victim), hubert.substr(0, 50000));
  EXPECT_EQ(testenv::read_all(installed("pretrained_models/hubert_base.pt")), hubert);
  EXPECT_FALSE(fs::is_symlink(installed("pretrained_models/hubert_base.pt")));
}

// Whatever an archive holds, no link it leaves leads out of the runtime folder: later writes into
// the folder (this script's, the player's voice models) would follow it.
TEST_F(Script, ArchivesWhoseLinksLeadOutOfTheRuntimeAreRefused) {
  install_all();
  fs::create_directories(env.root() / "outside");
  struct Case {
    std::string link;    // in the archive, relative to the runtime folder
    std::string target;
    bool accepted;
  };
  // Targets are worked out from the folder the link lies in. From python-packages/deep/x,
  // "../../.." ends at the runtime folder itself and is accepted, while one more ".." leaves it.
  // An absolute target is refused, and so is "torch/../../..", which goes down one level and then
  // up three. "weights" shows that the check also covers entries beside python-packages.
  const Case cases[] = {
      {"python-packages/fairseq/data", "../torch", true},
      {"python-packages/deep/x/top", "../../..", true},
      {"python-packages/etc", "/etc", false},
      {"python-packages/up", "../../outside", false},
      {"weights", "../outside", false},
      {"python-packages/deep/x/y", "../../../..", false},
      {"python-packages/hop", "torch/../../..", false},
  };
  for (const Case& c : cases) {
    const fs::path tree = env.root() / "fixtures" / "links-tree";
    // Both the tree and, below, the old archive have to go: a link from the case before would be
    // packed again, and zip adds to an archive that already exists.
    fs::remove_all(tree);
    for (std::string_view module : kRequiredPythonModules)
      write_file(tree / "python-packages" / module / "__init__.py", "");
    fs::create_directories((tree / c.link).parent_path());
    fs::create_symlink(c.target, tree / c.link);
    fs::remove(store.dir() / kPackagesArchive);
    // make_zip does not serve here: without -y, zip stores what a link points to instead of the
    // link.
    SpawnOptions zip{.program = "zip", .args = {"-q", "-r", "-y", (store.dir() / kPackagesArchive).string(), "python-packages"},
                     .working_dir = tree};
    // A link at the top level, such as "weights", lies outside python-packages and has to be named
    // to zip as well.
    if (const std::string top = fs::path(c.link).begin()->string(); top != "python-packages") zip.args.push_back(top);
    const RunOutput zipped = run(std::move(zip));
    ASSERT_TRUE(zipped.status.success()) << zipped.stderr_text;
    // The archive was rebuilt, so its digest and size in the manifest have to be renewed;
    // otherwise the run would stop at the checks and not reach the links.
    store.write_manifest(stocked_items(store, kCpuPackage));
    fs::remove_all(installed("python-packages"));

    const RunOutput out = run_script();
    if (c.accepted) {
      ASSERT_TRUE(out.status.success()) << c.link << ": " << out.stderr_text;
      EXPECT_EQ(fs::read_symlink(installed(c.link)), c.target);
      EXPECT_TRUE(fs::exists(installed("python-packages/fairseq/__init__.py")));
    } else {
      EXPECT_EQ(out.status.code, 1) << c.link;
      EXPECT_EQ(out.stderr_text,
                fmt::format("解压失败：{} 含有指向运行环境目录之外的链接：{}\n", kPackagesArchive, c.link));
      // One bad link refuses the whole archive: the modules packed beside it are not installed
      // either. For "weights" the real folder from the first install may stay, which is why the
      // next check asks for a link and not for existence.
      EXPECT_FALSE(fs::exists(installed("python-packages/fairseq"))) << c.link;
      EXPECT_FALSE(fs::is_symlink(installed(c.link))) << c.link;
    }
    // Nothing named .unpack. may stay behind in the runtime folder, after success and refusal
    // alike.
    for (const auto& entry : fs::directory_iterator(env.runtime()))
      EXPECT_FALSE(entry.path().filename().string().starts_with(".unpack.")) << entry.path();
    EXPECT_TRUE(fs::is_empty(env.root() / "outside")) << c.link;
  }
}

TEST_F(Script, ChecksDeleteOrKeepThePartialFileAndAnEntryWithoutDigestIsRefused) {
  install_all();
  const std::string partial = installed("pretrained_models/rmvpe.pt.partial").string();
  struct Case {
    std::function<void(Json&)> change;
    std::string error;
    bool partial_kept;
    bool fetched;
  };
  // A wrong digest means bad bytes, which resuming cannot mend, so the partial file goes. A wrong
  // size (3001 announced, 3000 received) looks like an unfinished download, so the partial file
  // stays for the next run. An entry without a digest is refused before the file is requested.
  const Case cases[] = {
      {[](Json& i) { i["sha256"] = std::string(64, '0'); },
       "校验失败：rmvpe.pt sha256 不匹配（已删除损坏文件，请重试安装续传）", false, true},
      {[](Json& i) { i["sizeBytes"] = i["sizeBytes"].get<int>() + 1; },
       "校验失败：rmvpe.pt 大小不匹配（已保留断点，重新安装将续传）", true, true},
      {[](Json& i) { i["sha256"] = ""; }, "校验失败：rmvpe.pt 清单缺少 sha256，拒绝安装未经校验的文件", false, false},
      {[](Json& i) { i.erase("sha256"); }, "校验失败：rmvpe.pt 清单缺少 sha256，拒绝安装未经校验的文件", false, false},
  };
  for (const Case& c : cases) {
    fs::remove(installed("pretrained_models/rmvpe.pt"));
    // A partial file kept by one case would otherwise be picked up by the next.
    fs::remove(partial);
    change_item("rmvpe.pt", c.change);
    const size_t before = store.requests().size();
    const RunOutput out = run_script();
    EXPECT_EQ(out.status.code, 1);
    EXPECT_EQ(out.stderr_text, c.error + "\n");
    EXPECT_FALSE(fs::exists(installed("pretrained_models/rmvpe.pt"))) << c.error;
    EXPECT_EQ(fs::exists(partial), c.partial_kept) << c.error;
    if (c.partial_kept) {
      EXPECT_EQ(testenv::read_all(partial), store.bytes_of("rmvpe.pt"));
    }
    // Two requests are the manifest and the file; one is the manifest alone.
    EXPECT_EQ(store.requests().size() - before, c.fetched ? 2u : 1u) << c.error;
  }
}

TEST_F(Script, WgetTakesOverWhenCurlFailsAndPrintsProgress) {
  install_all();
  // curl refuses the large file; wget fetches it from the stand-in's address, slowly enough for a
  // progress line.
  point_at_store(env, store, "max-filesize = 100000\n");
  change_item("hubert_base.pt", [&](Json& item) {
    item["url"] = fmt::format("https://127.0.0.1:{}/__standin/store/{}/music-player-rvc/pretrained_models/"
                              "hubert_base.pt?rate=50000",
                              standin_port(), store.name());
  });
  fs::remove(installed("pretrained_models/hubert_base.pt"));

  const RunOutput out = run_script();
  ASSERT_TRUE(out.status.success()) << out.stderr_text;
  const auto lines = lines_of(out.stdout_text);
  EXPECT_TRUE(has_line(lines, "curl-failed exit=63, fallback")) << out.stdout_text;
  EXPECT_TRUE(has_line(lines, "download-http hubert_base.pt")) << out.stdout_text;
  const std::regex progress(R"(  … [0-9][0-9,.]* (B|KB) / 150 KB \(([0-9]+\.[0-9])%\))");
  const auto line = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return std::regex_match(l, progress); });
  ASSERT_NE(line, lines.end()) << out.stdout_text;
  // The player reads the percentage as progress between 10 and 90.
  const std::uint8_t mapped = progress_from_line(line->substr(2), 6);
  EXPECT_GT(mapped, 10);
  EXPECT_LT(mapped, 90);
  EXPECT_EQ(lines.back(), "RVC runtime download finished.");
  EXPECT_EQ(testenv::read_all(installed("pretrained_models/hubert_base.pt")), store.bytes_of("hubert_base.pt"));
  EXPECT_EQ(temporary_files(env.root()), std::vector<std::string>{});
}

TEST_F(Script, OnlyHttpsIsFetchedRedirectsIncluded) {
  install_all();
  const std::string store_url =
      fmt::format("https://127.0.0.1:{}/__standin/store/{}/music-player-rvc/pretrained_models/rmvpe.pt",
                  standin_port(), store.name());
  // curl ends both with code 1, an unsupported protocol: once for the address itself, once for the
  // redirect. The fallback then has to refuse them too, the first for not being https, the second
  // by treating the 302 as a failure instead of following it.
  const std::pair<std::string, std::string> cases[] = {
      {"http://nabric-assets.oss.test/rmvpe.pt", "HTTP 下载失败：仅允许 https 地址：rmvpe.pt"},
      {store_url + "?redirect=http://nabric-assets.oss.test/rmvpe.pt", "HTTP 302 下载失败：rmvpe.pt"},
  };
  for (const auto& [url, error] : cases) {
    fs::remove(installed("pretrained_models/rmvpe.pt"));
    change_item("rmvpe.pt", [&](Json& item) { item["url"] = url; });
    const RunOutput out = run_script();
    EXPECT_EQ(out.status.code, 1);
    EXPECT_TRUE(has_line(lines_of(out.stdout_text), "curl-failed exit=1, fallback")) << out.stdout_text;
    EXPECT_TRUE(out.stderr_text.ends_with(error + "\n")) << out.stderr_text;
    EXPECT_FALSE(fs::exists(installed("pretrained_models/rmvpe.pt")));
  }
}

TEST_F(Script, ManifestProblemsEndTheRun) {
  stock_runtime(store, env.root() / "fixtures", kCpuPackage);
  const Json items = stocked_items(store, kCpuPackage);
  auto without = [&](const std::string& name) {
    Json kept = Json::array();
    for (const Json& item : items) {
      if (item["fileName"] != name) kept.push_back(item);
    }
    return kept;
  };
  struct Case {
    std::function<void()> manifest;
    std::string error;  // the beginning of standard error's last line
  };
  // Each case sets the manifest anew, so their order does not matter. Code 22 is curl's report of
  // an HTTP error status. A null base address leaves the key out of the manifest, and a blank one
  // is refused with the same message.
  const Case cases[] = {
      {[&] { fs::remove(store.dir() / "manifest.json"); }, "运行环境清单下载失败请重试。curl: (22) "},
      {[&] { store.put("manifest.json", "not json"); }, "运行环境清单下载失败请重试。"},
      {[&] { store.write_manifest(items, " "); }, "运行环境清单无效请重试。"},
      {[&] { store.write_manifest(items, nullptr); }, "运行环境清单无效请重试。"},
      {[&] { store.write_manifest(without(kCpuPackage)); }, "远端清单缺少便携 Python 运行时，请重新安装后重试。"},
      {[&] { store.write_manifest(without("rmvpe.pt")); }, "远端 RVC 清单缺少 rmvpe.pt"},
  };
  for (const Case& c : cases) {
    // Each case starts without a runtime, so nothing already installed can be skipped instead of
    // being looked up in the manifest.
    fs::remove_all(env.runtime());
    c.manifest();
    const RunOutput out = run_script();
    EXPECT_EQ(out.status.code, 1) << c.error;
    // The error may open standard error or begin a later line, after other messages.
    EXPECT_TRUE(out.stderr_text.starts_with(c.error) || out.stderr_text.find("\n" + c.error) != std::string::npos)
        << out.stderr_text;
    EXPECT_FALSE(fs::exists(installed("pretrained_models/rmvpe.pt")));
  }
}

}  // namespace
