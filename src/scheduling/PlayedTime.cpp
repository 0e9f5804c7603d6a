/*
 * Turns playback ticks into a played-time total: each tick adds how far the position moved, capped
 * by the clock time elapsed times the rate, or by at most 1 s when either tick lacks a clock time.
 */
#include "scheduling/PlayedTime.hpp"

#include <algorithm>
#include <cmath>

namespace telvora {

void PlayedTime::count(const PlaybackProgress& tick) {
  const double position = tick.position();
  if (!std::isfinite(position)) return;
  const std::optional<double> clockTime = tick.clockTime();
  const bool timed = clockTime && std::isfinite(*clockTime);

  double step = 0;
  if (oldPosition_) {
    if (timed && oldClockTime_) {
      const double rate = std::isfinite(tick.rate()) ? std::max(tick.rate(), 0.0) : 0.0;
      const double passed = std::max(*clockTime - *oldClockTime_, 0.0) * rate;
      // Example: a seek from 10 to 70 whose tick comes 1.3 s after the last one, at rate 1, adds
      // 1.3, not 60.
      step = std::min(std::abs(position - *oldPosition_), passed);
    } else if (*oldPosition_ > position) {
      step = std::min(tick.pollingDelay(), 1.0);
    } else {
      step = std::min(position - *oldPosition_, 1.0);
    }
  }
  if (step > 0) timer_ += step;  // false for NaN too
  oldPosition_ = position;
  oldClockTime_ = timed ? clockTime : std::nullopt;
}

void PlayedTime::restart(double timer) {
  timer_ = timer;
  oldPosition_.reset();
  oldClockTime_.reset();
}

}  // namespace telvora
