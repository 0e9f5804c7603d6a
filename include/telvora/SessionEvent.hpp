#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace telvora {

// Something that happened in a session, for a host's diagnostics or
// analytics. Only the fields of its kind are set.
struct SessionEvent {
  enum class Kind {
    timedEvent,    // the behaviour's event for a playback tick
    breakStarted,  // the first ad of a break is requested
    breakEnded,    // the break has been shown (or given up)
    adStarted,     // an ad starts playing
    adCompleted,   // an ad played to its end
    adSkipped,     // the viewer skipped an ad
    adClosed,      // the viewer closed an ad
    viewShown,     // an overlay view went on screen
    viewRemoved,   // an overlay view left the screen
  };
  explicit SessionEvent(Kind kind) : kind(kind) {}

  Kind kind;

  // timedEvent: "prepare", "start", "wait" or "stopAd", and its fields.
  std::string eventType;
  std::optional<double> duration;
  std::optional<std::int64_t> maxPods;
  std::optional<std::string> vastURL;
  std::optional<double> timeToNextAd;

  // breakStarted.
  bool preroll = false;
  double targetDuration = 0;

  // adStarted: the ad's total media time in seconds.
  double adDuration = 0;

  // viewShown, viewRemoved: "cover", "notice", "skip" or "close".
  std::string view;
};

using SessionEventHandler = std::function<void(const SessionEvent&)>;

}  // namespace telvora
