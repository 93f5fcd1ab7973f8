/*
 * Gets the pretrained model files into the runtime folder and reports which are lacking.
 * Preparation goes from cheap to costly: it looks for the files, copies them from other local
 * runtime folders, and downloads what is still absent as the manifest describes. Presence is
 * tested again after the copy, because a copy that finds nothing still succeeds. A process-wide
 * lock covers the whole sequence, so a waiting caller finds the files that the previous one put in
 * place.
 */
#include "rvc/assets.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <optional>
#include <system_error>

#include "cloud/endpoints.hpp"
#include "core/client_log.hpp"
#include "core/file_io.hpp"
#include "core/guarded.hpp"
#include "platform/paths.hpp"
#include "records/text.hpp"
#include "rvc/file_download.hpp"
#include "rvc/manifest.hpp"
#include "core/runtime_dir.hpp"
#include "rvc/service_client.hpp"

namespace moravel {

namespace fs = std::filesystem;

namespace {

bool entry_exists(const fs::path& p) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as an entry and the copy step
  // will not try to write over it.
  return fs::exists(fs::symlink_status(p, ec));
}

bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ea, eb;
  const fs::path ca = fs::canonical(a, ea);
  const fs::path cb = fs::canonical(b, eb);
  // canonical fails for a path that does not exist. The plain path comparison below then decides,
  // so two spellings of an absent folder count as different.
  if (!ea && !eb) return ca == cb;
  return a == b;
}

// Lists the folders to copy from in order of preference. They need not exist; the copy step tests
// each file. An unknown executable folder or current folder just shortens the list.
std::vector<fs::path> copy_sources(const fs::path& runtime_dir) {
  std::vector<fs::path> candidates;
  if (auto exe = paths::executable_dir()) candidates.push_back(*exe / "rvc-runtime");
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (!ec) {
    candidates.push_back(cwd / "native" / "rvc-runtime");
    candidates.push_back(cwd / "rvc-runtime");
  }
  std::vector<fs::path> sources;
  for (const fs::path& c : candidates) {
    if (same_folder(c, runtime_dir)) continue;
    bool repeat = false;
    for (const fs::path& earlier : sources) repeat = repeat || same_folder(c, earlier);
    if (!repeat) sources.push_back(c);
  }
  return sources;
}

// One asset fetched into "<target stem>.download" beside its target, checked, then renamed.
std::expected<void, std::string> fetch_asset(const http::Client& client, const PretrainedAssetItem& item,
                                             const std::string& url, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return std::unexpected(fmt::format("创建 RVC 模型目录失败: {}", os_error_text(ec.value())));
  fs::path temp = target;
  // Replaces the extension instead of adding one: hubert_base.pt is fetched as
  // hubert_base.download. Assets in one folder therefore need different stems.
  temp.replace_extension("download");
  auto fetched = download_into_file(client, url, temp, true);
  if (!fetched) {
    using Kind = FileDownloadError::Kind;
    const FileDownloadError& e = fetched.error();
    switch (e.kind) {
      case Kind::Request:
        return std::unexpected(
            fmt::format("下载转换运行模型失败：{}，{}", item.file_name, transfer_error_text(url, e.failure)));
      case Kind::Status:
        return std::unexpected(
            fmt::format("下载转换运行模型失败：{}，{}", item.file_name, status_error_text(url, e.status)));
      case Kind::Create:
        return std::unexpected(fmt::format("创建临时模型文件失败: {}", e.text));
      case Kind::Read:
        return std::unexpected(fmt::format("读取模型下载流失败: {}", transfer_error_text(url, e.failure)));
      case Kind::Write:
        return std::unexpected(fmt::format("写入模型文件失败: {}", e.text));
    }
  }
  // The size is compared only when the manifest gives one; the digest below is required in either
  // case.
  if (item.size_bytes && fetched->bytes != *item.size_bytes) {
    fs::remove(temp, ec);
    return std::unexpected(fmt::format("转换运行模型大小校验失败：{}", item.file_name));
  }
  // Lower-casing lets a manifest that writes its digest in capitals match.
  const std::string expected = ascii_lowercase(item.sha256);
  // An empty digest never matches: nothing unverified takes the asset's name.
  if (expected.empty() || fetched->sha256 != expected) {
    fs::remove(temp, ec);
    return std::unexpected(fmt::format("转换运行模型 SHA256 校验失败：{}", item.file_name));
  }
  // The target name appears only after both checks, so the presence test, which looks at nothing
  // but the name, does not take a partial download for a finished asset.
  if (auto moved = move_into_place(temp, target); !moved)
    return std::unexpected(fmt::format("保存转换运行模型失败: {}", moved.error()));
  return {};
}

