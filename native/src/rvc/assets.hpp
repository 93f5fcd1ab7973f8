// The pretrained model files that the conversion service needs in the runtime folder: their
// presence, their copy from another runtime folder, and their download from object storage.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "records/rvc.hpp"

namespace moravel {

struct PretrainedAsset {
  std::string_view file_name;
  std::string_view target_path;  // relative to the runtime folder, with "/" between the parts
};

inline constexpr PretrainedAsset kPretrainedAssets[] = {
    {"hubert_base.pt", "pretrained_models/hubert_base.pt"},
    {"rmvpe.pt", "pretrained_models/rmvpe.pt"},
    {"AAA-nabric-effect.pth", "weights/AAA-nabric-effect.pth"},
};

// True when every asset's target is a file.
bool pretrained_assets_present(const std::filesystem::path& runtime_dir);

// The file names of the assets whose target is not a file, in table order.
std::vector<std::string> missing_runtime_assets(const std::filesystem::path& runtime_dir);

// Copies missing assets from the other runtime folders of this machine: `rvc-runtime` beside the
// executable, `native/rvc-runtime` and `rvc-runtime` in the current folder, skipping the target
// itself and repeats, until the assets are present. Missing sources are no error. Errors: the
// system's text when a target folder cannot be made, "复制 {} 失败: {}" (file name, system text).
std::expected<void, std::string> copy_pretrained_assets(const std::filesystem::path& runtime_dir);

// Makes sure the pretrained models are in place before the service starts: present, copied (see
// above), or downloaded as the manifest lists them (900 s client) and kept only when their size
// and SHA-256 match. One preparation runs at a time ("转换运行资产锁定失败: {}" when its lock is
// poisoned). Logs its start and outcome to standard error and the client log. Errors:
// "读取转换运行模型清单失败: {}", "解析转换运行模型清单失败: {}", "转换运行模型清单缺少 {}",
// "下载转换运行模型失败：{}，{}", "读取模型下载流失败: {}", "写入模型文件失败: {}",
// "转换运行模型大小校验失败：{}", "转换运行模型 SHA256 校验失败：{}", "保存转换运行模型失败: {}".
std::expected<void, std::string> download_pretrained_models(const std::filesystem::path& runtime_dir);

// Where item files lie when the manifest has no usable baseUrl: the folder of the build's
// manifest address, also when the address is overridden.
std::string default_pretrained_base_url();

// Command rvc_runtime_assets_present: the runtime folder exists and holds python/bin/python3 as a
// file, or any of python-packages, pretrained_models, weights.
bool rvc_runtime_assets_present();

}  // namespace moravel
