// Installed voice models: the `weights` folder of the runtime folder, one `.pth` file per model
// with an optional `.index` file of the same name.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "records/rvc.hpp"

namespace moravel {

// SHA-256 of the whole file as 64 lower-case hexadecimal digits. Errors: "读取音色模型失败: {}"
// (open), "计算音色模型指纹失败: {}" (read).
std::expected<std::string, std::string> voice_model_fingerprint(const std::filesystem::path& file);

// Every file directly in `weights` whose extension is pth in any letter case, with its
// fingerprint, sorted by name (bytes). A missing folder lists nothing; a folder that cannot be
// read fails with the system's text, a model that cannot be fingerprinted fails the listing.
std::expected<std::vector<VoiceModelEntry>, std::string> list_voice_models(const std::filesystem::path& runtime_dir);

// The listed model whose id is `id`, else "音色模型不存在".
std::expected<VoiceModelEntry, std::string> find_voice_model(const std::filesystem::path& runtime_dir,
                                                            std::string_view id);

}  // namespace moravel
