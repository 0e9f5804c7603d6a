#pragma once

#include <telvora/gst/VideoOutput.hpp>
#include <telvora/platform/RunLoop.hpp>

#include "GstSupport.hpp"
#include "OverlaySnapshot.hpp"

#include <gst/video/video-overlay-composition.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace telvora::gst {

// The works of a VideoOutput. Pictures come in through inputs: each is a
// video sink (an appsink) that a playbin draws into, and the output keeps
// the last frame each input delivered. One input is on screen at a time;
// its frames, with the overlay drawn over them, become the frame on
// screen, which goes to the window (when there is one) and to snapshot().
//
// Frames arrive on the playbins' streaming threads, at the moment they are
// due (the sinks wait on the clock), so the overlay drawn over a frame is
// the one that holds when it is shown. Everything the threads share sits
// behind one mutex. The overlay arrives from the main queue as an immutable
// snapshot; a change of overlay or of input draws the last frame again, so
// a paused picture shows the views of now.
class VideoOutputImpl {
 public:
  using InputId = std::uint64_t;
  // What an appsink's callbacks reach the output through. The sink can
  // outlive the output (a host's playbin holds it): the output cuts the link
  // when it goes, under the link's own lock.
  struct Link {
    std::mutex mutex;
    VideoOutputImpl* output = nullptr;
  };

  // Told on the streaming thread after each frame put on screen, with the
  // input it came from and whether it is that input's first since it was
  // shown (tests and benchmarks time pictures with it). Keep it short.
  using FrameListener = std::function<void(InputId input, bool first)>;

  explicit VideoOutputImpl(const VideoOutputOptions& options);
  ~VideoOutputImpl();

  // A new input, and the sink a playbin draws into for it (a floating
  // reference, for g_object_set of "video-sink").
  InputId addInput(GstElement** sink);
  // Forgets the input's frames; it is no longer shown.
  void removeInput(InputId input);
  // Puts `input` on screen: its last frame at once when it has one.
  void show(InputId input);
  // The input shown when no other is (the content's).
  void setMainInput(InputId input);
  // Takes `input` off screen, for the main input, if it is on.
  void hide(InputId input);
  InputId shown() const;

  // What a playbin plays its sound into: the default audio device when the
  // options ask for sound, else a sink that drops it on time.
  GstElement* makeAudioSink() const;

  // Main queue. Follows the views under `root` from now on.
  void drawViews(std::shared_ptr<View> root);
  void setOverlay(std::shared_ptr<const OverlaySnapshot> overlay);

  bool snapshot(const std::string& path) const;
  void setFrameListener(FrameListener listener);

  // Frames put on screen since the output was made.
  std::uint64_t framesShown() const { return framesShown_.load(); }

 private:
  static GstFlowReturn onSample(GstElement* sink, gpointer input);
  static GstFlowReturn onPreroll(GstElement* sink, gpointer input);
  static GstFlowReturn deliver(GstSample* sample, gpointer input);
  void frameArrived(InputId input, GstSample* sample);
  // With mutex_ held: draws the overlay over `sample` and makes it the frame
  // on screen.
  void presentLocked(GstSample* sample);
  GstVideoOverlayComposition* compositionLocked(int width, int height);
  void followViews();

  VideoOutputOptions options_;
  std::shared_ptr<Link> link_ = std::make_shared<Link>();
  mutable std::mutex mutex_;
  InputId nextInput_ = 1;
  std::map<InputId, SampleRef> lastFrames_;
  InputId shown_ = 0;
  InputId main_ = 0;
  bool firstPending_ = false;  // the shown input has not delivered a frame yet
  SampleRef onScreen_;
  std::shared_ptr<const OverlaySnapshot> overlay_;
  GstVideoOverlayComposition* composition_ = nullptr;  // overlay_ drawn for one frame size
  int compositionWidth_ = 0;
  int compositionHeight_ = 0;
  FrameListener frameListener_;
  std::atomic<std::uint64_t> framesShown_{0};

  // The window's pipeline: the frames on screen pushed into it.
  GstElement* display_ = nullptr;
  GstElement* displaySource_ = nullptr;

  // Main queue.
  std::shared_ptr<View> root_;
  Timer viewTimer_;
};

}  // namespace telvora::gst
