// The pretrained model files that the conversion service needs in the runtime folder.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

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

// Makes sure the pretrained models are in place before the service starts. One preparation runs
// at a time ("转换运行资产锁定失败: {}" when its lock is poisoned). Logs its start and outcome to
// standard error and the client log. Until the runtime installation brings the object-storage
// download, missing files fail with "缺少公共运行资产：{}" (their names joined by "、").
std::expected<void, std::string> download_pretrained_models(const std::filesystem::path& runtime_dir);

}  // namespace moravel