std::expected<void, std::string> fetch_missing_assets(const fs::path& runtime_dir) {
  auto client = http::make_client({.total_timeout = std::chrono::seconds(900)});
  if (!client) return std::unexpected(fmt::format("创建公共模型下载客户端失败: {}", client.error()));
  http::Request request;
  request.url = pretrained_manifest_url();
  auto reply = http::perform(*client, request);
  if (!reply)
    return std::unexpected(fmt::format("读取转换运行模型清单失败: {}", transfer_error_text(request.url, reply.error())));
  // A completed transfer can still carry an HTTP error, whose body must not be parsed as a
  // manifest.
  if (reply->status >= 400 && reply->status <= 599)
    return std::unexpected(fmt::format("读取转换运行模型清单失败: {}", status_error_text(request.url, reply->status)));
  auto manifest = read_json_text<PretrainedAssetManifest>(reply->body);
  if (!manifest) return std::unexpected(fmt::format("解析转换运行模型清单失败: {}", body_error_text(manifest.error())));

  // A blank baseUrl counts as absent. Trailing slashes are dropped because the item address below
  // adds its own: "models/" and "rmvpe.pt" give "models/rmvpe.pt".
  std::string base = manifest->base_url && !trim_unicode_whitespace(*manifest->base_url).empty()
                         ? std::string(trim_unicode_whitespace(*manifest->base_url))
                         : default_pretrained_base_url();
  while (base.ends_with('/')) base.pop_back();

  for (const PretrainedAsset& asset : kPretrainedAssets) {
    const fs::path target = runtime_dir / asset.target_path;
    std::error_code ec;
    // Files already in place are left alone, so a run after a failure fetches only what is still
    // missing.
    if (fs::is_regular_file(target, ec)) continue;
    const PretrainedAssetItem* item = nullptr;
    for (const PretrainedAssetItem& candidate : manifest->items) {
      // Either the target path or the file name is enough, and the first match in manifest order
      // wins. An item without a target path can match only by its file name.
      if (candidate.target_path == asset.target_path || candidate.file_name == asset.file_name) {
        item = &candidate;
        break;
      }
    }
    if (item == nullptr) return std::unexpected(fmt::format("转换运行模型清单缺少 {}", asset.file_name));
    // An item's own url replaces the base address entirely.
    const std::string url = item->url ? *item->url : fmt::format("{}/{}", base, item->file_name);
    // The first failure ends the loop; assets stored before it stay in place.
    if (auto fetched = fetch_asset(*client, *item, url, target); !fetched) return fetched;
  }
  return {};
}

}  // namespace

std::vector<std::string> missing_runtime_assets(const fs::path& runtime_dir) {
  std::vector<std::string> missing;
  for (const PretrainedAsset& asset : kPretrainedAssets) {
    std::error_code ec;
    // A file system error also counts as missing, since the error_code overload then returns false
    // instead of throwing.
    if (!fs::is_regular_file(runtime_dir / asset.target_path, ec)) missing.emplace_back(asset.file_name);
  }
  return missing;
}

bool pretrained_assets_present(const fs::path& runtime_dir) { return missing_runtime_assets(runtime_dir).empty(); }

std::expected<void, std::string> copy_pretrained_assets(const fs::path& runtime_dir) {
  if (pretrained_assets_present(runtime_dir)) return {};
  for (const fs::path& source : copy_sources(runtime_dir)) {
    for (const PretrainedAsset& asset : kPretrainedAssets) {
      const fs::path from = source / asset.target_path;
      const fs::path to = runtime_dir / asset.target_path;
      std::error_code ec;
      fs::create_directories(to.parent_path(), ec);
      if (ec) return std::unexpected(os_error_text(ec.value()));
      // Existing entries are never overwritten. A file that this source lacks may still come from
      // a later one.
      if (!entry_exists(from) || entry_exists(to)) continue;
      fs::copy_file(from, to, ec);
      if (ec) return std::unexpected(fmt::format("复制 {} 失败: {}", asset.file_name, os_error_text(ec.value())));
    }
    // Later sources are consulted only while something is still missing, so one set may be
    // gathered from several folders.
    if (pretrained_assets_present(runtime_dir)) break;
  }
  // Reached with files still missing too; callers that need them must test for presence
  // themselves.
  return {};
}

std::string default_pretrained_base_url() {
  std::string_view manifest = cloud::default_manifest_url();
  // Cuts the address at its last slash: "store/v1/manifest.json" becomes "store/v1".
  return std::string(manifest.substr(0, manifest.rfind('/')));
}

std::expected<void, std::string> download_pretrained_models(const fs::path& runtime_dir) {
  static Guarded<bool> preparation;
  echo_client_log("[RVC] 开始检查/补齐公共运行资产");
  // The lambda brings the early returns to one result, and its lock is released before the outcome
  // is logged.
  auto result = [&]() -> std::expected<void, std::string> {
    auto lock = preparation.lock();
    if (!lock) return std::unexpected(fmt::format("转换运行资产锁定失败: {}", lock.error()));
    if (pretrained_assets_present(runtime_dir)) return {};
    if (auto copied = copy_pretrained_assets(runtime_dir); !copied) return copied;
    if (pretrained_assets_present(runtime_dir)) return {};
    return fetch_missing_assets(runtime_dir);
  }();
  if (result) echo_client_log("[RVC] 公共运行资产已就绪");
  else echo_client_log(fmt::format("[RVC] 公共运行资产准备失败: {}", result.error()));
  return result;
}

bool rvc_runtime_assets_present() {
  const fs::path runtime = rvc_runtime_dir();
  std::error_code ec;
  if (!fs::is_directory(runtime, ec)) return false;
  if (fs::is_regular_file(runtime_python_path(runtime), ec)) return true;
  // One of these entries is enough, so true means that some runtime content exists, not that the
  // pretrained set is complete.
  for (const char* name : {"python-packages", "pretrained_models", "weights"}) {
    if (entry_exists(runtime / name)) return true;
  }
  return false;
}

}  // namespace moravel
