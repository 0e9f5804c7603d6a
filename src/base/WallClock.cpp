/*
 * Pairs one system-time reading with one clock reading, both taken at construction; afterwards
 * only the clock's elapsed time is added to the system reading.
 */
#include "base/WallClock.hpp"

#include <chrono>

namespace telvora {

// A null clock falls back to SteadyClock, and startClockTime_ reads clock_ rather than the
// moved-from parameter; this works because clock_ is declared first.
WallClock::WallClock(std::shared_ptr<Clock> clock)
    : clock_(clock ? std::move(clock) : std::make_shared<SteadyClock>()),
      startUnixTime_(
          std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
              .count()),
      startClockTime_(clock_->now()) {}

double WallClock::unixTime() const {
  return startUnixTime_ + toSeconds(clock_->now() - startClockTime_);
}

}  // namespace telvora
