/*
 * Opens a connection to the default X display, creates and maps a plain window on it, and reads
 * back single pixels from it; each XWindow owns both its display connection and its window and
 * releases them together when destroyed.
 */
#include "XWindow.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace telvora::test {

std::unique_ptr<XWindow> XWindow::open(int width, int height) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return nullptr;
  const Window window =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, static_cast<unsigned>(width),
                          static_cast<unsigned>(height), 0, 0, 0);
  XMapWindow(display, window);
  // XSync blocks until the server has handled the create and map requests, so the window exists
  // before the caller hands out its id.
  XSync(display, False);
  return std::unique_ptr<XWindow>(new XWindow(display, window));
}

XWindow::~XWindow() {
  auto* display = static_cast<Display*>(display_);
  XDestroyWindow(display, window_);
  XCloseDisplay(display);
}

std::array<int, 3> XWindow::pixel(int x, int y) const {
  auto* display = static_cast<Display*>(display_);
  // Reads a 1 by 1 image at (x, y); a null image, such as from XGetImage failing, gives the -1s.
  XImage* image = XGetImage(display, window_, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return {-1, -1, -1};
  const unsigned long value = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  // Takes 8-bit channels from the packed value, e.g. 0x336699 gives {51, 102, 153}.
  return {int(value >> 16 & 0xff), int(value >> 8 & 0xff), int(value & 0xff)};
}

}  // namespace telvora::test
