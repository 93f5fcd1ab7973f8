// The runtime commands through the router: the download worker running the real script against a
// store on the stand-in, the process-wide status record, the install state, the service started
// from the installed runtime, and uninstall.
#include <gtest/gtest.h>

#include "rvc/assets.hpp"
#include "rvc2_support.hpp"

using namespace moravel;
using namespace moravel::rvc2test;

namespace {

// Drives the commands by name through rvctest::call on an AppState of each test's own, with a
// stocked store behind it. The fake nvidia-smi fails, so a test gets the CPU package unless it
// arranges otherwise. Members are destroyed in reverse order: state goes first, while the store
// and the environment still exist.
class RuntimeCommands : public ::testing::Test {
 protected:
  // The manifest comes last because stocked_items reads each stored file back to compute its
  // digest and size. The record is reset here as well as in TearDown, so a test does not depend on
  // what ran earlier in the process.
  void SetUp() override {
    reset_runtime_download_record();
    point_at_store(env, store);
    fake_nvidia_smi(env, 1);
    stock_runtime(store, env.root() / "fixtures", kCpuPackage);
    store.write_manifest(stocked_items(store, kCpuPackage));
  }
  void TearDown() override {
    (void)shutdown_app(state);
    reset_runtime_download_record();
  }

  // A refused command is reported as a non-fatal failure and gives a default status, since a gtest
  // ASSERT cannot be used in a function that returns a value. Tests that expect a refusal use
  // rvctest::call directly.
  RuntimeDownloadStatus command(std::string_view name, std::string_view args = "{}") {
    auto reply = rvctest::call(state, name, args);
    EXPECT_TRUE(reply) << name << ": " << reply.error();
    return reply ? status_of(*reply) : RuntimeDownloadStatus{};
  }
  Json install_state() {
    auto reply = rvctest::call(state, "rvc_get_install_state");
    EXPECT_TRUE(reply) << reply.error();
    return reply ? parse_json(*reply).value_or(Json()) : Json();
  }

  rvctest::RvcEnv env;
  TestStore store;
  AppState state;
};

TEST_F(RuntimeCommands, FreshInstallThenTheServiceStartsThenUninstall) {
  env.install_service_script();
  EXPECT_EQ(rvctest::call(state, "rvc_runtime_assets_present"), "false");
  EXPECT_EQ(install_state()["installed"], false);

  // The reply comes back while the worker is still busy: it already names the chosen package, and
  // 6 is the value from which the script's output lines raise the progress.
  const RuntimeDownloadStatus started = command("rvc_start_runtime_download");
  EXPECT_EQ(started.status, "running");
  EXPECT_EQ(started.progress, 6);
  EXPECT_EQ(started.message, fmt::format("开始下载（cpu: {}），支持断点续传…", kCpuPackage));
  EXPECT_TRUE(started.remote_ready);
  EXPECT_EQ(started.selected_variant, "cpu");
  EXPECT_EQ(started.runtime_dir, env.runtime().string());

  const auto seen = statuses_until_settled(state);
  ASSERT_FALSE(seen.empty());
  // Progress may stand still between two polls but must not fall; starting at 1 gives each answer
  // a predecessor.
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i].progress, seen[i - 1].progress);
  const RuntimeDownloadStatus& done = seen.back();
  EXPECT_EQ(done.status, "succeeded") << done.message;
  EXPECT_EQ(done.progress, 100);
  EXPECT_EQ(done.message, "本地转换环境已就绪");
  EXPECT_TRUE(done.local_ready);
  EXPECT_TRUE(done.remote_ready);
  EXPECT_EQ(done.selected_variant, "cpu");

  // The script as written: no byte-order mark, no carriage return.
  const std::string script = testenv::read_all(env.runtime() / "logs" / "rvc-runtime-download.sh");
  EXPECT_TRUE(script.starts_with("#!/bin/sh\n"));
  EXPECT_EQ(script.find('\r'), std::string::npos);
  const std::string log = env.client_log_text();
  for (const char* line : {"[RuntimeDownload] 开始检查远端清单", "[RuntimeDownload] RVC runtime download finished.",
                           "[RuntimeDownload] 本地 RVC 环境配置完成"})
    EXPECT_NE(log.find(line), std::string::npos) << line;

  const Json installed = install_state();
  EXPECT_EQ(installed["installed"], true) << installed.dump();
  EXPECT_EQ(installed["hasPython"], true);
  EXPECT_EQ(installed["message"], "本地转换环境可用");
  EXPECT_EQ(installed["voiceModelCount"], 1);  // the effect model
  EXPECT_EQ(rvctest::call(state, "rvc_runtime_assets_present"), "true");

  // The service runs on the installed interpreter.
  auto service = rvctest::call(state, "rvc_start_sidecar");
  ASSERT_TRUE(service) << service.error();
  EXPECT_EQ(parse_json(*service).value_or(Json())["running"], true) << *service;

  const RuntimeDownloadStatus removed = command("rvc_uninstall_runtime");
  EXPECT_EQ(removed.status, "idle");
  EXPECT_EQ(removed.message, "尚未配置本地转换环境");
  EXPECT_FALSE(removed.local_ready);
  // Only the client log, written after the removal, is there again.
  EXPECT_EQ(files_under(env.runtime()), std::vector<std::string>{"logs/client.log"});
  EXPECT_EQ(rvctest::call(state, "rvc_runtime_assets_present"), "false");
  fs::create_directories(env.runtime() / "weights");  // an empty weights folder is enough
  EXPECT_EQ(rvctest::call(state, "rvc_runtime_assets_present"), "true");
  auto capabilities = rvctest::call(state, "rvc_get_capabilities");
  ASSERT_TRUE(capabilities) << capabilities.error();
  EXPECT_EQ(parse_json(*capabilities).value_or(Json())["running"], false);
  // Nothing left to remove is no error.
  EXPECT_EQ(command("rvc_uninstall_runtime").status, "idle");
}

