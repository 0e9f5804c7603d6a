#pragma once

#include <array>
#include <cstdint>
#include <memory>

namespace telvora::test {

// A window on the X display, as a host app would make for its video, and
// what it shows. Kept apart from the tests: Xlib's macros clash with
// GoogleTest's names.
class XWindow {
 public:
  // Null without a display.
  static std::unique_ptr<XWindow> open(int width, int height);
  ~XWindow();
  XWindow(const XWindow&) = delete;
  XWindow& operator=(const XWindow&) = delete;

  std::uintptr_t id() const { return window_; }
  // Red, green, blue at (x, y) of the window; -1s when it cannot be read.
  std::array<int, 3> pixel(int x, int y) const;

 private:
  XWindow(void* display, unsigned long window) : display_(display), window_(window) {}
  void* display_;
  unsigned long window_;
};

}  // namespace telvora::test
