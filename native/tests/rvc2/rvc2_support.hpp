// Runtime installation tests: a store of the test's own on the stand-in's object storage (its
// files, its manifest, the requests it saw), the zip archives of a runtime made at test time, and
// the environment through which the download script's curl and wget reach the stand-in.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../cache/objects.hpp"
#include "../rvc/rvc_test_support.hpp"
#include "main/app_commands.hpp"
#include "platform/process.hpp"
#include "rvc/runtime_download.hpp"
#include "rvc/runtime_script.hpp"
#include "rvc/sha256.hpp"
#include "standin.hpp"

namespace moravel::rvc2test {

namespace fs = std::filesystem;
using rvctest::write_file;
using rvctest::write_script;

inline constexpr std::string_view kAssetHost = "nabric-assets.oss.test";
inline const std::string kCpuPackage(kRuntimePackages[0].file_name);
inline const std::string kCudaPackage(kRuntimePackages[1].file_name);
inline const std::string kPackagesArchive(kPythonPackagesArchive);

inline std::string sha256_of(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.hex_digest();
}

// objects/stores/<name>/music-player-rvc/pretrained_models on the stand-in, removed afterwards.
class TestStore {
 public:
  TestStore() {
    static std::atomic<int> counter{0};
    name_ = fmt::format("rvc2-{}-{}", ::getpid(), counter++);
    root_ = fs::path(MORAVEL_STANDIN_STATE) / "objects" / "stores" / name_;
    fs::create_directories(dir());
  }
  ~TestStore() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  TestStore(const TestStore&) = delete;
  TestStore& operator=(const TestStore&) = delete;

  const std::string& name() const { return name_; }
  fs::path dir() const { return root_ / "music-player-rvc" / "pretrained_models"; }
  std::string base_url() const {
    return fmt::format("https://{}/__standin/store/{}/music-player-rvc/pretrained_models", kAssetHost, name_);
  }
  std::string manifest_url() const { return base_url() + "/manifest.json"; }

  void put(const std::string& file_name, const std::string& bytes) const { write_file(dir() / file_name, bytes); }
  std::string bytes_of(const std::string& file_name) const { return testenv::read_all(dir() / file_name); }

  // The manifest entry of a stored file: its name, SHA-256 and size.
  Json item(const std::string& file_name) const {
    const std::string bytes = bytes_of(file_name);
    return Json{{"fileName", file_name}, {"sha256", sha256_of(bytes)}, {"sizeBytes", bytes.size()}};
  }
  void write_manifest(const Json& items, const Json& base_url) const {
    Json manifest = Json::object();
    if (!base_url.is_null()) manifest["baseUrl"] = base_url;
    manifest["items"] = items;
    write_file(dir() / "manifest.json", manifest.dump());
  }
  void write_manifest(const Json& items) const { write_manifest(items, base_url()); }

