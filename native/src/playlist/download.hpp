// The one blocking download of a cloud file to a path: song stems and lyrics, cloud conversion
// results. Runs on the blocking pool, never on the shell's threads.
//
//   download_to_file(url, cache / "vocal.wav", announced_size);
//
// The address passes check_download_url first. A target that already holds the announced number
// of bytes (or, with no size announced, any bytes) is kept without touching the network. Otherwise
// the body streams into "<target>.part" beside it, is checked against the announced size and only
// then renamed over the target, so a target never holds a partial file and a good cached copy is
// replaced atomically. A refused status writes nothing at all.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "records/requests.hpp"

namespace moravel {

inline constexpr std::chrono::seconds kDownloadConnectTimeout{15};
// Longest wait for the reply's head, and longest time without a byte of the body: a transfer
// whose data keeps coming may take longer in total.
inline constexpr std::chrono::seconds kDownloadStallTimeout{600};

// expected_size 0: no size announced, none compared. Two calls for one target in this process run
// one after the other (they would share the ".part" file); the second then usually finds the
// complete file. Errors:
//   the guard's message; the system's text (target metadata, temporary file, writes, reads);
//   the HTTP client's text (resolution, connection, TLS, time-outs);
//   "SIGNED_URL_EXPIRED:下载失败 HTTP {}，签名链接可能已过期" for 401 and 403;
//   "下载失败: {} {}" with the status and its reason phrase for any other status outside 2xx;
//   "文件大小校验失败，应为 {} 字节，实际 {} 字节" (the temporary file is removed, the target kept);
//   "保存下载文件失败: {}" when the rename fails.
std::expected<void, std::string> download_to_file(std::string_view url, const std::filesystem::path& target,
                                                  std::uint64_t expected_size);

// The temporary name of a download: "accompaniment.wav.part"; a name without an extension (or with
// one that is not UTF-8) gets the extension "part" ("lyrics.part").
std::filesystem::path download_part_path(const std::filesystem::path& target);

// Downloads the result file of a cloud conversion into remote-rvc/{generation} under the cache
// root, named after the file (made safe) or "converted-vocal.wav"; answers the saved path as text.
// The generation id comes trimmed. Errors: "远程转换结果下载地址为空",
// "创建远程 RVC 缓存目录失败: {}", the messages of download_to_file.
std::expected<std::string, std::string> import_remote_rvc_result(std::string_view generation_id,
                                                                 const CloudTrackFile& output);

}  // namespace moravel
