/*
 * Turns PNG bytes into opaque pixels that cairo can draw, and works out where the artwork and two
 * lines of text go in a window of a given size. Decoding checks the signature, has libpng expand
 * any colour type to RGBA, then blends each pixel over a fixed matte while reordering it to BGRA
 * in the same buffer. The layout is plain arithmetic and needs only the image's size, with 0
 * meaning no image.
 */
#include "editor_view.hpp"

#include "lib/identity.hpp"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

namespace moravel::plugin {

namespace {

struct PngSource {
  std::span<const std::byte> data;
  std::size_t offset = 0;
};

void read_from_memory(png_structp png, png_bytep out, png_size_t length) {
  auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
  // offset never passes the size, so the subtraction cannot wrap. png_error does not return, so a
  // short read never reaches the copy.
  if (length > src->data.size() - src->offset) png_error(png, "truncated");
  std::memcpy(out, src->data.data() + src->offset, length);
  src->offset += length;
}

// libpng requires an error handler that does not return; this one jumps to the setjmp in
// decode_rgba, which then returns false.
void on_png_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void on_png_warning(png_structp, png_const_charp) {}

// libpng reports errors by longjmp: this frame holds no object with a destructor, only pointers
// to the caller's, so nothing is skipped when it jumps.
bool decode_rgba(png_structp png, png_infop info, PngSource* src, std::vector<std::uint8_t>* rgba,
                 std::vector<png_bytep>* rows, std::uint32_t* width, std::uint32_t* height) {
  // Must come before the first libpng call that can fail here, since errors jump back to this
  // point.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, src, read_from_memory);
  png_read_info(png, info);
  png_set_expand(png);     // palette to RGB, gray below 8 bits to 8, tRNS to alpha
  png_set_strip_16(png);   // 16-bit channels to 8
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);  // alpha 255 where the image has none
  // Applies the conversions requested above to info, so that the row size checked below is that of
  // the converted rows.
  png_read_update_info(png, info);
  *width = png_get_image_width(png, info);
  *height = png_get_image_height(png, info);
  // Rows of any other size would not fit the four bytes per pixel allotted in the buffer.
  if (*width == 0 || *height == 0 || png_get_rowbytes(png, info) != std::size_t{*width} * 4) {
    return false;
  }
  rgba->resize(std::size_t{*width} * *height * 4);
  rows->resize(*height);
  // The row pointers point into rgba, which must not be resized from here until the image is read.
  for (std::uint32_t y = 0; y < *height; ++y) (*rows)[y] = rgba->data() + std::size_t{y} * *width * 4;
  png_read_image(png, rows->data());
  png_read_end(png, nullptr);
  return true;
}

}  // namespace

std::optional<EditorImage> decode_editor_image(std::span<const std::byte> data) {
  if (data.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(data.data()), 0, 8) != 0) {
    return std::nullopt;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_png_error, on_png_warning);
  if (png == nullptr) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return std::nullopt;
  }
  PngSource src{data};
  std::vector<std::uint8_t> rgba;
  std::vector<png_bytep> rows;
  std::uint32_t width = 0, height = 0;
  bool ok = decode_rgba(png, info, &src, &rgba, &rows, &width, &height);
  png_destroy_read_struct(&png, &info, nullptr);
  if (!ok) return std::nullopt;

  // Despite its name, bgra holds RGBA until the loop below has rewritten it.
  EditorImage image{std::move(rgba), width, height};
  // Alpha-weighted mean, rounded down: a = 128, c = 200 and matte = 100 give (25600 + 12700) / 255
  // = 150.
  auto blend = [](unsigned a, unsigned c, unsigned matte) {
    return static_cast<std::uint8_t>((a * c + (255 - a) * matte) / 255);
  };
  for (std::size_t i = 0; i < image.bgra.size(); i += 4) {
    std::uint8_t* p = image.bgra.data() + i;
    // All four channels are read first because the writes below overwrite them in swapped order.
    const unsigned r = p[0], g = p[1], b = p[2], a = p[3];
    p[0] = blend(a, b, artwork_matte.b);
    p[1] = blend(a, g, artwork_matte.g);
    p[2] = blend(a, r, artwork_matte.r);
    p[3] = 255;
  }
  return image;
}

EditorLayout editor_layout(int client_width, int client_height, std::uint32_t image_width,
                           std::uint32_t image_height) {
  const int w = std::max(client_width, 1);
  const int h = std::max(client_height, 1);
  EditorLayout layout;
  layout.title = {0, h - 96, w, 48};
  layout.subtitle = {0, h - 50, w, 36};
  if (image_width == 0 || image_height == 0) return layout;

  const double aspect = static_cast<double>(image_width) / std::max<std::uint32_t>(image_height, 1);
  const int aw = std::max(w - 36, 1);
  const int ah = std::max(h - 118, 1);
  auto to_int = [](double v) { return std::isnan(v) ? 0 : static_cast<int>(std::lround(v)); };
  int dw = 0, dh = 0;
  // An image wider in proportion than the free area takes its full width, any other its full
  // height. For a 500 by 400 window and a 1600 by 800 image the area is 464 by 282; 2.0 exceeds
  // 1.65, so the image becomes 464 by 232.
  if (aspect > static_cast<double>(aw) / ah) {
    dw = aw;
    dh = to_int(aw / aspect);
  } else {
    dh = ah;
    dw = to_int(aspect * ah);
  }
  // Centred across the window and within the area starting 14 below the top: in that example x =
  // 18 and y = 25 + 14 = 39.
  layout.image = {(w - dw) / 2, (ah - dh) / 2 + 14, dw, dh};
  return layout;
}

std::string editor_subtitle() { return fmt::format("版本 {}", plugin_version); }

}  // namespace moravel::plugin