  // "GET path Range" per request the store answered, in order.
  std::vector<std::string> requests() const {
    std::vector<std::string> lines;
    std::istringstream in(testenv::read_all(root_ / "requests.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  std::string name_;
  fs::path root_;
};

// Every file under a folder, relative to it, sorted; none when the folder is missing.
inline std::vector<std::string> files_under(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_directory()) names.push_back(fs::relative(it->path(), dir).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Runs a program to its end and fails the test when it cannot be started.
inline RunOutput run(SpawnOptions options) {
  options.stderr_to = Stdio::pipe();
  auto out = run_to_end(std::move(options), std::chrono::seconds(120));
  EXPECT_TRUE(out) << out.error();
  return out.value_or(RunOutput{});
}

// A zip of `entries` (paths relative to `tree`) stored as `target`.
inline void make_zip(const fs::path& tree, const std::vector<std::string>& entries, const fs::path& target) {
  SpawnOptions zip{.program = "zip", .args = {"-q", "-r", target.string()}, .working_dir = tree};
  for (const auto& e : entries) zip.args.push_back(e);
  const RunOutput out = run(std::move(zip));
  ASSERT_TRUE(out.status.success()) << out.stderr_text;
}

// The files of a complete runtime in a store: a runtime package whose python/bin/python3 hands over
// to the machine's python3 (or one without the leading python folder), the private packages as
// empty modules, and the three pretrained models.
inline void stock_runtime(const TestStore& store, const fs::path& scratch, const std::string& runtime_name,
                          bool leading_python_folder = true) {
  const fs::path rt = scratch / "runtime-tree";
  const std::string python = leading_python_folder ? "python/bin/python3" : "bin/python3";
  write_script(rt / python, "exec python3 \"$@\"");
  make_zip(rt, {leading_python_folder ? "python" : "bin"}, store.dir() / runtime_name);
  const fs::path pk = scratch / "packages-tree";
  for (std::string_view module : kRequiredPythonModules)
    write_file(pk / "python-packages" / module / "__init__.py", "");
  make_zip(pk, {"python-packages"}, store.dir() / kPackagesArchive);
  store.put("hubert_base.pt", std::string(150 * 1024, 'h'));
  store.put("rmvpe.pt", std::string(3000, 'r'));
  store.put("AAA-nabric-effect.pth", std::string(20000, 'e'));
}

inline Json stocked_items(const TestStore& store, const std::string& runtime_name) {
  return Json::array({store.item(runtime_name), store.item(kPackagesArchive), store.item("hubert_base.pt"),
                      store.item("rmvpe.pt"), store.item("AAA-nabric-effect.pth")});
}

// What the download script needs to reach the stand-in: a .curlrc in CURL_HOME that sends the
// asset host to the stand-in's port with its CA and selects the store, a WGETRC with the CA; and
// the player's own requests pointed at the store's manifest.
inline void point_at_store(rvctest::RvcEnv& env, const TestStore& store, const std::string& extra_curlrc = "") {
  auto standin = test_support::use_standin_cloud();
  const fs::path curl_home = env.root() / "curl-home";
  write_file(curl_home / ".curlrc",
             fmt::format("connect-to = {}:443:127.0.0.1:{}\ncacert = {}\nheader = \"X-Standin-Store: {}\"\n{}",
                         kAssetHost, standin["STANDIN_PORT"], standin["MORAVEL_DEV_CA_FILE"], store.name(),
                         extra_curlrc));
  write_file(env.root() / "wgetrc", fmt::format("ca_certificate = {}\n", standin["MORAVEL_DEV_CA_FILE"]));
  env.vars.set("CURL_HOME", curl_home.string());
  env.vars.set("WGETRC", (env.root() / "wgetrc").string());
  env.vars.set("NABRIC_RVC_PRETRAINED_MANIFEST_URL", store.manifest_url());
}

inline std::string standin_port() { return test_support::use_standin_cloud()["STANDIN_PORT"]; }

// A PATH whose first folder holds an nvidia-smi that exits with `code`.
inline void fake_nvidia_smi(rvctest::RvcEnv& env, int code) {
  const fs::path bin = env.root() / "fake-bin";
  write_script(bin / "nvidia-smi", fmt::format("exit {}", code));
  const char* path = std::getenv("PATH");
  env.vars.set("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
}

// A RuntimeDownloadStatus reply of the runtime commands.
inline RuntimeDownloadStatus status_of(const std::string& reply) {
  RuntimeDownloadStatus s;
  auto json = parse_json(reply);
  EXPECT_TRUE(json && json->is_object()) << reply;
  if (!json || !json->is_object()) return s;
  const Json& j = *json;
  s.status = j.at("status");
  s.progress = j.at("progress");
  s.message = j.at("message");
  s.runtime_dir = j.at("runtimeDir");
  s.remote_ready = j.at("remoteReady");
  s.missing_remote = j.at("missingRemote").get<std::vector<std::string>>();
  s.local_ready = j.at("localReady");
  if (!j.at("selectedVariant").is_null()) s.selected_variant = j.at("selectedVariant").get<std::string>();
  return s;
}

// Polls the status command until no download runs; every answer is kept.
inline std::vector<RuntimeDownloadStatus> statuses_until_settled(AppState& state) {
  std::vector<RuntimeDownloadStatus> seen;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < limit) {
    auto reply = rvctest::call(state, "rvc_get_runtime_download_status");
    EXPECT_TRUE(reply) << reply.error();
    if (!reply) break;
    const RuntimeDownloadStatus s = status_of(*reply);
    seen.push_back(s);
    if (s.status != "checking" && s.status != "running") return seen;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << "the download did not end within 60 s";
  return seen;
}

}  // namespace moravel::rvc2test
