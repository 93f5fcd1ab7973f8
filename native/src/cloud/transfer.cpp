#include "cloud/transfer.hpp"

#include <fmt/format.h>

#include <cctype>
#include <filesystem>

#include "cloud/guards.hpp"
#include "cloud/images.hpp"
#include "core/file_io.hpp"
#include "core/runtime.hpp"
#include "platform/http/http.hpp"
#include "platform/picked_files.hpp"

namespace moravel::cloud {

namespace fs = std::filesystem;

namespace {

// The save target: the canonical form of what exists at the path, else the canonical parent
// (created when missing) joined with the file name. A link at the path is not followed: the save
// replaces the link itself (on a shared temporary folder another user may have planted it to
// point at one of this user's files).
std::expected<fs::path, std::string> save_target(std::string_view text, const std::vector<fs::path>& roots) {
  auto given = local_path_text(text);
  if (!given) return std::unexpected(given.error());
  fs::path path = std::move(*given);
  std::error_code ec;
  if (path.is_relative()) {
    fs::path cwd = fs::current_path(ec);
    if (ec) return std::unexpected(fmt::format("解析工作目录失败: {}", ec.message()));
    path = cwd / path;
  }
  if (const auto st = fs::symlink_status(path, ec); fs::exists(st) && !fs::is_symlink(st)) {
    fs::path canonical = fs::canonical(path, ec);
    if (ec) return std::unexpected(fmt::format("解析路径失败: {}", ec.message()));
    return canonical;
  }
  fs::path parent = path.parent_path();
  if (parent.empty() || parent == path) return std::unexpected(std::string("路径缺少父目录"));
  if (!fs::exists(fs::status(parent, ec))) {
    // Folders are only created under an allowed folder: the deepest existing ancestor decides.
    fs::path existing = parent;
    fs::path rest;
    while (!fs::exists(fs::status(existing, ec)) && existing.has_relative_path()) {
      rest = existing.filename() / rest;
      existing = existing.parent_path();
    }
    fs::path anchor = fs::canonical(existing, ec);
    if (ec) return std::unexpected(fmt::format("解析父目录失败: {}", ec.message()));
    if (auto inside = ensure_inside_allowed_roots((anchor / rest).lexically_normal(), roots); !inside)
      return std::unexpected(inside.error());
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(fmt::format("创建目录失败: {}", ec.message()));
  }
  fs::path canonical_parent = fs::canonical(parent, ec);
  if (ec) return std::unexpected(fmt::format("解析父目录失败: {}", ec.message()));
  fs::path name = path.filename();
  if (name.empty() || name == ".") return std::unexpected(std::string("路径缺少文件名"));
  return canonical_parent / name;
}

// Whether the bytes are an image of the declared type ("image/png", "IMAGE/JPEG; x=y" …).
bool bytes_are_image_of_type(std::string_view bytes, std::string_view declared) {
  const std::optional<ImageKind> kind = sniff_image_kind(bytes);
  if (!kind) return false;
  std::string type(trim_unicode_space(declared.substr(0, declared.find(';'))));
  for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return type == kind->mime;
}

// The blocking clients of both commands: connect within 15 s, the whole exchange within `total`.
std::expected<http::Client, std::string> transfer_client(std::chrono::seconds total) {
  http::ClientOptions options;
  options.connect_timeout = std::chrono::seconds(15);
  options.total_timeout = total;
  return http::make_client(options);
}

}  // namespace

std::expected<ImageReply, std::string> get_image_bytes(std::string_view url, std::chrono::seconds total,
                                                       std::uint64_t limit) {
  auto client = transfer_client(total);
  if (!client) return std::unexpected(fmt::format("创建下载客户端失败: {}", client.error()));
  http::Request request;
  request.url = std::string(url);
  ImageReply reply;
  auto result = http::stream(
      *client, request, {}, [](const http::StreamHead& head) { return head.status >= 200 && head.status <= 299; },
      [&](std::string_view block) {
        // Past the limit the answer is known; the rest is not kept in memory.
        if (reply.body.size() + block.size() > limit) {
          reply.too_large = true;
          return false;
        }
        reply.body.append(block);
        return true;
      });
  if (!result) {
    const http::Failure& f = result.error();
    if (f.stage == http::Stage::Send) return std::unexpected(fmt::format("图片下载失败: {}", f.description));
    return std::unexpected(fmt::format("读取图片内容失败: {}", f.description));
  }
  reply.status = result->head.status;
  return reply;
}

namespace {

// Writes a new file beside the target and renames it into place: never through a link.
std::expected<void, std::string> write_target(const fs::path& target, std::string_view bytes) {
  return replace_file(target, bytes);
}

// The save target inside the allowed folders, with its folder created.
std::expected<fs::path, std::string> prepared_save_target(std::string_view path) {
  const std::vector<fs::path> roots = save_target_roots();
  auto target = save_target(path, roots);
  if (!target) return std::unexpected(target.error());
  if (auto inside = ensure_inside_allowed_roots(*target, roots); !inside) return std::unexpected(inside.error());
  std::error_code ec;
  fs::create_directories(target->parent_path(), ec);
  if (ec) return std::unexpected(fmt::format("创建保存目录失败: {}", ec.message()));
  return target;
}

}  // namespace

std::expected<std::string, std::string> checked_upload_url(std::string_view upload_url) {
  std::string_view url = trim_unicode_space(upload_url);
  if (url.empty()) return std::unexpected(std::string("上传地址无效"));
  auto checked = check_download_url(url);
  if (!checked) return std::unexpected(checked.error());
  return checked->text;
}

std::expected<std::string, std::string> checked_image_url(std::string_view url, std::string_view path) {
  auto checked = check_download_url(trim_unicode_space(url));
  if (!checked) return std::unexpected(checked.error());
  if (trim_unicode_space(path).empty()) return std::unexpected(std::string("保存路径无效"));
  return checked->text;
}

std::expected<void, std::string> upload_avatar_file(std::string_view upload_url, std::string_view path,
                                                    std::string_view content_type) {
  auto image = read_allowed_image(path, kMaxAvatarBytes,
                                 {"读取头像文件信息失败: {}", "头像图片不能超过 2MB", "读取头像文件失败: {}"}, content_type);
  if (!image) return std::unexpected(image.error());
  // Only what the user chose leaves the machine: a file from the open dialog, or one whose bytes
  // are the image it is declared to be (never a key file the page named as "image/png").
  if (!was_picked_file(image->path) && !bytes_are_image_of_type(image->bytes, image->mime)) {
    return std::unexpected(fmt::format("头像文件 {} 不是 {} 图片，也不是在文件选择窗口中选择的文件，已拒绝上传",
                                       image->path.filename().string(), image->mime));
  }
  auto client = transfer_client(std::chrono::seconds(60));
  if (!client) return std::unexpected(fmt::format("创建上传客户端失败: {}", client.error()));

  http::Request request;
  request.method = "PUT";
  request.url = std::string(upload_url);
  request.headers.push_back({"Content-Type", std::move(image->mime)});
  request.body = std::move(image->bytes);
  auto response = http::perform(*client, request);
  if (!response) {
    // The head arrived: the status decides, with whatever of the body could be read.
    const http::Failure& f = response.error();
    if (f.stage == http::Stage::Read && (f.status < 200 || f.status > 299))
      return std::unexpected(fmt::format("头像上传失败：{} ", f.status));
    if (f.stage == http::Stage::Send) return std::unexpected(fmt::format("头像上传失败: {}", f.description));
    return {};
  }
  if (response->status >= 200 && response->status <= 299) return {};
  return std::unexpected(
      fmt::format("头像上传失败：{} {}", response->status, http::decode_utf8_lossy(response->body)));
}

std::expected<std::string, std::string> download_image_to_path(std::string_view url, std::string_view path) {
  auto target = prepared_save_target(path);
  if (!target) return std::unexpected(target.error());

  auto reply = get_image_bytes(url, std::chrono::seconds(120), kMaxDownloadedImageBytes);
  if (!reply) return std::unexpected(reply.error());
  const std::uint16_t status = reply->status;
  if (status < 200 || status > 299)
    return std::unexpected(
        fmt::format("图片下载失败：HTTP {}。链接可能已过期，请重新选择历史任务或再生成", http::status_text(status)));
  if (reply->too_large) return std::unexpected(std::string("图片过大，拒绝保存"));
  const std::string& body = reply->body;
  if (body.empty()) return std::unexpected(std::string("图片内容为空"));
  if (auto written = write_target(*target, body); !written)
    return std::unexpected(fmt::format("保存图片失败: {}", written.error()));
  return target->string();
}

std::expected<void, std::string> upload_file_to_signed_url(std::string_view upload_url, std::string_view path,
                                                           std::string_view content_type) {
  auto url = checked_upload_url(upload_url);
  if (!url) return std::unexpected(url.error());
  return run_blocking("头像上传任务失败", [url = *url, path = std::string(trim_unicode_space(path)),
                                        type = std::string(trim_unicode_space(content_type))] {
    return upload_avatar_file(url, path, type);
  });
}

std::expected<std::string, std::string> download_remote_image(std::string_view url, std::string_view path) {
  auto checked = checked_image_url(url, path);
  if (!checked) return std::unexpected(checked.error());
  return run_blocking("下载任务失败", [url = *checked, path = std::string(trim_unicode_space(path))] {
    return download_image_to_path(url, path);
  });
}

std::expected<std::string, std::string> save_image_bytes(std::string_view path, std::string_view bytes) {
  if (bytes.empty()) return std::unexpected(std::string("图片内容为空"));
  if (bytes.size() > kMaxDownloadedImageBytes) return std::unexpected(std::string("图片过大，拒绝保存"));
  // The bytes decide the type: a picture is never written under another type's name.
  const std::optional<ImageKind> kind = sniff_image_kind(bytes);
  if (!kind) return std::unexpected(std::string("图片格式无法识别，无法保存"));
  if (!is_raster(*kind)) return std::unexpected(std::string("不支持保存 SVG 图片，只能保存 PNG、JPEG、WebP 或 GIF 图片"));
  const auto misnamed = [&] {
    return std::unexpected(fmt::format("文件扩展名与图片格式不符，请保存为 .{} 文件", kind->extension));
  };
  // The name given and the file finally written (a link there is replaced, not followed).
  if (!extension_fits(fs::path(std::string(trim_unicode_space(path))), *kind)) return misnamed();
  auto target = prepared_save_target(path);
  if (!target) return std::unexpected(target.error());
  if (!extension_fits(*target, *kind)) return misnamed();
  if (auto written = write_target(*target, bytes); !written)
    return std::unexpected(fmt::format("保存图片失败: {}", written.error()));
  return target->string();
}

std::expected<std::string, std::string> save_image_data(std::string_view path, std::string_view data) {
  std::string_view trimmed = trim_unicode_space(path);
  if (trimmed.empty()) return std::unexpected(std::string("保存路径无效"));
  std::optional<std::string> bytes = base64_decode(data);
  if (!bytes) return std::unexpected(std::string("图片数据无效"));
  return run_blocking("保存任务失败", [path = std::string(trimmed), bytes = std::move(*bytes)] {
    return save_image_bytes(path, bytes);
  });
}

}  // namespace moravel::cloud
