/*
 * Reads local image files for the interface and turns them into a data URL or a multipart form
 * part. Both routes go through read_allowed_image, which checks the location against the allowed
 * roots, then the size, then settles the MIME type, and only then reads the bytes. The base64
 * decoder, the content sniffing and the extension comparison stand apart from that path and work
 * only on what they are given.
 */
#include "cloud/images.hpp"

#include <fmt/format.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "cloud/guards.hpp"
#include "core/file_io.hpp"

namespace moravel::cloud {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUnsupportedType = "头像仅支持 PNG、JPG 或 WebP 格式";
// The first and last texts are format strings that receive one error text; the middle one is used
// as it is, so its 10MB has to agree with the limit passed along with it.
constexpr ImageReadTexts kAvatarTexts10{"读取头像文件信息失败: {}", "头像图片不能超过 10MB", "读取头像文件失败: {}"};

}  // namespace

std::expected<std::string, std::string> image_mime_for_path(const fs::path& path) {
  // The text after the last dot of the last component; ".png" alone has no extension.
  std::string name = path.filename().string();
  size_t dot = name.rfind('.');
  // A name that ends in a dot gets past this test with an empty extension and is refused at the
  // end.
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
  // Each started group of three bytes takes four characters: five bytes give (5 + 2) / 3 * 4 = 8.
  // The writes below fill exactly this size.
  out.resize((in.size() + 2) / 3 * 4);
  size_t o = 0, i = 0;
  auto byte = [&](size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(in[k])); };
  for (; i + 3 <= in.size(); i += 3) {
    // "Man" becomes 0x4D616E, whose four six-bit groups 19, 22, 5 and 46 give "TWFu".
    std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out[o++] = kAlphabet[v >> 18];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = kAlphabet[(v >> 6) & 63];
    out[o++] = kAlphabet[v & 63];
  }
  if (size_t rest = in.size() - i; rest > 0) {
    // Missing bytes count as zero bits: a lone "M" is 0x4D0000, giving groups 19 and 16 and so
    // "TQ==".
    std::uint32_t v = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
    out[o++] = kAlphabet[v >> 18];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out[o++] = '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  // Padding is optional but must be complete when present: "TQ" and "TQ==" both decode to "M",
  // while "TQ=" is refused because 2 + 1 is not a multiple of 4. A third '=' stays in the text and
  // fails as an unknown character, as does white space.
  size_t end = text.size();
  size_t padding = 0;
  while (end > 0 && text[end - 1] == '=' && padding < 2) {
    --end;
    ++padding;
  }
  // Padding only completes the last group; a lone sixth bit group is no byte.
  if ((padding > 0 && (end + padding) % 4 != 0) || end % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(end / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int held = 0;
  for (size_t i = 0; i < end; ++i) {
    int v = value(text[i]);
    if (v < 0) return std::nullopt;
    // Older bits may fall off the top of the unsigned value; that is harmless, since at most 12
    // bits are ever waiting. Bits left over at the end are dropped: "TQ" carries 12, of which 8
    // form the byte.
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<char>((bits >> held) & 0xFF));
    }
  }
  return out;
}

std::optional<ImageKind> sniff_image_kind(std::string_view bytes) {
  using namespace std::string_view_literals;
  if (bytes.starts_with("\x89PNG\r\n\x1a\n"sv)) return ImageKind{"image/png", "png"};
  if (bytes.starts_with("\xFF\xD8\xFF"sv)) return ImageKind{"image/jpeg", "jpg"};
  // RIFF is a container shared with other formats such as WAV. Bytes 4 to 7 hold a length, so the
  // format name is looked for at offset 8.
  if (bytes.size() >= 12 && bytes.starts_with("RIFF"sv) && bytes.substr(8, 4) == "WEBP"sv)
    return ImageKind{"image/webp", "webp"};
  if (bytes.starts_with("GIF87a"sv) || bytes.starts_with("GIF89a"sv)) return ImageKind{"image/gif", "gif"};
  // SVG is text: markup from its first character, with an <svg element near the head.
  std::string_view head = bytes.substr(0, 4096);
  // A byte order mark would otherwise count as the first character and hide the '<'.
  if (head.starts_with("\xEF\xBB\xBF"sv)) head.remove_prefix(3);
  size_t first = head.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || head[first] != '<') return std::nullopt;
  for (size_t at = head.find("<svg"); at != std::string_view::npos; at = head.find("<svg", at + 1)) {
    // The character after the name must end it, so "<svgfoo" doesn't count; neither does an "<svg"
    // cut off by the end of the head.
    if (at + 4 < head.size() && std::string_view(" \t\r\n/>").find(head[at + 4]) != std::string_view::npos)
      return ImageKind{"image/svg+xml", "svg"};
  }
  return std::nullopt;
}

bool extension_fits(const fs::path& path, const ImageKind& kind) {
  std::string ext = path.extension().string();
  if (ext.empty()) return false;
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  ext.erase(0, 1);
  // A kind carries one spelling only, so "jpeg" needs its own case: "a.JPEG" fits a JPEG kind, but
  // "a.png" does not.
  return ext == kind.extension || (kind.extension == "jpg" && ext == "jpeg");
}

std::expected<AllowedImage, std::string> read_allowed_image(std::string_view path, std::uintmax_t limit,
                                                            const ImageReadTexts& texts, std::string_view declared_type) {
  // Everything below uses the canonical path, so for a link the target's size, extension and bytes
  // count, not those of the link's name.
  auto canonical = resolve_allowed_file(path, allowed_local_roots());
  if (!canonical) return std::unexpected(canonical.error());
  std::error_code ec;
  auto size = fs::file_size(*canonical, ec);
  if (ec) return std::unexpected(fmt::format(fmt::runtime(texts.metadata), ec.message()));
  if (size > limit) return std::unexpected(std::string(texts.too_large));
  std::string mime(declared_type);
  // A declared type is taken as it is and skips the extension test; without one, an unsupported
  // extension ends the call before any byte is read.
  if (mime.empty()) {
    auto by_extension = image_mime_for_path(*canonical);
    if (!by_extension) return std::unexpected(by_extension.error());
    mime = std::move(*by_extension);
  }
  // Read within the limit: the file may have grown since its size was looked at.
  auto bytes = read_regular_file(*canonical, static_cast<std::size_t>(limit));
  // A file that grew after the size check gets the same message as one that was too large from the
  // start.
  if (!bytes && bytes.error().kind == FileReadFailure::Kind::TooLarge) return std::unexpected(std::string(texts.too_large));
  if (!bytes) return std::unexpected(fmt::format(fmt::runtime(texts.unreadable), file_read_error_text(bytes.error())));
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
  // Blank values count as not given, but a value that passes is used untrimmed.
  auto given = [](const std::optional<std::string>& v) { return v && !trim_unicode_space(*v).empty(); };
  std::string field = given(file.field_name) ? *file.field_name : "image";
  std::string name = given(file.file_name) ? *file.file_name : image->path.filename().string();
  if (name.empty()) name = "avatar.png";
  // The form is touched only here, after every check, so a failed call leaves it as it was. The
  // bytes are moved, not copied, and the file name was taken from the path beforehand.
  form.parts.push_back({std::move(field), std::move(image->bytes), std::move(name), std::move(image->mime)});
  return {};
}

}  // namespace moravel::cloud
