#pragma once

#include <cairo.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace telvora::test {

// A snapshot read back from its PNG, for checks on what was on screen.
class Picture {
 public:
  explicit Picture(const std::string& path)
      : surface_(cairo_image_surface_create_from_png(path.c_str())) {}
  ~Picture() { cairo_surface_destroy(surface_); }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  bool valid() const { return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS; }
  int width() const { return valid() ? cairo_image_surface_get_width(surface_) : 0; }
  int height() const { return valid() ? cairo_image_surface_get_height(surface_) : 0; }

  // Red, green, blue at (x, y); -1s outside.
  std::array<int, 3> rgb(int x, int y) const {
    if (!valid() || x < 0 || y < 0 || x >= width() || y >= height()) return {-1, -1, -1};
    const unsigned char* row =
        cairo_image_surface_get_data(surface_) +
        static_cast<std::size_t>(y) * cairo_image_surface_get_stride(surface_);
    const std::uint32_t pixel = reinterpret_cast<const std::uint32_t*>(row)[x];
    return {int(pixel >> 16 & 0xff), int(pixel >> 8 & 0xff), int(pixel & 0xff)};
  }
  std::array<int, 3> centre() const { return rgb(width() / 2, height() / 2); }

  // Whether (x, y) is `colour`, channel by channel within `tolerance`
  // (video coding, and blending in YUV, move flat colours by some steps).
  bool is(int x, int y, std::array<int, 3> colour, int tolerance = 32) const {
    const auto got = rgb(x, y);
    for (int i = 0; i < 3; ++i)
      if (std::abs(got[i] - colour[i]) > tolerance) return false;
    return true;
  }

 private:
  cairo_surface_t* surface_;
};

}  // namespace telvora::test
