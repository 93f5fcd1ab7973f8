// Single files between the user's folders and object storage, outside the API proxy: the signed
// avatar upload (PUT) and the download of a remote image to a path the user chose. Both check the
// address with check_download_url and keep the local file inside the allowed folders; each call
// builds its own client.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace moravel::cloud {

inline constexpr std::uintmax_t kMaxAvatarBytes = 2 * 1024 * 1024;
inline constexpr std::uint64_t kMaxDownloadedImageBytes = 50 * 1024 * 1024;

// The blocking work of the two commands (arguments already trimmed, address already checked).
// The upload sends only a file that an open dialog of this run returned or whose bytes are an
// image of the declared (or the extension's) type.
std::expected<void, std::string> upload_avatar_file(std::string_view upload_url, std::string_view path,
                                                    std::string_view content_type);
std::expected<std::string, std::string> download_image_to_path(std::string_view url, std::string_view path);
// An image the interface already holds (a result given inline): written to the chosen path under
// the same folder rules as a download, only when the bytes are a raster image (PNG, JPEG, WebP,
// GIF; never SVG, which may carry script) whose type the path's extension names. Answers the
// saved path.
std::expected<std::string, std::string> save_image_bytes(std::string_view path, std::string_view bytes);

// A GET of an image's address read whole into memory, never past `limit` bytes: the reply status,
// the body, and whether the body went past the limit (then it is cut there). A client that cannot
// be built gives "创建下载客户端失败: {}", a failed send "图片下载失败: {}", a failed read
// "读取图片内容失败: {}".
struct ImageReply {
  std::uint16_t status = 0;
  std::string body;
  bool too_large = false;
};
std::expected<ImageReply, std::string> get_image_bytes(std::string_view url, std::chrono::seconds total,
                                                       std::uint64_t limit);

// The commands' own steps before the blocking work: trimming, the address check and, for the
// download, the empty save path. They answer the checked address to fetch.
std::expected<std::string, std::string> checked_upload_url(std::string_view upload_url);
std::expected<std::string, std::string> checked_image_url(std::string_view url, std::string_view path);

// The commands: the checks above, then the blocking part on the blocking pool (waited for); an
// exception escaping the blocking part becomes "头像上传任务失败: {}" / "下载任务失败: {}".
std::expected<void, std::string> upload_file_to_signed_url(std::string_view upload_url, std::string_view path,
                                                           std::string_view content_type);
std::expected<std::string, std::string> download_remote_image(std::string_view url, std::string_view path);
// `data` is the image's bytes in Base64; the blocking part is save_image_bytes ("保存任务失败: {}").
std::expected<std::string, std::string> save_image_data(std::string_view path, std::string_view data);

}  // namespace moravel::cloud
