#pragma once

#include <telvora/gst/VideoOutput.hpp>
#include <telvora/platform/RunLoop.hpp>
#include <telvora/platform/ThreadAnnotations.hpp>

#include "GstSupport.hpp"
#include "OverlaySnapshot.hpp"

#include <gst/video/video-overlay-composition.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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
// behind one mutex, mutex_ (the fields say which, and clang checks it); a
// function whose name ends in Locked needs it held. The overlay arrives
// from the main queue as an immutable snapshot; a change of overlay or of
// input draws the last frame again, so a paused picture shows the views of
// now.
//
// Threads: the inputs are added, shown, hidden and removed, and the views
// followed, on the main queue (checked); snapshot(), shown(),
// framesShown(), setFrameListener() and makeAudioSink() may be called from
// any thread; frames come in on the streaming threads.
class VideoOutputImpl {
 public:
  using InputId = std::uint64_t;
  // What an appsink's callbacks reach the output through. The sink can
  // outlive the output (a host's playbin holds it): the output cuts the link
  // when it goes, under the link's own lock.
  struct Link {
    Mutex mutex;
    VideoOutputImpl* output TELVORA_GUARDED_BY(mutex) = nullptr;
  };

  // Told on the streaming thread after each frame put on screen, with the
  // input it came from and whether it is that input's first since it was
  // shown (tests and benchmarks time pictures with it). Keep it short.
  using FrameListener = std::function<void(InputId input, bool first)>;

  explicit VideoOutputImpl(const VideoOutputOptions& options);
  ~VideoOutputImpl();

  // Main queue. A new input, and the sink a playbin draws into for it (a
  // floating reference, for g_object_set of "video-sink").
  InputId addInput(GstElement** sink) TELVORA_EXCLUDES(mutex_);
  // Main queue. Forgets the input's frames; it is no longer shown.
  void removeInput(InputId input) TELVORA_EXCLUDES(mutex_);
  // Main queue. Puts `input` on screen: its last frame at once when it has
  // one.
  void show(InputId input) TELVORA_EXCLUDES(mutex_);
  // Main queue. The input shown when no other is (the content's).
  void setMainInput(InputId input) TELVORA_EXCLUDES(mutex_);
  // Main queue. Takes `input` off screen, for the main input, if it is on.
  void hide(InputId input) TELVORA_EXCLUDES(mutex_);
  InputId shown() const TELVORA_EXCLUDES(mutex_);

  // What a playbin plays its sound into: the default audio device when the
  // options ask for sound, else a sink that drops it on time.
  GstElement* makeAudioSink() const;

  // Main queue. Follows the views under `root` from now on.
  void drawViews(std::shared_ptr<View> root) TELVORA_EXCLUDES(mutex_);
  void setOverlay(std::shared_ptr<const OverlaySnapshot> overlay) TELVORA_EXCLUDES(mutex_);

  bool snapshot(const std::string& path) const TELVORA_EXCLUDES(mutex_);
  void setFrameListener(FrameListener listener) TELVORA_EXCLUDES(mutex_);

  // Frames put on screen since the output was made.
  std::uint64_t framesShown() const { return framesShown_.load(); }

 private:
  // Streaming threads.
  static GstFlowReturn onSample(GstElement* sink, gpointer input);
  static GstFlowReturn onPreroll(GstElement* sink, gpointer input);
  static GstFlowReturn deliver(GstSample* sample, gpointer input);
  void frameArrived(InputId input, GstSample* sample) TELVORA_EXCLUDES(mutex_);
  // Draws the overlay over `sample` and makes it the frame on screen.
  void presentLocked(GstSample* sample) TELVORA_REQUIRES(mutex_);
  GstVideoOverlayComposition* compositionLocked(int width, int height) TELVORA_REQUIRES(mutex_);
  // Main queue.
  void followViews() TELVORA_EXCLUDES(mutex_);

  // Set when made, read on any thread.
  const VideoOutputOptions options_;
  const std::shared_ptr<Link> link_ = std::make_shared<Link>();
  // The window's pipeline: the frames on screen pushed into it (appsrc is
  // thread-safe).
  GstElement* display_ = nullptr;
  GstElement* displaySource_ = nullptr;

  // The main queue and the streaming threads.
  mutable Mutex mutex_;
  InputId nextInput_ TELVORA_GUARDED_BY(mutex_) = 1;
  std::map<InputId, SampleRef> lastFrames_ TELVORA_GUARDED_BY(mutex_);
  InputId shown_ TELVORA_GUARDED_BY(mutex_) = 0;
  InputId main_ TELVORA_GUARDED_BY(mutex_) = 0;
  // The shown input has not delivered a frame yet.
  bool firstPending_ TELVORA_GUARDED_BY(mutex_) = false;
  SampleRef onScreen_ TELVORA_GUARDED_BY(mutex_);
  std::shared_ptr<const OverlaySnapshot> overlay_ TELVORA_GUARDED_BY(mutex_);
  // overlay_ drawn for one frame size.
  GstVideoOverlayComposition* composition_ TELVORA_GUARDED_BY(mutex_) = nullptr;
  int compositionWidth_ TELVORA_GUARDED_BY(mutex_) = 0;
  int compositionHeight_ TELVORA_GUARDED_BY(mutex_) = 0;
  FrameListener frameListener_ TELVORA_GUARDED_BY(mutex_);
  std::atomic<std::uint64_t> framesShown_{0};

  // Main queue.
  std::shared_ptr<View> root_;
  Timer viewTimer_;
};

}  // namespace telvora::gst
