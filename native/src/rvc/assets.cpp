#include "rvc/assets.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <system_error>

#include "main/client_log.hpp"
#include "main/guarded.hpp"

namespace moravel {

namespace fs = std::filesystem;

std::vector<std::string> missing_runtime_assets(const fs::path& runtime_dir) {
  std::vector<std::string> missing;
  for (const PretrainedAsset& asset : kPretrainedAssets) {
    std::error_code ec;
    if (!fs::is_regular_file(runtime_dir / asset.target_path, ec)) missing.emplace_back(asset.file_name);
  }
  return missing;
}

bool pretrained_assets_present(const fs::path& runtime_dir) { return missing_runtime_assets(runtime_dir).empty(); }

std::expected<void, std::string> download_pretrained_models(const fs::path& runtime_dir) {
  static Guarded<bool> preparation;
  echo_client_log("[RVC] 开始检查/补齐公共运行资产");
  auto lock = preparation.lock();
  if (!lock) return std::unexpected(fmt::format("转换运行资产锁定失败: {}", lock.error()));
  auto missing = missing_runtime_assets(runtime_dir);
  if (!missing.empty()) {
    std::string error = fmt::format("缺少公共运行资产：{}", fmt::join(missing, "、"));
    echo_client_log(fmt::format("[RVC] 公共运行资产准备失败: {}", error));
    return std::unexpected(error);
  }
  echo_client_log("[RVC] 公共运行资产已就绪");
  return {};
}

}  // namespace moravel
