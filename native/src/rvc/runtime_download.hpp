// Installing and removing the local conversion runtime, and reporting what is installed.
//
// A download runs the runtime download script (runtime_script.hpp) on a worker thread of its own
// and turns each line the script prints into the process-wide RuntimeDownloadStatus:
//
//   rvc_start_runtime_download()        checks the manifest, starts the worker, answers "running"
//   rvc_get_runtime_download_status()   the record while a download runs, else the disk's state
//   rvc_uninstall_runtime(app)          stops the service and removes the runtime folder
//
// While the record says "checking" or "running" only the download changes it; the status mutex is
// never held across a request, a child process or file work.
//
// RvcInstallState (rvc_get_install_state, rvc_prepare_runtime) reports whether the runtime can
// run the local conversion service: interpreter, service script, pretrained assets.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "records/rvc.hpp"

namespace moravel {

// The runtime package chosen from the manifest.
struct RuntimeChoice {
  std::string variant;
  std::string file_name;
  bool operator==(const RuntimeChoice&) const = default;
};

// Runs `nvidia-smi -L`; true when it ran and exited with code 0.
bool nvidia_gpu_present();

// The first variant whose package file name equals (exactly) the fileName of some manifest item,
// in the order cuda, cpu, legacy with an NVIDIA GPU and cpu, legacy, cuda without.
std::optional<RuntimeChoice> choose_runtime_package(const PretrainedAssetManifest& manifest, bool nvidia_gpu);

// The required remote files the manifest lacks, in order: the runtime package (under the label
// "python-runtime-…-cpu.zip（或 cuda/legacy）") when there is no choice, the private packages,
// then the three pretrained assets.
std::vector<std::string> missing_remote_assets(const PretrainedAssetManifest& manifest,
                                               const std::optional<RuntimeChoice>& choice);

// "远端资源未就绪：清单缺少 {}。…" with the files joined by "、".
std::string remote_not_ready_message(const std::vector<std::string>& missing);

// The progress after one (trimmed) output line of the script, from the current progress: a
// parenthesised percentage maps onto 10..90, otherwise the stage words give 8, 12, 15, 92 or
// 100; progress never decreases.
std::uint8_t progress_from_line(std::string_view line, std::uint8_t current);

// The runtime as the disk has it: "idle", localReady when python/bin/python3 is a file,
// python-packages/fairseq exists and the pretrained assets are present.
RuntimeDownloadStatus local_runtime_status(const std::filesystem::path& runtime_dir);

// Writes the script into logs/ of the runtime folder and runs it with /bin/sh for the runtime
// folder's parent, feeding the status record with its output lines. The error is the download's
// message ("运行环境下载失败：{}" with the script's error output, …).
std::expected<void, std::string> run_runtime_download_script(const std::filesystem::path& runtime_dir);

// The install state of a runtime folder; the caller holds the conversion-service lock.
RvcInstallState compute_install_state(const std::filesystem::path& runtime_dir);

// Commands.
std::expected<RuntimeDownloadStatus, std::string> rvc_start_runtime_download();
std::expected<RuntimeDownloadStatus, std::string> rvc_get_runtime_download_status(std::optional<bool> probe_remote);
std::expected<RuntimeDownloadStatus, std::string> rvc_uninstall_runtime(AppState& app);
std::expected<RvcInstallState, std::string> rvc_get_install_state(AppState& app);
std::expected<RvcInstallState, std::string> rvc_prepare_runtime(AppState& app);

// For tests: a copy of the status record as it stands (none before its first use), and a reset
// to none, so that the next use starts from the disk again.
std::optional<RuntimeDownloadStatus> runtime_download_record();
void reset_runtime_download_record();

}  // namespace moravel
