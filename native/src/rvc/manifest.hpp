// The object-storage manifest of the conversion runtime: the runtime packages and the
// pretrained models with their sizes and SHA-256 digests.
#pragma once

#include <expected>
#include <string>

#include "records/rvc.hpp"

namespace moravel {

// NABRIC_RVC_PRETRAINED_MANIFEST_URL when it is set and not blank (used as set, blanks included),
// else the build's manifest address on object storage.
std::string pretrained_manifest_url();

// GET of the manifest with a 60 s client. Errors: "创建运行环境清单客户端失败: {}",
// "读取运行环境清单失败: {}" (no reply, or status 400 to 599), "解析运行环境清单失败: {}".
std::expected<PretrainedAssetManifest, std::string> fetch_runtime_manifest();

}  // namespace moravel
