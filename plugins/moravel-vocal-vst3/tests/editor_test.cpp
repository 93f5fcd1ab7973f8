// The editor: its layout, the artwork decoded and composited over the window's colour, and the
// window itself drawn on an Xvfb server by both builds (pixels sampled from the X server).
#include "clap_host.hpp"
#include "plugin_test_support.hpp"

#include "editor/editor_view.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

#include <thread>

namespace moravel::plugin {
// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of Rect. Elsewhere a failed comparison would fall back to a generic dump.
void PrintTo(const Rect& r, std::ostream* os) {
  *os << "(" << r.x << ", " << r.y << ", " << r.width << " x " << r.height << ")";
}
}  // namespace moravel::plugin

namespace moravel::testing {
namespace {

using plugin::EditorLayout;
using plugin::Rect;
using plugin::Rgb;

// Calls editor_layout alone, without a window or a decoder, so the extreme sizes that the
// screenshots never reach are checked here.
TEST(EditorLayout, ImageKeepsItsAspectAboveTitleAndSubtitle) {
  struct Case {
    int w, h;
    std::uint32_t iw, ih;
    Rect image, title, subtitle;
  };
  // The expected numbers follow from the margins: the image may take width - 36 by height - 118,
  // each at least 1, and is centred in that space. At 420 x 500 that is 384 x 382, so a square
  // image is limited by the height to 382 and starts at x = (420 - 382) / 2 = 19. Title and
  // subtitle hang from the bottom edge, at height - 96 and height - 50, and overlap by two rows.
  const Case cases[] = {
      // the created size, a square image
      {420, 500, 1024, 1024, {19, 14, 382, 382}, {0, 404, 420, 48}, {0, 450, 420, 36}},
      // available height 1
      {100, 100, 1024, 1024, {49, 14, 1, 1}, {0, 4, 100, 48}, {0, 50, 100, 36}},
      // wide image: limited by the width
      {420, 500, 2000, 1000, {18, 109, 384, 192}, {0, 404, 420, 48}, {0, 450, 420, 36}},
      // narrower than 38: available width 1
      {30, 500, 1024, 1024, {14, 204, 1, 1}, {0, 404, 30, 48}, {0, 450, 30, 36}},
      // no image
      {420, 500, 0, 0, {0, 0, 0, 0}, {0, 404, 420, 48}, {0, 450, 420, 36}},
  };
  for (const auto& c : cases) {
    const EditorLayout l = plugin::editor_layout(c.w, c.h, c.iw, c.ih);
    // All cases share the same expectation lines, so the trace tells which one failed.
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " image " << c.iw << "x" << c.ih);
    EXPECT_EQ(l.image, c.image);
    EXPECT_EQ(l.title, c.title);
    EXPECT_EQ(l.subtitle, c.subtitle);
  }
  EXPECT_EQ(plugin::editor_subtitle(), "版本 0.1.19");
}

// A PNG made with libpng's writer: the given colour type and bit depth, rows as given.
std::vector<std::byte> make_png(std::uint32_t w, std::uint32_t h, int color_type, int bit_depth,
                                const std::vector<std::vector<std::uint8_t>>& rows,
                                const std::vector<png_color>& palette = {},
                                const std::vector<std::uint8_t>& transparency = {}) {
  std::vector<std::byte> out;
  // No error handlers are given and no jump target is set, so a libpng error ends the test
  // process. The arguments must describe a valid PNG.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng takes a plain function pointer, so the lambda captures nothing and reaches the output
  // vector through the I/O pointer. It appends, since libpng delivers the file in many pieces.
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* v = static_cast<std::vector<std::byte>*>(png_get_io_ptr(p));
        v->insert(v->end(), reinterpret_cast<std::byte*>(data), reinterpret_cast<std::byte*>(data) + n);
      },
      nullptr);
  png_set_IHDR(png, info, w, h, bit_depth, color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  // A palette image may list fewer alpha values than colours; the remaining colours are opaque.
  if (!transparency.empty()) {
    png_set_tRNS(png, info, transparency.data(), static_cast<int>(transparency.size()), nullptr);
  }
  // Writes the chunks that precede the pixels, so palette and transparency must be set by now.
  png_write_info(png, info);
  // libpng derives the bytes of a row from width, colour type and depth and cannot see the
  // vector's length. Each row must hold that many packed bytes, and there must be h rows.
  for (const auto& row : rows) png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// The expected pixel in the decoder's byte order: blue, green, red, then an alpha of 255 whatever
// the source had. The division truncates and the tests compare exactly, so the decoder must round
// the same way. For example, 200 at alpha 128 over a matte value of 20 gives (25600 + 2540) / 255
// = 110.
std::array<std::uint8_t, 4> bgra_over_matte(int r, int g, int b, int a) {
  const Rgb m = plugin::artwork_matte;
  auto blend = [a](int c, int mc) { return static_cast<std::uint8_t>((a * c + (255 - a) * mc) / 255); };
  return {blend(b, m.b), blend(g, m.g), blend(r, m.r), 255};
}

// Rows are packed without padding, four bytes a pixel: in an image 3 wide, pixel (2, 0) starts at
// byte 8. The position is not checked against the image.
std::array<std::uint8_t, 4> pixel(const plugin::EditorImage& img, std::uint32_t x, std::uint32_t y) {
  const auto* p = img.bgra.data() + (std::size_t{y} * img.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

TEST(EditorImage, EveryPngKindIsCompositedOverTheMatte) {
  // RGBA: opaque, half and fully transparent
  {
    auto png = make_png(3, 1, PNG_COLOR_TYPE_RGBA, 8, {{200, 100, 50, 255, 200, 100, 50, 128, 200, 100, 50, 0}});
    auto img = plugin::decode_editor_image(png);
    ASSERT_TRUE(img);
    ASSERT_EQ(img->width, 3u);
    EXPECT_EQ(pixel(*img, 0, 0), bgra_over_matte(200, 100, 50, 255));
    EXPECT_EQ(pixel(*img, 1, 0), bgra_over_matte(200, 100, 50, 128));
    // At alpha 0 the source colour drops out of the blend, so black stands for the 200, 100, 50
    // written above.
    EXPECT_EQ(pixel(*img, 2, 0), bgra_over_matte(0, 0, 0, 0));
  }
  // gray: the value for red, green and blue, opaque
  {
    auto img = plugin::decode_editor_image(make_png(2, 1, PNG_COLOR_TYPE_GRAY, 8, {{90, 250}}));
    ASSERT_TRUE(img);
    EXPECT_EQ(pixel(*img, 0, 0), bgra_over_matte(90, 90, 90, 255));
    EXPECT_EQ(pixel(*img, 1, 0), bgra_over_matte(250, 250, 250, 255));
  }
  // 16-bit RGB: cut to the high byte
  {
    // PNG stores 16-bit samples high byte first. The blue sample 0xFF01 tells cutting from
    // scaling: cut it gives 255, scaled to 8 bits it would give 254.
    auto img = plugin::decode_editor_image(make_png(1, 1, PNG_COLOR_TYPE_RGB, 16, {{0x12, 0x34, 0xAB, 0xCD, 0xFF, 0x01}}));
    ASSERT_TRUE(img);
    EXPECT_EQ(pixel(*img, 0, 0), bgra_over_matte(0x12, 0xAB, 0xFF, 255));
  }
  // 2-bit palette with transparency
  {
    std::vector<png_color> palette{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    // Two-bit indices are packed from the high bits down: 00, 01, 10 are pixels 0 to 2 and the
    // last pair is padding. Only the first two colours get an alpha, so blue stays opaque.
    auto img = plugin::decode_editor_image(
        make_png(3, 1, PNG_COLOR_TYPE_PALETTE, 2, {{0b00'01'10'00}}, palette, {255, 64}));
    ASSERT_TRUE(img);
    EXPECT_EQ(pixel(*img, 0, 0), bgra_over_matte(255, 0, 0, 255));
    EXPECT_EQ(pixel(*img, 1, 0), bgra_over_matte(0, 255, 0, 64));
    EXPECT_EQ(pixel(*img, 2, 0), bgra_over_matte(0, 0, 255, 255));
  }
  // the artwork carried in the library
  auto art = plugin::decode_editor_image(plugin::editor_artwork_png());
  ASSERT_TRUE(art);
  EXPECT_EQ(art->width, 1024u);
  EXPECT_EQ(art->height, 1024u);
  // The corner is fully transparent; the window test relies on this when it looks for the matte
  // near the image's corners.
  EXPECT_EQ(pixel(*art, 0, 0), bgra_over_matte(0, 0, 0, 0));
}

TEST(EditorImage, DataThatDoesNotDecodeGivesNoImage) {
  auto good = make_png(4, 4, PNG_COLOR_TYPE_GRAY, 8, std::vector<std::vector<std::uint8_t>>(4, std::vector<std::uint8_t>(4, 7)));
  // Half the file still begins with a valid PNG signature, so the failure has to be caught later
  // than for the bytes of not_png, which fail at the signature.
  std::vector<std::byte> truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  std::vector<std::byte> not_png(100, std::byte{0x42});
  EXPECT_FALSE(plugin::decode_editor_image(truncated));
  EXPECT_FALSE(plugin::decode_editor_image(not_png));
  EXPECT_FALSE(plugin::decode_editor_image({}));
}

// --- the window on an X server ---------------------------------------------------------------

struct Shot {
  // Pixels lie row by row from the top left, and at() does not check its position.
  int width = 0, height = 0;
  std::vector<Rgb> pixels;
  Rgb at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

bool near(Rgb a, Rgb b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// Colours are compared as text in places so that a failure prints readable numbers.
std::string show(Rgb c) {
  return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

// Opens the build's editor in a 420 x 500 window, lets it draw, and reads its window back.
std::optional<Shot> screenshot(const fs::path& clap, const char* id) {
  auto lib = ClapLibrary::load(clap);
  if (!lib) return std::nullopt;
  // Declared after the library, so it is destroyed before the library on every return.
  ClapInstance plugin(*lib, id);
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr || !plugin.ok()) return std::nullopt;
  Window parent = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, plugin::editor_width,
                                      plugin::editor_height, 0, 0, 0xFFFFFF);
  XMapWindow(dpy, parent);
  // The plug-in is handed only the window's id, so the server must have created the window before
  // the editor asks for a child in it.
  XSync(dpy, False);
  std::optional<Shot> shot;
  std::uint32_t w = 0, h = 0;
  if (plugin.open_editor(parent) && plugin.editor_size(w, h) && w == 420 && h == 500) {
    Window editor = 0;
    for (int i = 0; i < 150; ++i) {  // up to 2.4 s to appear and draw
      plugin.idle_editor();
      XSync(dpy, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
      Window root_ret, parent_ret, *children = nullptr;
      unsigned n = 0;
      // The editor is recognised as the first child of the parent window. Xlib allocates the list,
      // which is freed on each round.
      if (XQueryTree(dpy, parent, &root_ret, &parent_ret, &children, &n) && n > 0) editor = children[0];
      if (children) XFree(children);
      // Finding the window does not mean it has been drawn, so at least 32 rounds, about half a
      // second, are run before the loop may stop.
      if (editor != 0 && i > 30) break;
    }
    if (editor != 0) {
      XWindowAttributes attrs;
      XGetWindowAttributes(dpy, editor, &attrs);
      if (XImage* img = XGetImage(dpy, editor, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap)) {
        Shot s{attrs.width, attrs.height, {}};
        for (int y = 0; y < attrs.height; ++y) {
          for (int x = 0; x < attrs.width; ++x) {
            // The shifts assume a visual with red in bits 16 to 23, green in 8 to 15 and blue in 0
            // to 7.
            unsigned long p = XGetPixel(img, x, y);
            s.pixels.push_back({static_cast<std::uint8_t>((p >> 16) & 0xFF), static_cast<std::uint8_t>((p >> 8) & 0xFF),
                                static_cast<std::uint8_t>(p & 0xFF)});
          }
        }
        XDestroyImage(img);
        shot = std::move(s);
      }
    }
    // The editor closes while its parent still exists; destroying the parent first would take the
    // child window with it.
    plugin.close_editor();
  }
  XDestroyWindow(dpy, parent);
  XCloseDisplay(dpy);
  return shot;
}

// Columns [x0, x1) of the band that hold pixels away from the background.
std::pair<int, int> ink_columns(const Shot& s, Rect band) {
  // Without ink the result is {width, -1}, which fails the callers' tx0 < tx1 check. The band
  // gives only the rows; all columns are searched.
  int x0 = s.width, x1 = -1;
  for (int y = band.y; y < band.y + band.height; ++y) {
    for (int x = 0; x < s.width; ++x) {
      if (!near(s.at(x, y), plugin::editor_background, 6)) {
        x0 = std::min(x0, x);
        x1 = std::max(x1, x + 1);
      }
    }
  }
  return {x0, x1};
}

// With MORAVEL_TEST_SHOTS set to a folder, the screenshots are kept there as PNG files.
void keep_shot(const Shot& s, const std::string& name) {
  const char* dir = std::getenv("MORAVEL_TEST_SHOTS");
  if (dir == nullptr) return;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(s.width);
  image.height = static_cast<png_uint_32>(s.height);
  image.format = PNG_FORMAT_RGB;
  // A row stride of 0 means tightly packed rows, so Rgb must be exactly three bytes in the order
  // r, g, b. The result is ignored: a shot that cannot be saved does not fail the test.
  png_image_write_to_file(&image, (fs::path(dir) / (name + ".png")).c_str(), 0, s.pixels.data(), 0, nullptr);
}

class EditorWindow : public PluginTest {};

TEST_F(EditorWindow, DrawsTheArtworkNameAndVersionOnXvfb) {
  // Must be running before screenshot() is called, which opens the default display.
  Xvfb server;
  ASSERT_TRUE(server.running());
  PluginFiles files;
  const auto accomp = screenshot(files.accomp_clap, "com.nabric.moravel.accomp");
  const auto vocal = screenshot(files.vocal_clap, "com.nabric.moravel.vocal");
  ASSERT_TRUE(accomp && vocal);
  keep_shot(*accomp, "editor-accomp");
  keep_shot(*vocal, "editor-vocal");
  ASSERT_EQ(accomp->width, 420);
  ASSERT_EQ(accomp->height, 500);

  // Uses the artwork's size as the decoding test pins it. The image then covers x 19 to 400 and y
  // 14 to 395, so the points below lie just outside or inside its edges.
  const EditorLayout l = plugin::editor_layout(420, 500, 1024, 1024);
  for (const Shot* s : {&*accomp, &*vocal}) {
    // the window's colour outside the image, and the matte where the artwork is transparent
    for (auto [x, y] : {std::pair{2, 2}, {417, 2}, {l.image.x - 1, 200}, {l.image.x + l.image.width + 1, 200}, {210, 399}}) {
      EXPECT_EQ(show(s->at(x, y)), show(plugin::editor_background)) << x << "," << y;
    }
    for (auto [x, y] : {std::pair{l.image.x + 2, l.image.y + 2}, {l.image.x + l.image.width - 3, l.image.y + l.image.height - 3}}) {
      EXPECT_EQ(show(s->at(x, y)), show(plugin::artwork_matte)) << x << "," << y;
    }
    // the artwork's amber disc in the middle of the image
    const Rgb centre = s->at(l.image.x + l.image.width / 2, l.image.y + l.image.height / 2);
    EXPECT_TRUE(near(centre, {255, 196, 61}, 3)) << show(centre);

    // title: bright ink centred in its band; subtitle: grey ink centred in its own
    auto [tx0, tx1] = ink_columns(*s, {0, l.title.y, 420, l.subtitle.y - l.title.y});
    // The band stops where the subtitle starts, at row 450, although the title's own box reaches
    // to 452.
    ASSERT_LT(tx0, tx1);
    // The end column is exclusive, so ink in columns 100 to 319 gives (100 + 320) / 2 = 210, the
    // middle of the window.
    EXPECT_NEAR((tx0 + tx1) / 2.0, 210.0, 3.0);
    EXPECT_GT(tx1 - tx0, 50);
    auto [sx0, sx1] = ink_columns(*s, {0, l.title.y + l.title.height, 420, l.subtitle.y + l.subtitle.height - l.title.y - l.title.height});
    ASSERT_LT(sx0, sx1);
    EXPECT_NEAR((sx0 + sx1) / 2.0, 210.0, 3.0);
    int title_colour = 0, subtitle_colour = 0, too_bright_in_subtitle = 0;
    for (int y = l.title.y; y < l.title.y + l.title.height; ++y) {
      for (int x = 0; x < 420; ++x) title_colour += near(s->at(x, y), plugin::title_colour, 12);
    }
    // Skips the two rows shared with the title, whose bright pixels would otherwise count as too
    // bright.
    for (int y = l.subtitle.y + 2; y < l.subtitle.y + l.subtitle.height; ++y) {
      for (int x = 0; x < 420; ++x) {
        subtitle_colour += near(s->at(x, y), plugin::subtitle_colour, 8);
        too_bright_in_subtitle += s->at(x, y).r > 200;
      }
    }
    EXPECT_GT(title_colour, 10);
    EXPECT_GT(subtitle_colour, 10);
    EXPECT_EQ(too_bright_in_subtitle, 0);
    // nothing below the subtitle
    for (int y = l.subtitle.y + l.subtitle.height + 2; y < 500; ++y) {
      // Samples the middle column only, where centred text that ran too low would show.
      EXPECT_EQ(show(s->at(210, y)), show(plugin::editor_background)) << y;
    }
  }
  // The two titles differ only in their Chinese part: real glyphs, not placeholder boxes.
  int differing = 0;
  for (int y = l.title.y; y < l.title.y + l.title.height; ++y) {
    // Both shots have the same layout, so equal positions can be compared directly; the tolerance
    // of 8 ignores slight shading differences.
    for (int x = 0; x < 420; ++x) differing += !near(accomp->at(x, y), vocal->at(x, y), 8);
  }
  EXPECT_GT(differing, 20);
}

}  // namespace
}  // namespace moravel::testing
