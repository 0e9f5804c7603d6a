#pragma once

#include <telvora/platform/Clock.hpp>

#include <memory>

namespace telvora {

// The time of day read off a run loop's clock: the system's time when it is
// made, moved on by the clock since, so time stamps keep step with a manual
// or scaled clock as every timer does. Safe on any thread.
class WallClock {
 public:
  explicit WallClock(std::shared_ptr<Clock> clock);

  // Seconds since 1970-01-01T00:00:00Z.
  double unixTime() const;

 private:
  std::shared_ptr<Clock> clock_;
  double startUnixTime_;
  ClockDuration startClockTime_;
};

}  // namespace telvora
