#pragma once

#include "testkit/HostPlayer.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace telvora::tool {

// How `telvora play --player gst` shows the session.
struct RealPlaybackOptions {
  bool window = false;                      // a window on the X display
  std::optional<std::string> snapshotsDir;  // PNGs of the screen at the session's moments
};

// Real playback for the tool: GStreamer decodes the content and the ads and
// the overlay views are drawn over them, into a window or headless, with
// snapshots of the screen taken as the session goes.
class RealPlayback {
 public:
  // Whether GStreamer and the plugins real playback needs are here; the
  // reason in `why` when not.
  static bool available(std::string* why);

  // Null, with the reason in `error`, when the window or the snapshot
  // directory cannot be had.
  static std::unique_ptr<RealPlayback> make(const RealPlaybackOptions& options, std::string& error);
  ~RealPlayback();

  testkit::PlaybackFactory factory() const;

  // Takes the snapshots an event asks for: at each viewShown (once the view
  // is on the screen), and a second after each adStarted and breakEnded,
  // named <seconds>-<event>[-<view>].png. Main queue.
  void onEvent(const nlohmann::ordered_json& event);
  // The snapshots written so far, in order.
  const std::vector<std::string>& snapshots() const { return written_; }

 private:
  struct Impl;
  explicit RealPlayback(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  std::vector<std::string> written_;
};

}  // namespace telvora::tool
