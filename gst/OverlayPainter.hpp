#pragma once

#include "OverlaySnapshot.hpp"

#include <cstdint>
#include <memory>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace telvora::gst {

// Paints `snapshot` into `cr`, scaled from the snapshot's size to `width` x
// `height` of the target (each axis on its own, as the root's rectangle is
// stretched over the picture).
//
// Meant for a transparent layer that is laid over the picture afterwards:
// an adPicture item clears its frame to full transparency, so what is
// painted before it (the black cover beneath an ad) leaves the ad's picture
// visible, and what comes after it (skip button, countdown) is drawn over
// it. Painting straight onto a video frame would clear the picture there.
//
// Boxes are rounded rectangles in their colour, alpha included. Text is
// DejaVu Sans sized from its frame's height (0.6 of it), made smaller, down
// to half that, when it is too wide, and clipped to its frame beyond that;
// labels are left-aligned and vertically centred, button titles and the
// countdown's number centred. The countdown's ring is a circle of its line
// width, inset by half of it within the frame's smaller side. Nothing is
// drawn when either size is not positive. The context's state is left as it
// was found.
//
// Any thread; the snapshot is only read.
void paintOverlay(cairo_t* cr, const OverlaySnapshot& snapshot, double width, double height);

// A transparent picture of an overlay, `width` x `height` pixels, for the
// video output to blend over a frame.
//
// Pixels are cairo's ARGB32: each one a native-endian 32-bit word
// 0xAARRGGBB with premultiplied alpha, so B, G, R, A in memory on a
// little-endian machine (GStreamer's BGRA, premultiplied), rows stride()
// bytes apart. A size of 0, a negative one or one beyond cairo's 32767 makes
// an image that is not valid(): no data, and paint() does nothing.
//
// Used by one thread at a time.
class OverlayImage {
 public:
  OverlayImage(int width, int height);

  // Clears the image to transparent and paints `snapshot` over all of it.
  void paint(const OverlaySnapshot& snapshot);

  bool valid() const { return data() != nullptr; }
  int width() const;
  int height() const;
  int stride() const;
  const std::uint8_t* data() const;
  // The pixel at (`x`, `y`) as 0xAARRGGBB (premultiplied); 0 outside.
  std::uint32_t pixel(int x, int y) const;
  // For drawing more into it with cairo.
  cairo_surface_t* surface() const { return surface_.get(); }

 private:
  struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const;
  };
  std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface_;
};

}  // namespace telvora::gst
