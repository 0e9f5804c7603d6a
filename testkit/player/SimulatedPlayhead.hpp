#pragma once

#include <telvora/platform/Clock.hpp>

#include <optional>

namespace telvora {

// The playhead of the simulated player, read exactly off a clock: while it
// runs it moves `speed` seconds of media per second of clock, up to its limit
// (the end of the buffered content), where it waits until the limit moves
// on. Every change takes the clock reading it happens at, so the position
// carries no rounding from a coarse tick.
//
// Plain data; the player uses it on the main queue. A clock reading before
// the last change (a clock replaced by one that started later) counts as no
// time passed.
class SimulatedPlayhead {
 public:
  double time(ClockDuration now) const;
  bool running() const { return speed_ > 0; }
  double limit() const { return limit_; }

  // 0 stands still; NaN and negative speeds count as 0.
  void setSpeed(double speed, ClockDuration now);
  void setLimit(double limit, ClockDuration now);
  void moveTo(double time, ClockDuration now);

  // The clock time from `now` until the playhead passes `target` (or stands
  // on it, when `target` is the limit); zero when it is already past, nothing
  // when it will not get there as things stand (stopped, `target` beyond the
  // limit, or decades away).
  std::optional<ClockDuration> timeUntil(double target, ClockDuration now) const;

 private:
  double position_ = 0;  // at since_
  ClockDuration since_{};
  double limit_ = 0;
  double speed_ = 0;
};

}  // namespace telvora