TEST_F(RuntimeCommands, WhileADownloadRunsStartAndUninstallChangeNothing) {
  // The largest file crawls, so the download is still running while the commands are tried.
  Json items = stocked_items(store, kCpuPackage);
  // Only the address of this item changes; its digest and size still describe the stored file, so
  // the slow download can end in success further down.
  for (Json& item : items) {
    if (item["fileName"] == "hubert_base.pt")
      item["url"] = store.base_url() + "/hubert_base.pt?rate=50000";
  }
  store.write_manifest(items);
  ASSERT_EQ(command("rvc_start_runtime_download").status, "running");

  // A second start is answered with the running status, not with an error, while uninstall is
  // refused with one. The request counts at the end show that the second start launched no second
  // script.
  const RuntimeDownloadStatus again = command("rvc_start_runtime_download");
  EXPECT_EQ(again.status, "running");
  auto refused = rvctest::call(state, "rvc_uninstall_runtime");
  EXPECT_EQ(refused, std::unexpected(std::string("本地转换环境正在配置中，请等待完成后再卸载")));
  EXPECT_EQ(statuses_until_settled(state).back().status, "succeeded");
  // The manifest was read twice (start, script); the crawling file once.
  size_t manifests = 0, hubert = 0;
  for (const std::string& r : store.requests()) {
    manifests += r.find("manifest.json") != std::string::npos;
    hubert += r.find("hubert_base.pt") != std::string::npos;
  }
  EXPECT_EQ(manifests, 2u);
  EXPECT_EQ(hubert, 1u);
}

