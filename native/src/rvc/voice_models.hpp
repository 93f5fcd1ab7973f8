// Installed voice models: the `weights` folder of the runtime folder, one `.pth` file per model
// with an optional `.index` file of the same name.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "records/requests.hpp"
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

// One file of a voice model from its signed address into `temp`: the address passes
// check_download_url (its message is the error unchanged), a 600 s client fetches it, and the
// file exists only once a 2xx head has arrived. An expected size other than 0 must match, else
// the file is deleted. Errors: the network, status and file messages "下载音色模型失败…",
// "创建临时音色文件失败: {}", "读取音色下载流失败: {}", "写入音色文件失败: {}",
// "音色文件大小校验失败，应为 {} 字节，实际 {} 字节（签名链接可能已过期，请重试）".
std::expected<void, std::string> download_voice_model_file(std::string_view url, const std::filesystem::path& temp,
                                                           std::uint64_t expected_size);

// A voice model the cloud service authorised, stored in `weights` as "{fingerprint}.pth" (and
// ".index") under the lower-case fingerprint. A cached model whose digest equals the fingerprint
// is answered without any request; a downloaded one takes its name only when its digest matches.
// Errors: "音色模型指纹不合法", "音色模型下载地址为空，请刷新音色后重试",
// "下载的音色模型指纹与授权记录不一致，请重新下载或联系管理员", "下载音色索引失败: {}", …
std::expected<VoiceModelEntry, std::string> download_voice_model(const std::filesystem::path& runtime_dir,
                                                                 const VoiceModelDownloadRequest& request);

// Commands; both run on the pool for blocking work.
std::expected<std::vector<VoiceModelEntry>, std::string> rvc_list_voice_models();
std::expected<VoiceModelEntry, std::string> rvc_download_voice_model(const VoiceModelDownloadRequest& request);

}  // namespace moravel
