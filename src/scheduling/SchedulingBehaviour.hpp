#pragma once

#include "playlist/CuePoint.hpp"
#include "scheduling/PlaybackProgress.hpp"
#include "scheduling/TimedEvent.hpp"

#include <functional>
#include <utility>
#include <vector>

namespace telvora {

// Receives every event a behaviour produces; in practice the scheduler's own
// event handler.
using TimedEventHandler = std::function<void(const TimedEvent&)>;

// The exchangeable strategy that decides, tick by tick, where the next ad
// break stands. The session creates one from the stream configuration's
// breaking-ads mode and gives it to the scheduler, which holds it by
// shared_ptr and only ever drives it through this interface:
//
// - calculateTimings() once per playback tick. The behaviour answers through
//   the handler synchronously, before the call returns, and the scheduler
//   handles the event completely inside that call. The handler may call back
//   into the behaviour (adFinished(), for one), so a behaviour settles its
//   own state before it sends.
// - ignoreEvents() when a pre-roll begins.
// - adFinished() after every break has been shown (or given up), a pre-roll
//   included, so it also comes when the behaviour never sent a `start`.
// - breakStarted() when the scheduler takes up the `start` just sent and a
//   break begins for it (not for a `start` it passes by: one too short, or
//   one that comes while a break is under way).
// - cuePointsChanged() with the breaks the stream marks, whenever the
//   session has read a new list, and where the playlist ends on the
//   stream's timeline (ManifestParser::streamEnd()); only the cue-point
//   behaviour uses them.
//
// The base keeps what every behaviour has: the handler its events go to and
// the ignore flag (which only the behaviours that suspend themselves for a
// pre-roll read). Everything runs on the main queue; behaviours have no
// locks. A new behaviour replaces the old one; nothing carries over.
class SchedulingBehaviour {
 public:
  explicit SchedulingBehaviour(TimedEventHandler timedEventOccurred)
      : timedEventOccurred_(std::move(timedEventOccurred)) {}
  SchedulingBehaviour(const SchedulingBehaviour&) = delete;
  SchedulingBehaviour& operator=(const SchedulingBehaviour&) = delete;
  virtual ~SchedulingBehaviour() = default;

  const TimedEventHandler& timedEventOccurred() const { return timedEventOccurred_; }
  void setTimedEventOccurred(TimedEventHandler timedEventOccurred) {
    timedEventOccurred_ = std::move(timedEventOccurred);
  }
  bool shouldIgnoreEvents() const { return shouldIgnoreEvents_; }
  void setShouldIgnoreEvents(bool shouldIgnoreEvents) { shouldIgnoreEvents_ = shouldIgnoreEvents; }

  virtual void calculateTimings(const PlaybackProgress& playbackProgress) = 0;
  virtual void adFinished() = 0;
  virtual void ignoreEvents() = 0;
  virtual void breakStarted() {}
  virtual void cuePointsChanged(const std::vector<CuePoint>& /*cuePoints*/, double /*streamEnd*/) {}

 protected:
  // Hands `event` to the handler; without one the event is dropped.
  void send(const TimedEvent& event) const {
    if (timedEventOccurred_) timedEventOccurred_(event);
  }

 private:
  TimedEventHandler timedEventOccurred_;
  bool shouldIgnoreEvents_ = false;
};

}  // namespace telvora