// A refused start and a failed script leave different marks. On a refusal the command returns the
// error and the record says "failed". When the script fails, the command has already answered
// "running", and the record later settles on "idle" with the error as its message. The three cases
// share one record, each overwriting the one before.
TEST_F(RuntimeCommands, RefusedStartsAndFailedDownloads) {
  // A manifest without the private packages: nothing starts.
  Json items = Json::array();
  for (const Json& item : stocked_items(store, kCpuPackage)) {
    if (item["fileName"] != kPackagesArchive) items.push_back(item);
  }
  store.write_manifest(items);
  const std::string not_ready =
      fmt::format("远端资源未就绪：清单缺少 {}。请稍后再试，或联系管理员先上传运行环境包。", kPackagesArchive);
  EXPECT_EQ(rvctest::call(state, "rvc_start_runtime_download"), std::unexpected(not_ready));
  RuntimeDownloadStatus record = runtime_download_record().value_or(RuntimeDownloadStatus{});
  EXPECT_EQ(record.status, "failed");
  EXPECT_EQ(record.progress, 0);
  EXPECT_FALSE(record.remote_ready);
  EXPECT_EQ(record.missing_remote, std::vector<std::string>{kPackagesArchive});
  EXPECT_EQ(record.selected_variant, "cpu");
  // The script file is written only for a start that goes ahead, so its absence shows that the
  // refusal came first.
  EXPECT_FALSE(fs::exists(env.runtime() / "logs" / "rvc-runtime-download.sh"));

  // A manifest that cannot be read.
  fs::remove(store.dir() / "manifest.json");
  auto unreadable = rvctest::call(state, "rvc_start_runtime_download");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(runtime_download_record()->message, unreadable.error());
  EXPECT_EQ(runtime_download_record()->status, "failed");

  // The script refuses a file: its error becomes the status, and survives a status read.
  items = stocked_items(store, kCpuPackage);
  for (Json& item : items) {
    // The digest has the right length but is not the file's, while the size still matches, so the
    // download completes and the check after it fails.
    if (item["fileName"] == "rmvpe.pt") item["sha256"] = std::string(64, '0');
  }
  store.write_manifest(items);
  ASSERT_EQ(command("rvc_start_runtime_download").status, "running");
  // The message is the script's error line behind a prefix. The polls are themselves status reads
  // without a probe, and they leave it in place.
  const RuntimeDownloadStatus failed = statuses_until_settled(state).back();
  const std::string error = "运行环境下载失败：校验失败：rmvpe.pt sha256 不匹配（已删除损坏文件，请重试安装续传）";
  EXPECT_EQ(failed.status, "idle");
  EXPECT_EQ(failed.message, error);
  EXPECT_EQ(failed.progress, 0);
  EXPECT_NE(env.client_log_text().find("[RuntimeDownload] 失败: " + error), std::string::npos);
}

TEST_F(RuntimeCommands, StatusProbesTheManifest) {
  fake_nvidia_smi(env, 0);  // a GPU, yet the manifest only has the legacy package
  const std::string legacy(kRuntimePackages[2].file_name);
  // SetUp's CPU package still lies in the store, but the new manifest does not list it, so the
  // choice must come from the manifest. With a GPU and no CUDA package on offer, the legacy one is
  // taken.
  stock_runtime(store, env.root() / "fixtures-legacy", legacy);
  store.write_manifest(stocked_items(store, legacy));
  RuntimeDownloadStatus probed = command("rvc_get_runtime_download_status", R"({"probeRemote":true})");
  EXPECT_EQ(probed.status, "idle");
  EXPECT_EQ(probed.message, fmt::format("远端资源已就绪，可一键下载。将按本机 GPU 选用 legacy 包（{}）", legacy));
  EXPECT_TRUE(probed.remote_ready);
  EXPECT_EQ(probed.selected_variant, "legacy");

  // Without a probe the last probe's message stays.
  EXPECT_EQ(command("rvc_get_runtime_download_status", R"({"probeRemote":null})").message, probed.message);

  // With only rmvpe.pt listed, four things are missing. The runtime counts once, under the CPU
  // package's name with the alternatives in brackets, because one variant is enough; none can be
  // selected.
  store.write_manifest(Json::array({store.item("rmvpe.pt")}));
  probed = command("rvc_get_runtime_download_status", R"({"probeRemote":true})");
  EXPECT_EQ(probed.status, "failed");
  EXPECT_EQ(probed.missing_remote,
            (std::vector<std::string>{kCpuPackage + "（或 cuda/legacy）", kPackagesArchive, "hubert_base.pt",
                                      "AAA-nabric-effect.pth"}));
  EXPECT_EQ(probed.selected_variant, std::nullopt);

  // A complete local runtime is "succeeded" whatever the store says.
  env.make_runtime();
  // Puts in an interpreter that hands its arguments to the machine's python3, so that it can
  // really be run. The store still offers only rmvpe.pt, which gave "failed" a moment ago.
  rvctest::write_script(env.runtime() / "python/bin/python3", "exec python3 \"$@\"");
  probed = command("rvc_get_runtime_download_status", R"({"probeRemote":true})");
  EXPECT_EQ(probed.status, "succeeded");
  EXPECT_EQ(probed.progress, 100);
  EXPECT_EQ(probed.message, "本地转换环境已就绪");
}

