// Local image files the interface picks: previews as data URLs and parts of multipart uploads.
// Only PNG, JPEG and WebP files inside the allowed folders are accepted; the extension alone
// decides the type.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/proxy.hpp"
#include "platform/http/http.hpp"

namespace moravel::cloud {

inline constexpr std::uintmax_t kMaxImageBytes = 10 * 1024 * 1024;

// "image/png", "image/jpeg" or "image/webp" by the extension of the last component.
std::expected<std::string, std::string> image_mime_for_path(const std::filesystem::path& path);

// Standard Base64 with padding, no line breaks.
std::string base64_encode(std::string_view bytes);
// The bytes of standard Base64 (padding optional, no other characters); nullopt when it is not.
std::optional<std::string> base64_decode(std::string_view text);

// An image type told by the bytes themselves, and the extension a file of it is saved under.
struct ImageKind {
  std::string_view mime;
  std::string_view extension;
};
// PNG, JPEG, WebP, GIF or SVG (markup whose head holds an <svg element); nullopt for anything else.
std::optional<ImageKind> sniff_image_kind(std::string_view bytes);
// Pixels, not markup: an SVG may carry script, so it is never handed to the page or saved.
inline bool is_raster(const ImageKind& kind) { return kind.mime != "image/svg+xml"; }
// Whether the path's extension names this kind (either case; "jpeg" and "jpg" alike).
bool extension_fits(const std::filesystem::path& path, const ImageKind& kind);

// "data:{type};base64,{bytes}" of an allowed image file.
std::expected<std::string, std::string> read_local_image_preview(std::string_view path);

// Reads one allowed image file into a file part of the form.
std::expected<void, std::string> build_image_part(http::MultipartForm& form, const MultipartFile& file);

// An allowed image file read whole: its canonical path, type and bytes. The texts name the
// failures of the caller (preview or avatar wording); a declared type replaces the extension rule.
struct ImageReadTexts {
  const char* metadata;    // "…信息失败: {}"
  const char* too_large;
  const char* unreadable;  // "…失败: {}"
};
struct AllowedImage {
  std::filesystem::path path;
  std::string mime;
  std::string bytes;
};
std::expected<AllowedImage, std::string> read_allowed_image(std::string_view path, std::uintmax_t limit,
                                                            const ImageReadTexts& texts,
                                                            std::string_view declared_type = {});

}  // namespace moravel::cloud
