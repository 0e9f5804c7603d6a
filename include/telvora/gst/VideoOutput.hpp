#pragma once

#include <telvora/platform/View.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace telvora::gst {

class VideoOutputImpl;

// Where the pictures go, and how a VideoOutput shows them.
struct VideoOutputOptions {
  enum class Target {
    // No window: frames are composed and kept for snapshot(), nothing is shown.
    headless,
    // A window of the output's own on the X display ($DISPLAY).
    window,
    // The host's own window (an X11 window id), drawn into through
    // GstVideoOverlay.
    hostWindow,
  };
  Target target = Target::headless;
  std::uintptr_t windowHandle = 0;  // hostWindow only
  // Sound through the default audio device; off, the sound is decoded and
  // dropped (a machine without one).
  bool audio = false;
};

// The screen of a player: the one picture on show, the content's or the
// ad's, with the library's overlay views drawn over it.
//
// The content player and the ad SDK play into it (GstContentPlayer,
// GstAdSdk); it shows the ad's picture while an ad is on screen and the
// content's otherwise. drawViews() names the view tree to draw over the
// picture (the host's video view, which the library puts its ad display and
// overlay views into); the output takes an immutable copy of the tree on
// the main queue whenever it changes, so the streaming threads never read a
// live view. The copy is drawn over every frame, and drawn again over the
// last frame when the tree changes while no frame comes (paused content).
//
// Made, used and dropped on the main queue; the main run loop must run for
// the views to be followed. Dropping it stops its window.
class VideoOutput {
 public:
  static std::shared_ptr<VideoOutput> create(VideoOutputOptions options = {});
  ~VideoOutput();
  VideoOutput(const VideoOutput&) = delete;
  VideoOutput& operator=(const VideoOutput&) = delete;

  // The tree drawn over the picture from now on; null draws nothing.
  void drawViews(std::shared_ptr<View> root);

  // Writes the frame on screen, overlays included, as a PNG. False (and
  // nothing written) before the first frame or when the file cannot be
  // written.
  bool snapshot(const std::string& path) const;

  // Whether an X display can be opened ($DISPLAY set and answering).
  static bool displayAvailable();

  const VideoOutputOptions& options() const { return options_; }
  VideoOutputImpl& impl() const { return *impl_; }

 private:
  explicit VideoOutput(VideoOutputOptions options);

  VideoOutputOptions options_;
  std::unique_ptr<VideoOutputImpl> impl_;
};

}  // namespace telvora::gst