TEST_F(RuntimeCommands, UninstallOnlyRemovesAFolderNamedRvcRuntime) {
  // The name check disregards letter case: "RVC-Runtime" is removed, while "voices" is refused
  // with its full path in the message and keeps its file.
  const std::pair<std::string, bool> cases[] = {{"voices", false}, {"RVC-Runtime", true}};
  for (const auto& [name, removed] : cases) {
    const fs::path folder = env.root() / "elsewhere" / name;
    rvctest::write_file(folder / "weights" / "kept.pth", "model");
    set_rvc_runtime_dir_override(folder);
    auto reply = rvctest::call(state, "rvc_uninstall_runtime");
    if (removed) {
      EXPECT_TRUE(reply) << reply.error();
    } else {
      EXPECT_EQ(reply, std::unexpected(fmt::format("运行目录路径异常，拒绝卸载：{}", folder.string())));
    }
    EXPECT_EQ(fs::exists(folder / "weights" / "kept.pth"), !removed) << name;
  }
  // The override outlives the loop, so it is pointed back at the environment's own runtime before
  // TearDown shuts the app down.
  set_rvc_runtime_dir_override(env.runtime());
}

// How one line of script output moves the progress, given the value before it. A percentage p
// lands on 10 + 0.8 × p: 12.5 % gives 20 and 100 % gives 90, which leaves room above for unpacking
// (92) and the end (100). Lines without a stage or a known percentage leave the value alone.
TEST(RuntimeProgress, OutputLinesAsProgress) {
  struct Case {
    std::string line;
    std::uint8_t before, after;
  };
  const Case cases[] = {
      {"待下载 5 个资源，合计约 1.20 GB（curl/wget 断点续传；失败可重装续传）", 6, 8},
      {"download-curl hubert_base.pt", 8, 12},
      {"download rmvpe.pt (3 KB) — 支持断点续传", 8, 12},
      {"resume rmvpe.pt from 1 KB / 3 KB", 12, 15},
      {"extract python-packages-py310-linux-x86_64.zip", 15, 92},
      {"  … 1.5 MB / 12.0 MB (12.5%)", 6, 20},
      {"  … 1.5 MB / 12.0 MB (12.5%)", 92, 92},  // a percentage never lowers it
      {"  … 12.0 MB / 12.0 MB (100.0%)", 20, 90},
      {"  … 1 KB / 未知大小 (?)", 12, 12},
      {"选用运行时：python-runtime-py310-linux-x86_64-cpu.zip（1.20 GB）", 12, 12},
      {"RVC runtime download finished.", 92, 100},
      {"RVC Runtime Assets Ready.", 8, 100},
      {"curl-failed exit=28, fallback", 12, 12},
  };
  for (const Case& c : cases) EXPECT_EQ(progress_from_line(c.line, c.before), c.after) << c.line;
}

TEST(RuntimeChoice, ByGpuFromTheManifest) {
  // Only the file name is filled in; the choice needs neither digest nor size.
  auto manifest_of = [](std::initializer_list<std::string_view> names) {
    PretrainedAssetManifest m;
    for (std::string_view n : names) {
      PretrainedAssetItem item;
      item.file_name = n;
      m.items.push_back(item);
    }
    return m;
  };
  const std::string_view cpu = kRuntimePackages[0].file_name, cuda = kRuntimePackages[1].file_name,
                         legacy = kRuntimePackages[2].file_name;
  struct Case {
    PretrainedAssetManifest manifest;
    bool gpu;
    std::optional<std::string> variant;
  };
  // With a GPU the CUDA package wins. Without one the order is CPU, legacy, CUDA, so such a
  // machine still gets the CUDA package when nothing else is listed. The script is less strict
  // about names: it finds a package spelled in other letters, which this function does not.
  const Case cases[] = {
      {manifest_of({cpu, cuda, legacy}), true, "cuda"},
      {manifest_of({cpu, cuda, legacy}), false, "cpu"},
      {manifest_of({legacy, cuda}), false, "legacy"},
      {manifest_of({cuda}), false, "cuda"},
      {manifest_of({"PYTHON-RUNTIME-py310-linux-x86_64-cpu.zip"}), false, std::nullopt},  // exact names only
  };
  for (const Case& c : cases) {
    const auto choice = choose_runtime_package(c.manifest, c.gpu);
    EXPECT_EQ(choice ? std::optional(choice->variant) : std::nullopt, c.variant);
  }
}

}  // namespace
