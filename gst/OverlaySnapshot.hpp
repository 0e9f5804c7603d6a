#pragma once

#include <telvora/platform/Color.hpp>
#include <telvora/platform/View.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace telvora::gst {

// One thing to draw over the video: a view of the tree, flattened into the
// root's coordinates. Plain data, free to copy to any thread.
struct OverlayItem {
  enum class Kind {
    box,        // a view with a background colour and nothing else
    label,      // text, left-aligned and vertically centred
    button,     // a title, centred
    countdown,  // a ring with a number in it
    adPicture,  // where the ad's picture shows: a hole in what is beneath
  };
  Kind kind = Kind::box;
  Rect frame;  // in the root view's coordinates
  std::optional<Color> background;
  double cornerRadius = 0;
  std::string text;  // label text, button title, countdown number; valid UTF-8
  Color textColor;
  double lineWidth = 0;  // countdown ring
  Color lineColor;
  friend bool operator==(const OverlayItem&, const OverlayItem&) = default;
};

// An immutable copy of everything needed to draw a view tree over the
// video, with nothing pointing into the live views: the video output takes
// one on the main queue whenever the tree changes and paints it on its
// streaming thread (OverlayPainter.hpp). Two captures of an unchanged tree
// compare equal, so the output can tell when nothing needs painting again.
struct OverlaySnapshot {
  // How deep below the root views are followed, and how many items are
  // kept at most (the topmost ones: the library's skip and close buttons
  // sit above everything a host adds). A deeper or larger tree is cut, not
  // walked into a stack overflow or an endless paint.
  static constexpr int maxDepth = 64;
  static constexpr std::size_t maxItems = 1024;

  double width = 0;  // the root's size
  double height = 0;
  std::vector<OverlayItem> items;  // in paint order, bottom first

  // Nothing to paint.
  bool empty() const { return items.empty(); }

  friend bool operator==(const OverlaySnapshot&, const OverlaySnapshot&) = default;
};

// Reads the live tree under `root`. The root is the video view: its own
// background is left out (the picture is its content), its children are
// drawn in order, siblings sorted by layer.zPosition (equal positions keep
// their order). Hidden views are left out with everything under them, and
// so is what would draw nothing: a view without background, text or kind of
// its own (its children still count), an empty or non-finite frame, one
// wholly outside the root. The kind comes from the view's type:
// CircularCountdownView, Button, Label, and the ad SDK's AdView as
// adPicture. Text is cut to a length no frame can show, and bytes that are
// not UTF-8 become U+FFFD.
//
// Main queue only, like the views it reads.
OverlaySnapshot captureOverlay(const View& root);

}  // namespace telvora::gst
