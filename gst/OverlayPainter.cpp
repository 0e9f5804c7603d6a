#include "OverlayPainter.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace telvora::gst {
namespace {

constexpr const char* kFontFamily = "DejaVu Sans";
// Text height as a share of its frame's (or the ring's inside) height.
constexpr double kTextSize = 0.6;
// How far text that is too wide may shrink before it is clipped instead.
constexpr double kSmallestTextScale = 0.5;

constexpr double kPi = std::numbers::pi;

// `value` within [low, high]; `low` for NaN.
double bounded(double value, double low, double high) {
  return std::isnan(value) ? low : std::clamp(value, low, high);
}

void setColor(cairo_t* cr, const Color& color) {
  cairo_set_source_rgba(cr, bounded(color.red, 0, 1), bounded(color.green, 0, 1),
                        bounded(color.blue, 0, 1), bounded(color.alpha, 0, 1));
}

// The area around the overlay that paths are kept within: cairo's fixed
// point coordinates wrap far beyond it, and its arcs grow costly. It
// reaches twice the overlay's size beyond each edge.
struct Reach {
  double left;
  double top;
  double right;
  double bottom;
  double maxRadius;  // the overlay's smaller side
};

Reach reachOf(const OverlaySnapshot& snapshot) {
  const double w = snapshot.width;
  const double h = snapshot.height;
  return {-2 * w, -2 * h, 3 * w, 3 * h, std::min(w, h)};
}

// `frame` cut back to the reach.
Rect within(const Rect& frame, const Reach& reach) {
  const double left = std::max(frame.x, reach.left);
  const double top = std::max(frame.y, reach.top);
  const double right = std::min(frame.x + frame.width, reach.right);
  const double bottom = std::min(frame.y + frame.height, reach.bottom);
  return {left, top, right - left, bottom - top};
}

// With the radius kept within maxRadius, an edge cut back to the reach lies
// at least one diameter outside the overlay, so the visible part looks the
// same as the whole.
void roundedRectangle(cairo_t* cr, const Rect& frame, double cornerRadius, const Reach& reach) {
  const double radius =
      bounded(cornerRadius, 0, std::min({frame.width / 2, frame.height / 2, reach.maxRadius}));
  const Rect cut = within(frame, reach);
  const double left = cut.x;
  const double top = cut.y;
  const double right = cut.x + cut.width;
  const double bottom = cut.y + cut.height;
  if (radius <= 0) {
    cairo_rectangle(cr, left, top, right - left, bottom - top);
    return;
  }
  cairo_new_sub_path(cr);
  cairo_arc(cr, right - radius, top + radius, radius, -kPi / 2, 0);
  cairo_arc(cr, right - radius, bottom - radius, radius, 0, kPi / 2);
  cairo_arc(cr, left + radius, bottom - radius, radius, kPi / 2, kPi);
  cairo_arc(cr, left + radius, top + radius, radius, kPi, 3 * kPi / 2);
  cairo_close_path(cr);
}

enum class Align { left, centre };

// One line of `text` of about `size`, in `frame`, vertically centred and
// clipped to the frame. Text wider than `maxWidth` is made smaller first.
void drawText(cairo_t* cr, const std::string& text, const Rect& frame, double size, double maxWidth,
              Align align, const Color& color, const Reach& reach) {
  if (text.empty() || !(size > 0)) return;
  const Rect clip = within(frame, reach);
  cairo_save(cr);
  cairo_rectangle(cr, clip.x, clip.y, clip.width, clip.height);
  cairo_clip(cr);
  cairo_select_font_face(cr, kFontFamily, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  if (extents.x_advance > maxWidth) {
    size = std::max(size * maxWidth / extents.x_advance, size * kSmallestTextScale);
    cairo_set_font_size(cr, size);
    cairo_text_extents(cr, text.c_str(), &extents);
  }
  cairo_font_extents_t font;
  cairo_font_extents(cr, &font);
  const double x = align == Align::left
                       ? frame.x
                       : frame.x + (frame.width - extents.width) / 2 - extents.x_bearing;
  const double baseline = frame.y + frame.height / 2 + (font.ascent - font.descent) / 2;
  // Only text that reaches the clip is drawn: far away, its coordinates
  // would wrap round into view.
  const double inkLeft = x + extents.x_bearing;
  const double inkTop = baseline + extents.y_bearing;
  if (inkLeft < clip.x + clip.width && inkLeft + extents.width > clip.x &&
      inkTop < clip.y + clip.height && inkTop + extents.height > clip.y) {
    setColor(cr, color);
    cairo_move_to(cr, x, baseline);
    cairo_show_text(cr, text.c_str());
  }
  cairo_restore(cr);
}

// `maxSize` keeps text no taller than the whole overlay, however tall its
// frame: glyphs are rendered whole before they are clipped.
void paintItem(cairo_t* cr, const OverlayItem& item, const Reach& reach, double maxSize) {
  const Rect& frame = item.frame;
  cairo_new_path(cr);
  if (item.kind == OverlayItem::Kind::adPicture) {
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    roundedRectangle(cr, frame, item.cornerRadius, reach);
    cairo_fill(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    return;
  }
  if (item.background) {
    setColor(cr, *item.background);
    roundedRectangle(cr, frame, item.cornerRadius, reach);
    cairo_fill(cr);
  }
  const double textSize = std::min(frame.height * kTextSize, maxSize);
  switch (item.kind) {
    case OverlayItem::Kind::box:
    case OverlayItem::Kind::adPicture:
      break;
    case OverlayItem::Kind::label:
      drawText(cr, item.text, frame, textSize, frame.width, Align::left, item.textColor, reach);
      break;
    case OverlayItem::Kind::button:
      drawText(cr, item.text, frame, textSize, frame.width, Align::centre, item.textColor, reach);
      break;
    case OverlayItem::Kind::countdown: {
      const double side = std::min(frame.width, frame.height);
      const double lineWidth = bounded(item.lineWidth, 0, side / 2);
      // A ring far larger than the overlay is no countdown anyone reads.
      if (lineWidth > 0 && side <= 2 * reach.maxRadius) {
        cairo_new_path(cr);
        cairo_arc(cr, frame.x + frame.width / 2, frame.y + frame.height / 2, (side - lineWidth) / 2,
                  0, 2 * kPi);
        cairo_set_line_width(cr, lineWidth);
        setColor(cr, item.lineColor);
        cairo_stroke(cr);
      }
      const double inside = side - 2 * lineWidth;
      drawText(cr, item.text, frame, std::min(inside * kTextSize, maxSize), inside * 0.8,
               Align::centre, item.textColor, reach);
      break;
    }
  }
}

}  // namespace

void paintOverlay(cairo_t* cr, const OverlaySnapshot& snapshot, double width, double height) {
  if (cr == nullptr || snapshot.empty()) return;
  const double scaleX = width / snapshot.width;
  const double scaleY = height / snapshot.height;
  if (!(std::isfinite(scaleX) && scaleX > 0 && std::isfinite(scaleY) && scaleY > 0)) return;
  cairo_save(cr);
  cairo_scale(cr, scaleX, scaleY);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  const Reach reach = reachOf(snapshot);
  for (const OverlayItem& item : snapshot.items) {
    const Rect& f = item.frame;
    const bool shows = f.x < snapshot.width && f.y < snapshot.height && f.x + f.width > 0 &&
                       f.y + f.height > 0;  // false for NaN too
    if (shows) paintItem(cr, item, reach, snapshot.height);
  }
  cairo_restore(cr);
}

void OverlayImage::SurfaceDeleter::operator()(cairo_surface_t* surface) const {
  cairo_surface_destroy(surface);
}

OverlayImage::OverlayImage(int width, int height)
    : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(width, 0),
                                          std::max(height, 0))) {}

void OverlayImage::paint(const OverlaySnapshot& snapshot) {
  if (!valid()) return;
  cairo_t* cr = cairo_create(surface_.get());
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  paintOverlay(cr, snapshot, width(), height());
  cairo_destroy(cr);
  cairo_surface_flush(surface_.get());
}

int OverlayImage::width() const {
  return cairo_image_surface_get_width(surface_.get());
}

int OverlayImage::height() const {
  return cairo_image_surface_get_height(surface_.get());
}

int OverlayImage::stride() const {
  return cairo_image_surface_get_stride(surface_.get());
}

const std::uint8_t* OverlayImage::data() const {
  cairo_surface_flush(surface_.get());
  return cairo_image_surface_get_data(surface_.get());
}

std::uint32_t OverlayImage::pixel(int x, int y) const {
  const std::uint8_t* bytes = data();
  if (bytes == nullptr || x < 0 || y < 0 || x >= width() || y >= height()) return 0;
  std::uint32_t value;
  std::memcpy(&value, bytes + static_cast<std::ptrdiff_t>(y) * stride() + 4 * x, sizeof value);
  return value;
}

}  // namespace telvora::gst
