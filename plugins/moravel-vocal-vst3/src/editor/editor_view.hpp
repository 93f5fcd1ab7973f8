// What the editor shows, apart from drawing it: the artwork decoded and composited over the
// window's colour, the layout of image, title and subtitle in a client area, and the colours.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace moravel::plugin {

struct Rgb {
  std::uint8_t r, g, b;
};

inline constexpr int editor_width = 420;
inline constexpr int editor_height = 500;
inline constexpr Rgb editor_background{16, 21, 27};  // fills the client area
inline constexpr Rgb artwork_matte{16, 20, 27};      // what transparent artwork is composited over
inline constexpr Rgb title_colour{245, 246, 247};
inline constexpr Rgb subtitle_colour{157, 163, 168};

// Opaque pixels in blue, green, red, alpha byte order (alpha always 255), rows top to bottom.
struct EditorImage {
  std::vector<std::uint8_t> bgra;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Decodes a PNG (palette and low bit depths expanded, 16-bit channels cut to 8, gray taken for
// red, green and blue, alpha 255 where there is none) and composites every pixel over the matte:
// channel = (alpha * channel + (255 - alpha) * matte) / 255. Empty for data that does not decode.
std::optional<EditorImage> decode_editor_image(std::span<const std::byte> png);

// The PNG carried inside the library.
std::span<const std::byte> editor_artwork_png();

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

struct EditorLayout {
  Rect image;     // where the whole image is drawn, scaled; 0 x 0 without an image
  Rect title;     // the title is centred in it
  Rect subtitle;  // the subtitle is centred in it
};

// Layout for a client area of client_width x client_height (each taken as at least 1): the image
// keeps its aspect inside (w - 36) x (h - 118), centred across, 14 from the top of that area;
// the title in (0, h - 96)..(w, h - 48), the subtitle in (0, h - 50)..(w, h - 14).
EditorLayout editor_layout(int client_width, int client_height, std::uint32_t image_width,
                           std::uint32_t image_height);

// "版本 0.1.19"
std::string editor_subtitle();

}  // namespace moravel::plugin
