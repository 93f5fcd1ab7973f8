// The editor window through DPF's Cairo UI: the artwork, the plug-in's name and its version on
// the window's colour; no controls. Compiled once per build (MORAVEL_PLUGIN_VOCAL).
#include "DistrhoUI.hpp"

#include "editor/editor_view.hpp"
#include "lib/identity.hpp"

#include <cairo.h>

#include <optional>
#include <string>

START_NAMESPACE_DISTRHO

namespace {

constexpr const char* title_font = "Noto Sans CJK SC";
constexpr double text_size = 14.0;

void set_colour(cairo_t* cr, moravel::plugin::Rgb c) {
  // Rgb channels run 0 to 255 while cairo takes 0.0 to 1.0, so 255 becomes exactly 1.0.
  cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0);
}

// Centred in the rectangle, across and vertically (by the font's ascent and descent).
void draw_centred(cairo_t* cr, const std::string& text, moravel::plugin::Rect box) {
  cairo_text_extents_t extents;
  cairo_font_extents_t font;
  cairo_text_extents(cr, text.c_str(), &extents);
  cairo_font_extents(cr, &font);
  // The advance width counts the spacing around the glyphs, so the centring follows the text's set
  // width and not its inked outline.
  const double x = box.x + (box.width - extents.x_advance) / 2.0;
  // cairo places text by its baseline, so the ascent is added to the top of the centred line. With
  // an ascent of 15 and a descent of 5 in a box 36 high, the baseline lies 8 + 15 = 23 below the
  // box's top.
  const double y = box.y + (box.height - (font.ascent + font.descent)) / 2.0 + font.ascent;
  cairo_move_to(cr, x, y);
  cairo_show_text(cr, text.c_str());
}

}  // namespace

class RackEditorUi : public UI {
 public:
  RackEditorUi()
      : UI(moravel::plugin::editor_width, moravel::plugin::editor_height),
        title_(MORAVEL_PLUGIN_VOCAL ? moravel::plugin::vocal_build.name : moravel::plugin::accompaniment_build.name),
        subtitle_(moravel::plugin::editor_subtitle()) {
    // Decoded and composited once per editor; painting is one scaled blit and two lines of text.
    if (auto image = moravel::plugin::decode_editor_image(moravel::plugin::editor_artwork_png())) {
      // The image moves into the member before the surface is made: cairo does not copy the
      // pixels, so they must stay at this address for as long as the surface exists.
      image_ = std::move(*image);
      const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, static_cast<int>(image_->width));
      // The decoded rows are packed at four bytes a pixel. If cairo wants another stride, surface_
      // stays null and the window shows only the background and the text.
      if (stride == static_cast<int>(image_->width) * 4) {
        surface_ = cairo_image_surface_create_for_data(image_->bgra.data(), CAIRO_FORMAT_RGB24,
                                                       static_cast<int>(image_->width),
                                                       static_cast<int>(image_->height), stride);
      }
    }
  }

  ~RackEditorUi() override {
    // Runs before the members are destroyed, so image_ still holds the pixels while the surface
    // goes.
    if (surface_ != nullptr) cairo_surface_destroy(surface_);
  }

 protected:
  void parameterChanged(uint32_t, float) override {}

  void onCairoDisplay(const CairoGraphicsContext& context) override {
    cairo_t* cr = context.handle;
    const int w = static_cast<int>(getWidth()), h = static_cast<int>(getHeight());
    // Without a surface the size is passed as 0 by 0, which leaves image_ unread when decoding
    // failed and makes the layout skip the artwork.
    const auto layout = moravel::plugin::editor_layout(w, h, surface_ ? image_->width : 0,
                                                       surface_ ? image_->height : 0);
    cairo_save(cr);
    set_colour(cr, moravel::plugin::editor_background);
    cairo_paint(cr);

    // A side that rounded to 0 would give cairo_scale a matrix that cannot be inverted and put the
    // context into an error state, losing the text as well.
    if (surface_ != nullptr && layout.image.width > 0 && layout.image.height > 0) {
      // This inner save keeps the clip, offset and scale off the text drawn later.
      cairo_save(cr);
      cairo_rectangle(cr, layout.image.x, layout.image.y, layout.image.width, layout.image.height);
      cairo_clip(cr);
      cairo_translate(cr, layout.image.x, layout.image.y);
      cairo_scale(cr, static_cast<double>(layout.image.width) / image_->width,
                  static_cast<double>(layout.image.height) / image_->height);
      cairo_set_source_surface(cr, surface_, 0, 0);
      // Filter and extend belong to the source pattern, which cairo_set_source_surface has just
      // replaced, so they must be set after it. PAD repeats the border pixels, keeping scaled
      // edges from fading into transparency; the clip above stops that repetition at the artwork's
      // rectangle.
      cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
      cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
      cairo_paint(cr);
      cairo_restore(cr);
    }

    // Font and size come before draw_centred, which measures with whatever the context holds.
    cairo_select_font_face(cr, title_font, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, text_size);
    set_colour(cr, moravel::plugin::title_colour);
    draw_centred(cr, std::string(title_), layout.title);
    set_colour(cr, moravel::plugin::subtitle_colour);
    draw_centred(cr, subtitle_, layout.subtitle);
    cairo_restore(cr);
  }

 private:
  std::string_view title_;
  std::string subtitle_;
  std::optional<moravel::plugin::EditorImage> image_;
  // Borrows the pixels of image_; null when there is no artwork to paint.
  cairo_surface_t* surface_ = nullptr;

  DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(RackEditorUi)
};

UI* createUI() { return new RackEditorUi(); }

END_NAMESPACE_DISTRHO
