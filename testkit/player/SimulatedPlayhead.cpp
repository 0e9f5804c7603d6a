#include "testkit/player/SimulatedPlayhead.hpp"

#include <algorithm>

namespace telvora {
namespace {

constexpr double kFarAway = 1e9;  // seconds, some thirty years

}  // namespace

double SimulatedPlayhead::time(ClockDuration now) const {
  if (!running() || position_ >= limit_ || now <= since_) return position_;
  return std::min(position_ + speed_ * toSeconds(now - since_), limit_);
}

void SimulatedPlayhead::setSpeed(double speed, ClockDuration now) {
  moveTo(time(now), now);
  speed_ = speed > 0 ? speed : 0;
}

void SimulatedPlayhead::setLimit(double limit, ClockDuration now) {
  moveTo(time(now), now);
  limit_ = limit;
}

void SimulatedPlayhead::moveTo(double time, ClockDuration now) {
  position_ = time;
  since_ = now;
}

std::optional<ClockDuration> SimulatedPlayhead::timeUntil(double target, ClockDuration now) const {
  const double from = time(now);
  if (target < from) return ClockDuration::zero();
  if (!running() || target > limit_) return std::nullopt;
  const double seconds = (target - from) / speed_;
  if (seconds > kFarAway) return std::nullopt;  // beyond what a ClockDuration holds
  // One nanosecond beyond the rounded-up distance takes the playhead past
  // `target`, whatever the rounding of the seconds read back from the clock.
  const auto distance = std::chrono::duration<double>(seconds);
  return std::chrono::ceil<ClockDuration>(distance) + ClockDuration(1);
}

}  // namespace telvora
