/*
 * Turns images into forms the page can use: a remote one becomes a data URL, a local one is
 * measured. The remote path runs the address check first, then does the download, the checks and
 * the encoding in one blocking task. The local path stays on the calling thread and reads only the
 * file's metadata.
 */
#include "cloud/page_images.hpp"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "cloud/guards.hpp"
#include "cloud/images.hpp"
#include "cloud/transfer.hpp"
#include "core/runtime.hpp"
#include "platform/http/http.hpp"

namespace moravel::cloud {

namespace fs = std::filesystem;

// Expects an address that already passed check_download_url, since nothing here checks it again.
std::expected<std::string, std::string> fetch_image_data_url(std::string_view checked_url) {
  auto reply = get_image_bytes(checked_url, std::chrono::seconds(60), kMaxPageImageBytes);
  if (!reply) return std::unexpected(reply.error());
  if (reply->status < 200 || reply->status > 299)
    return std::unexpected(fmt::format("图片下载失败：HTTP {}", http::status_text(reply->status)));
  // Must precede the empty check: a first block over the limit leaves the body empty with
  // too_large set.
  if (reply->too_large) return std::unexpected(std::string("图片过大"));
  const std::string& body = reply->body;
  if (body.empty()) return std::unexpected(std::string("图片内容为空"));
  // Raster images only: an SVG is markup, and a page image is never markup.
  const std::optional<ImageKind> kind = sniff_image_kind(body);
  if (!kind || !is_raster(*kind)) return std::unexpected(std::string("不支持的图片格式"));
  // The type comes from sniffing, not from the server's headers. Base64 turns 3 bytes into 4
  // characters, so a full 10 MiB image gives 13,981,016 of them.
  return fmt::format("data:{};base64,{}", kind->mime, base64_encode(body));
}

std::expected<std::string, std::string> fetch_remote_image(std::string_view url) {
  auto checked = check_download_url(trim_unicode_space(url));
  if (!checked) return std::unexpected(checked.error());
  return run_blocking("图片下载任务失败", [url = checked->text] { return fetch_image_data_url(url); });
}

std::expected<std::uint64_t, std::string> read_local_image_size(std::string_view path) {
  auto canonical = resolve_allowed_file(path, allowed_local_roots());
  if (!canonical) return std::unexpected(canonical.error());
  // The type is judged on the resolved path, not on the name as given.
  if (auto type = image_mime_for_path(*canonical); !type) return std::unexpected(type.error());
  std::error_code ec;
  auto size = fs::file_size(*canonical, ec);
  if (ec) return std::unexpected(fmt::format("读取图片信息失败: {}", ec.message()));
  return static_cast<std::uint64_t>(size);
}

}  // namespace moravel::cloud
