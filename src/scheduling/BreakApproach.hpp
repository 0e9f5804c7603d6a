#pragma once

#include <telvora/ObservationType.hpp>
#include <telvora/PreAdNotification.hpp>

#include "scheduling/TimedEvent.hpp"

#include <optional>

namespace telvora {

// What an event says about the coming break, for the viewer and for the
// playback tick: whether the pre-ad notice should be on screen, and how fast
// playback should be polled.
struct BreakApproach {
  // The notice is shown while the break is at most `timerCount` seconds (5
  // when absent) and more than 0 seconds away, unless `showTimer` is false.
  // An event without a time to the break asks for no notice.
  bool noticeWanted = false;
  // Fast within the larger of 5 and `timerCount` + 1 seconds of the break,
  // or for a break shorter than 5 seconds; slow otherwise. Absent (leave the
  // polling as it is) for an event without a time to the break.
  std::optional<ObservationType> polling;

  // `settings`: the stream configuration's notice settings, absent fields
  // taking their defaults.
  static BreakApproach of(const TimedEvent& event, const PreAdNotification& settings);
};

}  // namespace telvora
