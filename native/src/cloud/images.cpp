#include "cloud/images.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "cloud/guards.hpp"

namespace moravel::cloud {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUnsupportedType = "头像仅支持 PNG、JPG 或 WebP 格式";
constexpr ImageReadTexts kAvatarTexts10{"读取头像文件信息失败: {}", "头像图片不能超过 10MB", "读取头像文件失败: {}"};

}  // namespace

std::expected<std::string, std::string> image_mime_for_path(const fs::path& path) {
  // The text after the last dot of the last component; ".png" alone has no extension.
  std::string name = path.filename().string();
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::unexpected(std::string(kUnsupportedType));
  std::string ext = name.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  if (ext == "png") return std::string("image/png");
  if (ext == "jpg" || ext == "jpeg") return std::string("image/jpeg");
  if (ext == "webp") return std::string("image/webp");
  return std::unexpected(std::string(kUnsupportedType));
}

std::string base64_encode(std::string_view in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.resize((in.size() + 2) / 3 * 4);
  size_t o = 0, i = 0;
  auto byte = [&](size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(in[k])); };
  for (; i + 3 <= in.size(); i += 3) {
    std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out[o++] = kAlphabet[v >> 18];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = kAlphabet[(v >> 6) & 63];
    out[o++] = kAlphabet[v & 63];
  }
  if (size_t rest = in.size() - i; rest > 0) {
    std::uint32_t v = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
    out[o++] = kAlphabet[v >> 18];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out[o++] = '=';
  }
  return out;
}

std::expected<std::string, std::string> read_whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(std::string(std::strerror(errno)));
  std::string data;
  std::error_code ec;
  if (auto size = fs::file_size(path, ec); !ec) data.reserve(static_cast<size_t>(size));
  data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(std::string(std::strerror(errno)));
  return data;
}

std::expected<AllowedImage, std::string> read_allowed_image(std::string_view path, std::uintmax_t limit,
                                                            const ImageReadTexts& texts, std::string_view declared_type) {
  auto canonical = resolve_allowed_file(path, allowed_local_roots());
  if (!canonical) return std::unexpected(canonical.error());
  std::error_code ec;
  auto size = fs::file_size(*canonical, ec);
  if (ec) return std::unexpected(fmt::format(fmt::runtime(texts.metadata), ec.message()));
  if (size > limit) return std::unexpected(std::string(texts.too_large));
  std::string mime(declared_type);
  if (mime.empty()) {
    auto by_extension = image_mime_for_path(*canonical);
    if (!by_extension) return std::unexpected(by_extension.error());
    mime = std::move(*by_extension);
  }
  auto bytes = read_whole_file(*canonical);
  if (!bytes) return std::unexpected(fmt::format(fmt::runtime(texts.unreadable), bytes.error()));
  return AllowedImage{std::move(*canonical), std::move(mime), std::move(*bytes)};
}

std::expected<std::string, std::string> read_local_image_preview(std::string_view path) {
  auto image = read_allowed_image(path, kMaxImageBytes, {"读取图片信息失败: {}", "图片不能超过 10MB", "读取图片失败: {}"});
  if (!image) return std::unexpected(image.error());
  return fmt::format("data:{};base64,{}", image->mime, base64_encode(image->bytes));
}

std::expected<void, std::string> build_image_part(http::MultipartForm& form, const MultipartFile& file) {
  auto image = read_allowed_image(file.path, kMaxImageBytes, kAvatarTexts10);
  if (!image) return std::unexpected(image.error());
  auto given = [](const std::optional<std::string>& v) { return v && !trim_unicode_space(*v).empty(); };
  std::string field = given(file.field_name) ? *file.field_name : "image";
  std::string name = given(file.file_name) ? *file.file_name : image->path.filename().string();
  if (name.empty()) name = "avatar.png";
  form.parts.push_back({std::move(field), std::move(image->bytes), std::move(name), std::move(image->mime)});
  return {};
}

}  // namespace moravel::cloud
