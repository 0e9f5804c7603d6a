#pragma once

#include "scheduling/PlaybackProgress.hpp"

#include <optional>

namespace telvora {

// Counts content time that has actually been played, for the behaviours that
// must not take the playback position as a clock (interval and live slots):
// a seek must neither bring a break forward nor push it back, and a tick that
// comes late must lose nothing.
//
// Each tick adds how far the position moved, either way (on live content
// the position shrinks as the content plays), but never more than the clock
// time that passed since the last counted tick, times the playback rate: a
// seek counts no more than the time it took, paused content counts nothing,
// and a tick that comes 1.3 s after the last counts 1.3 s. A tick that does
// not say when it was taken is capped the old way instead: a forward step at
// 1 second, a backward step at the polling delay (at most 1 second).
//
// The first tick (and the first after restart()) counts nothing. A tick whose
// position is not a finite number counts nothing and is not remembered, so it
// cannot spoil the count; nor can a polling delay, clock time or rate that is
// negative or not a number.
class PlayedTime {
 public:
  void count(const PlaybackProgress& tick);
  // Goes on counting from `timer`, as if no tick had been seen.
  void restart(double timer);

  // Seconds counted.
  double timer() const { return timer_; }
  // The position of the last counted tick; absent before the first.
  const std::optional<double>& oldPosition() const { return oldPosition_; }

 private:
  double timer_ = 0;
  std::optional<double> oldPosition_;
  std::optional<double> oldClockTime_;
};

}  // namespace telvora
