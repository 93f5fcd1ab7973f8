/*
 * Manages the voice models in the `weights` folder and identifies them by the SHA-256 of their
 * content. Listing hashes each model file anew, and a lookup by id searches such a listing. A
 * download normalises the requested fingerprint, takes a lock for that model and reuses the stored
 * file if its digest still matches. Otherwise it fetches into a `.part` file, compares the digest,
 * moves the file to its final name and then fetches the optional index the same way, without a
 * digest. The commands pass this work to run_blocking.
 */
#include "rvc/voice_models.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "cloud/guards.hpp"
#include "core/client_log.hpp"
#include "core/file_io.hpp"
#include "core/runtime.hpp"
#include "platform/process.hpp"
#include "playlist/path_lock.hpp"
#include "records/json.hpp"
#include "records/text.hpp"
#include "rvc/file_download.hpp"
#include "core/runtime_dir.hpp"
#include "rvc/service_client.hpp"
#include "rvc/sha256.hpp"

namespace moravel {

namespace fs = std::filesystem;

namespace {

bool is_pth(const fs::path& p) { return ascii_lowercase(p.extension().string()) == ".pth"; }

// A request that got no reply, by what its error says.
std::string request_failure_message(const http::Failure& failure, std::string_view url) {
  const std::string cause = ascii_lowercase(failure.description);
  auto has = [&](std::string_view word) { return cause.find(word) != std::string::npos; };
  // The order decides for texts that hold several of the words: "connection timed out" must be
  // reported as a timeout, so the connection test comes last.
  if (has("timed out") || has("timeout")) return "下载音色模型失败：网络超时，请检查网络后重试";
  if (has("dns") || has("resolve")) return "下载音色模型失败：无法解析下载地址，请检查网络";
  if (has("connection") || has("connect")) return "下载音色模型失败：无法连接下载服务，请检查网络";
  return fmt::format("下载音色模型失败: {}", transfer_error_text(url, failure));
}

std::string refused_status_message(std::uint16_t status) {
  if (status == 401 || status == 403)
    return fmt::format("下载音色模型失败：无权限或授权已失效（HTTP {}），请重新登录后重试", status);
  if (status == 404) return "下载音色模型失败：模型文件不存在（HTTP 404），请联系管理员检查音色资源";
  if (status == 408 || status == 429) return fmt::format("下载音色模型失败：请求过于频繁或超时（HTTP {}），请稍后重试", status);
  if (status >= 500 && status <= 599) return fmt::format("下载音色模型失败：存储服务异常（HTTP {}），请稍后重试", status);
  // Reached by the statuses without advice of their own, such as 400 or 410.
  return fmt::format("下载音色模型失败：HTTP {}", status);
}

// A missing file is no error for fs::remove, and other failures are dropped, so callers can use it
// before they know whether the file exists.
void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// A lookup that fails counts as a missing file.
std::optional<std::string> existing(const fs::path& p) {
  std::error_code ec;
  if (fs::exists(p, ec)) return p.string();
  return std::nullopt;
}

}  // namespace

std::expected<std::string, std::string> voice_model_fingerprint(const fs::path& file) {
  auto opened = open_regular_file(file);
  if (!opened) {
    const FileReadFailure& f = opened.error();
    return std::unexpected(fmt::format("读取音色模型失败: {}", f.kind == FileReadFailure::Kind::System
                                                                  ? std::strerror(f.os_error)
                                                                  : file_read_error_text(f)));
  }
  const UniqueFd fd = std::move(*opened);
  Sha256 digest;
  // Hashing goes block by block, so memory use stays at 64 KiB whatever the size of the model.
  std::vector<char> block(64 * 1024);
  for (;;) {
    ssize_t n = ::read(fd.get(), block.data(), block.size());
    // A read interrupted by a signal has consumed nothing and is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(fmt::format("计算音色模型指纹失败: {}", std::strerror(errno)));
    if (n == 0) break;
    // A read may return fewer bytes than the block holds; only the first n are new, the rest is
    // left from an earlier round.
    digest.update(std::string_view(block.data(), static_cast<size_t>(n)));
  }
  return digest.hex_digest();
}

std::expected<std::vector<VoiceModelEntry>, std::string> list_voice_models(const fs::path& runtime_dir) {
  const fs::path weights = runtime_dir / "weights";
  std::vector<VoiceModelEntry> models;
  std::error_code ec;
  if (!fs::exists(weights, ec)) return models;
  // Kept apart from `ec`, which the checks on single entries overwrite. An error in `walk` ends
  // the loop, and the test after it tells a broken walk from a finished one.
  std::error_code walk;
  fs::directory_iterator it(weights, walk);
  for (fs::directory_iterator end; !walk && it != end; it.increment(walk)) {
    const fs::path& path = it->path();
    // Only files: a folder named like a model is nothing to fingerprint.
    if (!is_pth(path) || !it->is_regular_file(ec)) continue;
    std::string stem = path.stem().string();
    // A stem that the lossy conversion changes is not valid UTF-8, so the entry is called "voice";
    // its path still holds the real file name.
    if (stem.empty() || utf8_lossy(stem) != stem) stem = "voice";
    auto fingerprint = voice_model_fingerprint(path);
    if (!fingerprint) return std::unexpected(fingerprint.error());
    fs::path index = path;
    // Replaces the extension whatever its letter case: the index of "a.PTH" is looked for as
    // "a.index".
    index.replace_extension("index");
    std::optional<std::string> index_path;
    if (fs::exists(index, ec)) index_path = index.string();
    // The stem serves as both id and name, so a model stored by download_voice_model is listed
    // under its fingerprint and not under the name from the request.
    models.push_back({stem, stem, path.string(), std::move(index_path), std::move(*fingerprint)});
  }
  if (walk) return std::unexpected(walk.message());
  std::sort(models.begin(), models.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return models;
}

std::expected<void, std::string> download_voice_model_file(std::string_view url, const fs::path& temp,
                                                           std::uint64_t expected_size) {
  auto checked = cloud::check_download_url(url);
  if (!checked) return std::unexpected(checked.error());
  // Each call makes its own client, so the model and its index each get the full 600 seconds.
  auto client = http::make_client({.total_timeout = std::chrono::seconds(600)});
  if (!client) return std::unexpected(fmt::format("创建音色下载客户端失败: {}", client.error()));
  auto fetched = download_into_file(*client, checked->text, temp, false);
  if (!fetched) {
    using Kind = FileDownloadError::Kind;
    const FileDownloadError& e = fetched.error();
    switch (e.kind) {
      case Kind::Request: return std::unexpected(request_failure_message(e.failure, checked->text));
      case Kind::Status: return std::unexpected(refused_status_message(e.status));
      case Kind::Create: return std::unexpected(fmt::format("创建临时音色文件失败: {}", e.text));
      case Kind::Read:
        return std::unexpected(fmt::format("读取音色下载流失败: {}", transfer_error_text(checked->text, e.failure)));
      case Kind::Write: return std::unexpected(fmt::format("写入音色文件失败: {}", e.text));
    }
  }
  // With 1000 bytes expected and 400 received, the file is deleted and the message names both
  // numbers.
  if (expected_size != 0 && fetched->bytes != expected_size) {
    remove_quietly(temp);
    return std::unexpected(fmt::format("音色文件大小校验失败，应为 {} 字节，实际 {} 字节（签名链接可能已过期，请重试）",
                                       expected_size, fetched->bytes));
  }
  return {};
}

std::expected<VoiceModelEntry, std::string> download_voice_model(const fs::path& runtime_dir,
                                                                 const VoiceModelDownloadRequest& request) {
  // Lower case is needed because hex_digest writes lower case and the digests are compared as
  // plain text below.
  const std::string fp = ascii_lowercase(trim_unicode_whitespace(request.fingerprint));
  // The fingerprint becomes part of file names. Past this check it is 64 hexadecimal digits, so it
  // can hold no path separator, and taking its first 12 characters cannot fail.
  if (!is_sha256_hex(fp)) {
    const std::string message = "音色模型指纹不合法";
    echo_client_log(fmt::format("下载音色模型失败: {}", message));
    return std::unexpected(message);
  }
  const std::string fp12 = fp.substr(0, 12);
  echo_client_log(fmt::format("开始下载音色模型 name={} fingerprint={}", request.name, fp12));
  // The lambda runs at once; it gives all early returns one exit, where a failure is logged before
  // it is returned.
  auto result = [&]() -> std::expected<VoiceModelEntry, std::string> {
    const fs::path weights = runtime_dir / "weights";
    std::error_code ec;
    fs::create_directories(weights, ec);
    if (ec) return std::unexpected(fmt::format("创建音色模型目录失败: {}", os_error_text(ec.value())));
    const fs::path model = weights / (fp + ".pth");
    const fs::path index = weights / (fp + ".index");
    VoiceModelEntry entry{fp, request.name, model.string(), std::nullopt, fp};
    // Two requests for one model would share its temporary files: one at a time, and the second
    // then finds the model in place.
    PathLock serial(model);

    if (fs::is_regular_file(model, ec)) {
      // The stored file is hashed again on each request. A mismatch deletes it and goes on to a
      // fresh download, but a file that cannot be read ends the request.
      auto cached = voice_model_fingerprint(model);
      if (!cached) return std::unexpected(cached.error());
      if (*cached == fp) {
        echo_client_log(fmt::format("复用本机音色缓存 fingerprint={}", fp12));
        // On reuse the index is only looked up on disk; the entry has none when the file is
        // absent.
        entry.index_path = existing(index);
        return entry;
      }
      remove_quietly(model);
    }

    const std::string url(trim_unicode_whitespace(request.model.url));
    if (url.empty()) return std::unexpected(std::string("音色模型下载地址为空，请刷新音色后重试"));
    const fs::path model_part = weights / (fp + ".pth.part");
    // Clears what an interrupted download may have left under this name.
    remove_quietly(model_part);
    if (auto fetched = download_voice_model_file(url, model_part, request.model.size_bytes); !fetched)
      return std::unexpected(fetched.error());
    // Hashed while it still has its `.part` name. list_voice_models skips that extension, so a
    // partial or mismatching file does not appear as a model.
    auto downloaded = voice_model_fingerprint(model_part);
    if (!downloaded) return std::unexpected(downloaded.error());
    if (*downloaded != fp) {
      remove_quietly(model_part);
      return std::unexpected(std::string("下载的音色模型指纹与授权记录不一致，请重新下载或联系管理员"));
    }
    if (auto moved = move_into_place(model_part, model); !moved)
      return std::unexpected(fmt::format("保存音色模型失败: {}", moved.error()));

    // No index, or a blank address, is valid: the entry is then returned without an index path.
    if (request.index && !trim_unicode_whitespace(request.index->url).empty()) {
      const fs::path index_part = weights / (fp + ".index.part");
      remove_quietly(index_part);
      // The called function words its errors for a model file, so the prefix added below is what
      // shows that the index failed.
      if (auto fetched = download_voice_model_file(std::string(trim_unicode_whitespace(request.index->url)),
                                                   index_part, request.index->size_bytes);
          !fetched)
        return std::unexpected(fmt::format("下载音色索引失败: {}", fetched.error()));
      if (auto moved = move_into_place(index_part, index); !moved)
        return std::unexpected(fmt::format("保存音色索引失败: {}", moved.error()));
      entry.index_path = index.string();
    }
    echo_client_log(fmt::format("音色模型已就绪 name={} fingerprint={} path={}", request.name, fp12, model.string()));
    return entry;
  }();
  if (!result)
    echo_client_log(fmt::format("下载音色模型失败 name={} fingerprint={} error={}", request.name, fp12, result.error()));
  return result;
}

std::expected<std::vector<VoiceModelEntry>, std::string> rvc_list_voice_models() {
  return run_blocking("读取本地音色模型任务中断", [] { return list_voice_models(rvc_runtime_dir()); });
}

std::expected<VoiceModelEntry, std::string> rvc_download_voice_model(const VoiceModelDownloadRequest& request) {
  // The job refers to the caller's `request`, so this relies on run_blocking not returning before
  // the job has ended.
  return run_blocking("下载音色模型中断", [&request] { return download_voice_model(rvc_runtime_dir(), request); });
}

std::expected<VoiceModelEntry, std::string> find_voice_model(const fs::path& runtime_dir, std::string_view id) {
  // Hashes all models before it searches, so the cost grows with the whole folder, and one
  // unreadable model fails the lookup of another.
  auto models = list_voice_models(runtime_dir);
  if (!models) return std::unexpected(models.error());
  for (auto& m : *models) {
    if (m.id == id) return std::move(m);
  }
  return std::unexpected(std::string("音色模型不存在"));
}

}  // namespace moravel
