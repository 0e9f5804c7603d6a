/*
 * Provides three clocks that count ClockDuration from their own start. SteadyClock follows
 * steady_clock, ScaledClock multiplies the real elapsed time by a factor, and ManualClock moves
 * only through advance and set. realDelayUntil tells a waiter how much real time to sleep before
 * the clock reaches a target. ManualClock answers nullopt, since real time never moves it.
 */
#include <telvora/platform/Clock.hpp>

#include <cmath>
#include <limits>

namespace telvora {
namespace {

using Rep = ClockDuration::rep;

// A count of nanoseconds held in a double, clamped to what ClockDuration holds.
ClockDuration clampedNanoseconds(double ns) {
  constexpr double kMax = static_cast<double>(std::numeric_limits<Rep>::max());
  // Written as a negation so that zero, negative values and NaN all give zero.
  if (!(ns > 0)) return ClockDuration::zero();
  // The cast of the maximum to double rounds up, so values at or above it saturate instead of
  // overflowing the integer cast.
  if (ns >= kMax) return ClockDuration::max();
  return ClockDuration(static_cast<Rep>(ns));
}

ClockDuration elapsedSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<ClockDuration>(std::chrono::steady_clock::now() - start);
}

}  // namespace

SteadyClock::SteadyClock() : start_(std::chrono::steady_clock::now()) {}

ClockDuration SteadyClock::now() const {
  return elapsedSince(start_);
}

std::optional<std::chrono::nanoseconds> SteadyClock::realDelayUntil(ClockDuration target) const {
  const ClockDuration current = now();
  if (target <= current) return std::chrono::nanoseconds::zero();
  return target - current;
}

// A factor that is non-finite, zero or negative falls back to 1.0, so the clock always moves
// forward.
ScaledClock::ScaledClock(double factor)
    : factor_(std::isfinite(factor) && factor > 0 ? factor : 1.0),
      start_(std::chrono::steady_clock::now()) {}

ClockDuration ScaledClock::now() const {
  return clampedNanoseconds(static_cast<double>(elapsedSince(start_).count()) * factor_);
}

std::optional<std::chrono::nanoseconds> ScaledClock::realDelayUntil(ClockDuration target) const {
  const ClockDuration current = now();
  if (target <= current) return std::chrono::nanoseconds::zero();
  // Rounded up, so a sleep of this length never wakes just short of the target.
  const double ahead = static_cast<double>(target.count()) - static_cast<double>(current.count());
  // With factor 2 and a target 5 ns ahead, 5 / 2 = 2.5 rounds up to 3 ns of real sleep.
  return clampedNanoseconds(std::ceil(ahead / factor_));
}

ManualClock::ManualClock(ClockDuration start) : now_(start.count()) {}

ClockDuration ManualClock::now() const {
  return ClockDuration(now_.load());
}

std::optional<std::chrono::nanoseconds> ManualClock::realDelayUntil(ClockDuration) const {
  return std::nullopt;
}

void ManualClock::advance(ClockDuration by) {
  // A zero or negative step is ignored, so the clock never goes back.
  if (by <= ClockDuration::zero()) return;
  Rep current = now_.load();
  Rep next;
  do {
    // This is a saturating add inside a compare-exchange loop. On failure, current is reloaded and
    // the sum is worked out again from it.
    next = current > std::numeric_limits<Rep>::max() - by.count() ? std::numeric_limits<Rep>::max()
                                                                  : current + by.count();
  } while (!now_.compare_exchange_weak(current, next));
}

void ManualClock::set(ClockDuration to) {
  Rep current = now_.load();
  // set only moves forward. The loop ends once the stored value is already at or past `to`, which
  // includes a racing advance that went further.
  while (to.count() > current && !now_.compare_exchange_weak(current, to.count())) {
  }
}

}  // namespace telvora
