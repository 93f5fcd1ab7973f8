/*
 * Drives the runtime's installation, removal and status reports around one process-wide record. A
 * start claims the record as "checking", compares the remote manifest with the required files,
 * then hands over to a detached worker, which runs the shell script and turns its output into
 * progress until the record says "succeeded" or "failed". Status queries return the record while
 * it is busy and otherwise rebuild it from the disk, keeping what was last learned about the
 * remote side. Slow work happens between short lock scopes, so results are stored only after
 * checking that no download has begun meanwhile. The install state is computed separately, by
 * probing real interpreters.
 */
#include "rvc/runtime_download.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <functional>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/client_log.hpp"
#include "core/file_io.hpp"
#include "core/guarded.hpp"
#include "core/runtime.hpp"
#include "platform/process.hpp"
#include "records/json.hpp"
#include "records/text.hpp"
#include "rvc/assets.hpp"
#include "rvc/in_use.hpp"
#include "rvc/manifest.hpp"
#include "rvc/python_probe.hpp"
#include "core/runtime_dir.hpp"
#include "rvc/runtime_script.hpp"
#include "rvc/sidecar.hpp"
#include "rvc/voice_models.hpp"

namespace moravel {

namespace fs = std::filesystem;

namespace {

// runtime.json holds a few settings.
constexpr std::size_t kRuntimeSettingsLimit = 1024 * 1024;

constexpr std::chrono::seconds kNvidiaSmiLimit{60};
constexpr const char* kLocalReadyMessage = "本地转换环境已就绪";
constexpr const char* kNotConfiguredMessage = "尚未配置本地转换环境";

// Looks at the entry itself without following a link, so a link whose target is gone still counts
// as present and uninstalling removes it.
bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// These two states mean that a download owns the record: they refuse a second start and an
// uninstall, and they stop status queries from overwriting it.
bool is_busy(const RuntimeDownloadStatus& s) { return s.status == "checking" || s.status == "running"; }

// The process-wide record; none until its first use.
Guarded<std::optional<RuntimeDownloadStatus>>& record() {
  static Guarded<std::optional<RuntimeDownloadStatus>> r;
  return r;
}

// A copy of the record, created from the disk on first use; the local status when the lock is
// poisoned. The disk is read without the lock held.
RuntimeDownloadStatus read_record(const fs::path& runtime_dir) {
  {
    auto held = record().lock();
    // The guard gives access to an optional, hence the chain of stars: the lock result, the
    // optional, then the status inside it.
    if (held && **held) return ***held;
  }
  RuntimeDownloadStatus local = local_runtime_status(runtime_dir);
  auto held = record().lock();
  if (!held) return local;
  // Another thread may have filled the record while the disk was being read. Its value is kept,
  // since it may already be the start of a download.
  if (!**held) **held = local;
  return ***held;
}

// Changes the record unless its lock is poisoned (then the change is skipped).
void change_record(const std::function<void(RuntimeDownloadStatus&)>& change) {
  auto held = record().lock();
  if (!held) return;
  if (!**held) **held = RuntimeDownloadStatus{};
  change(***held);
}

// Stores a computed status unless a download has taken the record meanwhile.
void store_unless_busy(const RuntimeDownloadStatus& status) {
  auto held = record().lock();
  if (!held || (**held && is_busy(***held))) return;
  **held = status;
}

// A decimal number as the whole text (a leading '+' allowed, as are "inf" and "nan").
std::optional<double> parse_decimal(std::string_view text) {
  // from_chars rejects a leading plus, so it is removed first. "+5" becomes "5", while "+-5" keeps
  // its plus and fails instead of being read as -5.
  if (text.starts_with('+') && text.size() > 1 && text[1] != '-') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The number must use up the whole text: "45.5" parses, "45.5 MB" does not.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Calls `line` for each line read from fd until its end: the line feed and a carriage return
// before it removed; lines that are not UTF-8 are skipped.
void for_each_line(int fd, const std::function<void(std::string)>& line) {
  std::string pending;
  char block[8192];
  auto emit = [&](std::string text) {
    if (text.ends_with('\r')) text.pop_back();
    // Lossy conversion leaves valid UTF-8 unchanged, so any difference means the line held invalid
    // bytes.
    if (utf8_lossy(text) == text) line(std::move(text));
  };
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(block, static_cast<size_t>(n));
    for (size_t lf; (lf = pending.find('\n')) != std::string::npos;) {
      emit(pending.substr(0, lf));
      pending.erase(0, lf + 1);
    }
  }
  // The last line may lack a line feed; without this step a final error message written that way
  // would be lost.
  if (!pending.empty()) emit(std::move(pending));
}

std::string missing_runtime_label() { return fmt::format("{}（或 cuda/legacy）", kRuntimePackages[0].file_name); }

bool manifest_has(const PretrainedAssetManifest& manifest, std::string_view file_name) {
  return std::any_of(manifest.items.begin(), manifest.items.end(),
                     [&](const PretrainedAssetItem& item) { return item.file_name == file_name; });
}

// Body of the detached thread. Nothing may escape it, because an uncaught exception would end the
// whole process; each outcome is instead written to the record, which also takes it out of
// "running" and so permits another start.
void runtime_download_worker(const fs::path& runtime_dir) {
  std::expected<void, std::string> result;
  try {
    result = run_runtime_download_script(runtime_dir);
    std::error_code ec;
    // A zero exit code alone does not count as success: the interpreter must also be in place, or
    // the result turns into an error.
    if (result && !fs::is_regular_file(runtime_python_path(runtime_dir), ec))
      result = std::unexpected(std::string("下载脚本已结束，但未检测到 python/bin/python3，请查看运行日志"));
  } catch (...) {
    result = std::unexpected(current_exception_text());
  }
  if (result) {
    echo_client_log("[RuntimeDownload] 本地 RVC 环境配置完成");
    change_record([](RuntimeDownloadStatus& s) {
      s.status = "succeeded";
      s.progress = 100;
      s.local_ready = true;
      s.message = "本地 RVC 环境已配置完成";
    });
  } else {
    echo_client_log(fmt::format("[RuntimeDownload] 失败: {}", result.error()));
    // Progress is left where it stood, so a failed download still shows how far it came.
    change_record([&](RuntimeDownloadStatus& s) {
      s.status = "failed";
      s.message = result.error();
    });
  }
}

// Falls back to "auto" when the file is absent, unreadable, over the limit, not a JSON object, or
// has no string under "mode". A string is returned as it stands, without checking it against known
// modes. With a repeated key the last one counts.
std::string read_runtime_mode(const fs::path& runtime_dir) {
  auto text = read_file(runtime_dir / "config" / "runtime.json", kRuntimeSettingsLimit);
  if (!text) return "auto";
  auto json = parse_json(*text, {.duplicates = DuplicateKeys::LastWins});
  if (!json || !json->is_object()) return "auto";
  auto it = json->find("mode");
  if (it == json->end() || !it->is_string()) return "auto";
  return it->get<std::string>();
}

RuntimeDownloadStatus runtime_download_status(bool probe_remote) {
  const fs::path runtime = rvc_runtime_dir();
  const RuntimeDownloadStatus copy = read_record(runtime);
  if (is_busy(copy)) return copy;
  // Readiness is taken afresh from the disk, since files may have changed after the record was
  // written. Only the remote findings are carried over, because without a new probe the disk
  // cannot supply them.
  RuntimeDownloadStatus s = local_runtime_status(runtime);
  s.missing_remote = copy.missing_remote;
  s.selected_variant = copy.selected_variant;
  s.remote_ready = copy.remote_ready;
  auto ready = [&] {
    s.status = "succeeded";
    s.progress = 100;
    s.message = kLocalReadyMessage;
  };
  if (!probe_remote) {
    if (s.local_ready) {
      ready();
    } else {
      // The remote side counts as ready from the moment a download starts, so if that download
      // fails, its error text is still shown here by later queries, although the status is back to
      // the disk's own.
      s.message = copy.remote_ready && !trim_unicode_whitespace(copy.message).empty() ? copy.message
                                                                                        : kNotConfiguredMessage;
    }
  } else if (auto manifest = fetch_runtime_manifest(); !manifest) {
    s.status = "failed";
    s.message = manifest.error();
  } else {
    const auto choice = choose_runtime_package(*manifest, nvidia_gpu_present());
    s.missing_remote = missing_remote_assets(*manifest, choice);
    s.selected_variant = choice ? std::optional(choice->variant) : std::nullopt;
    s.remote_ready = s.missing_remote.empty();
    // A complete local runtime wins over an incomplete manifest: the status is "succeeded" even
    // when `missing_remote` lists files.
    if (s.local_ready) {
      ready();
    } else if (!s.missing_remote.empty()) {
      s.status = "failed";
      s.message = remote_not_ready_message(s.missing_remote);
    } else {
      s.message = fmt::format("远端资源已就绪，可一键下载。{}",
                              choice ? fmt::format("将按本机 GPU 选用 {} 包（{}）", choice->variant, choice->file_name)
                                     : std::string("将下载远端运行环境资源"));
    }
  }
  // Fetching the manifest takes time, and a download may have started meanwhile. The record then
  // stays with the download, while this caller still receives the status computed here.
  store_unless_busy(s);
  return s;
}

std::expected<RuntimeDownloadStatus, std::string> uninstall_runtime(AppState& app) {
  // The service is not stopped under a job that runs on it.
  if (auto refusal = runtime_uninstall_refusal(app)) return std::unexpected(*refusal);
  {
    // The scope releases the service lock before the folder is deleted; the service is stopped
    // first so that it no longer runs from the files being removed.
    auto service = app.rvc_state->lock();
    if (!service) return std::unexpected(service.error());
    stop_sidecar(**service);
  }
  const fs::path runtime = rvc_runtime_dir();
  {
    auto held = record().lock();
    if (!held) return std::unexpected(fmt::format("运行环境状态锁定失败: {}", held.error()));
    if (**held && is_busy(***held)) return std::unexpected(std::string("本地转换环境正在配置中，请等待完成后再卸载"));
  }
  // Last guard before a recursive delete: whatever path the folder rule produced, only a folder
  // with this name, in any letter case, is removed.
  if (ascii_lowercase(runtime.filename().string()) != "rvc-runtime")
    return std::unexpected(fmt::format("运行目录路径异常，拒绝卸载：{}", runtime.string()));
  if (!entry_exists(runtime)) {
    echo_client_log("[RuntimeDownload] 本地转换环境目录不存在，按已卸载处理");
  } else {
    echo_client_log(fmt::format("[RuntimeDownload] 开始卸载本地转换环境: {}", runtime.string()));
    std::error_code ec;
    // Links are removed and not followed, so folders they point to outside the runtime keep their
    // contents. An error can leave the folder partly deleted.
    fs::remove_all(runtime, ec);
    if (ec)
      return std::unexpected(
          fmt::format("卸载本地转换环境失败（可能被占用，请关闭后重试）: {}", os_error_text(ec.value())));
    echo_client_log("[RuntimeDownload] 本地转换环境目录已删除");
  }
  // Read again from the disk after the removal; storing it also drops the remote findings of
  // earlier probes.
  RuntimeDownloadStatus local = local_runtime_status(runtime);
  store_unless_busy(local);
  return local;
}

}  // namespace

bool nvidia_gpu_present() {
  auto run = run_to_end({.program = "nvidia-smi", .args = {"-L"}, .stderr_to = Stdio::null()}, kNvidiaSmiLimit);
  // A program that cannot be started gives no result and counts as no GPU, the normal case on
  // machines without the driver tools.
  return run && run->status.success();
}

std::optional<RuntimeChoice> choose_runtime_package(const PretrainedAssetManifest& manifest, bool nvidia_gpu) {
  static constexpr std::string_view kWithGpu[] = {"cuda", "cpu", "legacy"};
  static constexpr std::string_view kWithoutGpu[] = {"cpu", "legacy", "cuda"};
  // The preference order is the outer loop, so the order of the package table does not matter. If
  // the manifest offers the cpu and cuda packages, a machine with a GPU gets cuda and one without
  // gets cpu; if it offers only cuda, both get cuda.
  for (std::string_view variant : nvidia_gpu ? kWithGpu : kWithoutGpu) {
    for (const RuntimePackage& p : kRuntimePackages) {
      if (p.variant == variant && manifest_has(manifest, p.file_name))
        return RuntimeChoice{std::string(p.variant), std::string(p.file_name)};
    }
  }
  return std::nullopt;
}

std::vector<std::string> missing_remote_assets(const PretrainedAssetManifest& manifest,
                                               const std::optional<RuntimeChoice>& choice) {
  std::vector<std::string> missing;
  // With no choice this label always enters the list. An empty result therefore proves that a
  // package was chosen, and rvc_start_runtime_download relies on that.
  if (!choice) missing.push_back(missing_runtime_label());
  if (!manifest_has(manifest, kPythonPackagesArchive)) missing.emplace_back(kPythonPackagesArchive);
  for (const PretrainedAsset& asset : kPretrainedAssets) {
    if (!manifest_has(manifest, asset.file_name)) missing.emplace_back(asset.file_name);
  }
  return missing;
}

std::string remote_not_ready_message(const std::vector<std::string>& missing) {
  return fmt::format("远端资源未就绪：清单缺少 {}。请稍后再试，或联系管理员先上传运行环境包。", fmt::join(missing, "、"));
}

std::uint8_t progress_from_line(std::string_view line, std::uint8_t current) {
  // The percentage is searched for first and wins over stage words. "(45%)" gives 45 / 100 * 80 +
  // 10 = 46, and "(100%)" gives 90, which leaves room for unpacking. Text between the bracket and
  // the percent sign that is not a number falls through to the stage words.
  if (const size_t open = line.find('('); open != std::string_view::npos) {
    if (const size_t percent = line.find('%', open + 1); percent != std::string_view::npos) {
      if (auto v = parse_decimal(line.substr(open + 1, percent - open - 1))) {
        // The parser accepts "nan", which clamp would pass on and which has no defined conversion
        // to int; it is counted as 0. Infinities are clamped to the ends of the range.
        const double clamped = std::isnan(*v) ? 0.0 : std::clamp(*v, 0.0, 100.0);
        const int mapped = static_cast<int>(clamped / 100.0 * 80.0) + 10;
        return static_cast<std::uint8_t>(std::max<int>(current, mapped));
      }
    }
  }
  const std::string lower = ascii_lowercase(line);
  auto has = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
  // Starting from the current value means that a line without a known word changes nothing. The
  // first match decides: a line with both "download-curl" and "resume" gives 12, not 15.
  int stage = current;
  if (has("待下载")) stage = 8;
  else if (has("download-curl") || has("download-bits") || lower.starts_with("download ")) stage = 12;
  else if (has("resume")) stage = 15;
  else if (has("extract")) stage = 92;
  else if (has("finished") || has("assets ready")) stage = 100;
  return static_cast<std::uint8_t>(std::max<int>(current, stage));
}

RuntimeDownloadStatus local_runtime_status(const fs::path& runtime_dir) {
  RuntimeDownloadStatus s;
  std::error_code ec;
  // Tests presence only and starts no interpreter, so it is cheap enough for each status query;
  // whether Python can find the modules is left to compute_install_state.
  s.local_ready = fs::is_regular_file(runtime_python_path(runtime_dir), ec) &&
                  entry_exists(runtime_packages_dir(runtime_dir) / "fairseq") && pretrained_assets_present(runtime_dir);
  s.progress = s.local_ready ? 100 : 0;
  s.message = s.local_ready ? kLocalReadyMessage : kNotConfiguredMessage;
  s.runtime_dir = runtime_dir.string();
  return s;
}

std::expected<void, std::string> run_runtime_download_script(const fs::path& runtime_dir) {
  const fs::path logs = runtime_logs_dir(runtime_dir);
  std::error_code ec;
  fs::create_directories(logs, ec);
  if (ec) return std::unexpected(fmt::format("创建运行日志目录失败: {}", os_error_text(ec.value())));
  const fs::path script = logs / kRuntimeScriptName;
  if (auto written = replace_file(script, runtime_download_script()); !written)
    return std::unexpected(fmt::format("写出运行环境下载脚本失败: {}", written.error()));

  // The script gets the parent folder: /opt/player/rvc-runtime becomes /opt/player. The path is
  // made absolute first because the parent of a bare relative "rvc-runtime" would be empty.
  const fs::path install_dir = fs::absolute(runtime_dir, ec).parent_path();
  auto child = spawn({.program = "/bin/sh",
                      .args = {script.string(), "--install-dir", install_dir.string()},
                      .stdout_to = Stdio::pipe(),
                      .stderr_to = Stdio::pipe()});
  if (!child) return std::unexpected(fmt::format("启动运行环境下载失败: {}", child.error()));

  UniqueFd err = child->take_stderr();
  std::string error_text;
  // Joined before error_text is read, and on every way out of this function.
  std::jthread drain([&error_text, fd = err.get()] {
    for_each_line(fd, [&](std::string line) {
      if (!error_text.empty()) error_text += '\n';
      error_text += line;
    });
  });

  std::string last_line;
  UniqueFd out = child->take_stdout();
  for_each_line(out.get(), [&](std::string line) {
    // Used when the record cannot be read; it equals the lower end of the range for percentages.
    std::uint8_t current = 10;
    {
      auto held = record().lock();
      if (held && **held) current = (**held)->progress;
    }
    const std::string text(trim_unicode_whitespace(line));
    if (text.empty()) return;
    // Capped at 99 even for "finished", because 100 is set by the worker once the exit code and
    // the interpreter have been checked.
    const std::uint8_t progress = std::min<std::uint8_t>(progress_from_line(text, current), 99);
    last_line = text;
    echo_client_log(fmt::format("[RuntimeDownload] {}", text));
    change_record([&](RuntimeDownloadStatus& s) {
      s.status = "running";
      s.progress = progress;
      s.message = text;
    });
  });
  auto status = child->wait();
  drain.join();
  if (!status) return std::unexpected(fmt::format("等待下载脚本结束失败: {}", status.error()));
  if (status->success()) return {};
  // The message prefers the script's error output, then its last non-empty output line, then a
  // fixed text. Error output of a script that succeeded is ignored.
  const std::string_view error = trim_unicode_whitespace(error_text);
  if (error.empty())
    return std::unexpected(
        fmt::format("运行环境下载失败（{}）", last_line.empty() ? std::string("正在配置本地 RVC 环境…") : last_line));
  return std::unexpected(fmt::format("运行环境下载失败：{}", error));
}

RvcInstallState compute_install_state(const fs::path& runtime_dir) {
  RvcInstallState state;
  state.runtime_dir = runtime_dir.string();
  // Runs before the missing assets are listed, so that files it puts in place are counted as
  // present. Its failure does not end the report but takes precedence as the message.
  const auto copied = copy_pretrained_assets(runtime_dir);
  const fs::path script = locate_sidecar_script();
  state.sidecar_script = script.string();
  std::error_code ec;
  const bool script_exists = fs::exists(fs::status(script, ec));
  const auto models = list_voice_models(runtime_dir);
  // An unreadable model list counts as zero models and does not affect whether the runtime is
  // installed.
  state.voice_model_count = models ? models->size() : 0;
  const PythonProbeReport report = probe_python_modules(runtime_dir);
  state.has_python = report.found_interpreter;
  const std::vector<std::string> missing = missing_runtime_assets(runtime_dir);
  state.mode = read_runtime_mode(runtime_dir);
  state.installed = missing.empty() && report.selected && script_exists && state.has_python;
  // Only the first obstacle is reported, starting with the ones that make the later ones
  // pointless: missing models matter little while no interpreter can load them.
  if (!copied) state.message = copied.error();
  else if (!state.has_python) state.message = "未找到本地 RVC 环境，请到设置 →「配置本地 RVC 环境」一键安装";
  else if (!report.selected) state.message = runtime_incomplete_message(report.attempts, runtime_dir);
  else if (missing.empty()) state.message = "本地转换环境可用";
  else state.message = fmt::format("缺少转换运行模型：{}", fmt::join(missing, "、"));
  return state;
}

std::expected<RuntimeDownloadStatus, std::string> rvc_start_runtime_download() {
  const fs::path runtime = rvc_runtime_dir();
  (void)read_record(runtime);
  {
    auto held = record().lock();
    if (!held) return std::unexpected(fmt::format("运行环境下载状态锁定失败: {}", held.error()));
    if (!**held) **held = RuntimeDownloadStatus{};
    RuntimeDownloadStatus& s = ***held;
    // Testing and claiming happen under one hold of the lock, so of two simultaneous starts only
    // one goes on. The other gets the current record as a normal answer, not an error.
    if (is_busy(s)) return s;
    s.status = "checking";
    s.progress = 3;
    s.message = "正在检查远端运行环境清单…";
    s.local_ready = false;
  }
  echo_client_log("[RuntimeDownload] 开始检查远端清单");

  auto manifest = fetch_runtime_manifest();
  if (!manifest) {
    // Each early exit from here on must move the record out of "checking"; otherwise it would
    // refuse further starts and uninstalls.
    change_record([&](RuntimeDownloadStatus& s) {
      s.status = "failed";
      s.message = manifest.error();
    });
    return std::unexpected(manifest.error());
  }
  const auto choice = choose_runtime_package(*manifest, nvidia_gpu_present());
  const auto missing = missing_remote_assets(*manifest, choice);
  const std::optional<std::string> variant = choice ? std::optional(choice->variant) : std::nullopt;
  if (!missing.empty()) {
    const std::string message = remote_not_ready_message(missing);
    change_record([&](RuntimeDownloadStatus& s) {
      s.status = "failed";
      s.progress = 0;
      s.message = message;
      s.remote_ready = false;
      s.missing_remote = missing;
      s.selected_variant = variant;
    });
    echo_client_log(fmt::format("[RuntimeDownload] {}", message));
    return std::unexpected(message);
  }
  change_record([&](RuntimeDownloadStatus& s) {
    s.status = "running";
    s.progress = 6;
    s.remote_ready = true;
    s.missing_remote.clear();
    s.selected_variant = variant;
    s.runtime_dir = runtime.string();
    // A choice exists here, because without one the missing list would hold the package label and
    // the function would have returned above.
    s.message = fmt::format("开始下载（{}: {}），支持断点续传…", choice->variant, choice->file_name);
  });
  try {
    // The path is copied into the thread, which outlives this call.
    std::thread([runtime] { runtime_download_worker(runtime); }).detach();
  } catch (const std::system_error& e) {
    const std::string message = fmt::format("启动运行环境下载失败: {}", e.what());
    change_record([&](RuntimeDownloadStatus& s) {
      s.status = "failed";
      s.message = message;
    });
    return std::unexpected(message);
  }
  // The worker may already have run, so the answer can be further along than the state set above,
  // or even failed.
  auto held = record().lock();
  if (!held || !**held) return local_runtime_status(runtime);
  return ***held;
}

std::expected<RuntimeDownloadStatus, std::string> rvc_get_runtime_download_status(std::optional<bool> probe_remote) {
  const bool probe = probe_remote.value_or(false);
  return run_blocking("读取本地转换环境状态任务中断", [probe] { return runtime_download_status(probe); });
}

std::expected<RuntimeDownloadStatus, std::string> rvc_uninstall_runtime(AppState& app) {
  return run_blocking("卸载本地转换环境任务中断", [&app] { return uninstall_runtime(app); });
}

std::expected<RvcInstallState, std::string> rvc_get_install_state(AppState& app) {
  auto service = app.rvc_state->lock();
  if (!service) return std::unexpected(service.error());
  return compute_install_state(rvc_runtime_dir());
}

std::expected<RvcInstallState, std::string> rvc_prepare_runtime(AppState& app) {
  auto shared = app.rvc_state;
  return run_blocking("准备本地转换资源任务中断", [shared]() -> std::expected<RvcInstallState, std::string> {
    const fs::path runtime = rvc_runtime_dir();
    // The download comes before the service lock is taken, so other users of the service do not
    // wait for the network. The lock is then held while the state is computed, as
    // compute_install_state requires.
    if (auto assets = download_pretrained_models(runtime); !assets) return std::unexpected(assets.error());
    auto service = shared->lock();
    if (!service) return std::unexpected(service.error());
    return compute_install_state(runtime);
  });
}

std::optional<RuntimeDownloadStatus> runtime_download_record() {
  auto held = record().lock();
  if (!held) return std::nullopt;
  return **held;
}

void reset_runtime_download_record() {
  auto held = record().lock();
  if (held) **held = std::nullopt;
}

}  // namespace moravel
