#include "testkit/player/SimulatedPlayhead.hpp"

#include <algorithm>

namespace telvora {
namespace {

constexpr double kFarAway = 1e9;  // seconds, some thirty years

}  // namespace

double SimulatedPlayhead::time(ClockDuration now) const {
  if (!running_ || position_ >= limit_ || now <= since_) return position_;
  return std::min(position_ + toSeconds(now - since_), limit_);
}

void SimulatedPlayhead::setRunning(bool running, ClockDuration now) {
  moveTo(time(now), now);
  running_ = running;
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
  if (!running_ || target > limit_) return std::nullopt;
  if (target - from > kFarAway) return std::nullopt;  // beyond what a ClockDuration holds
  // One nanosecond beyond the rounded-up distance takes the playhead past
  // `target`, whatever the rounding of the seconds read back from the clock.
  const auto distance = std::chrono::duration<double>(target - from);
  return std::chrono::ceil<ClockDuration>(distance) + ClockDuration(1);
}

}  // namespace telvora
