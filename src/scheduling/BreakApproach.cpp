/*
 * Reads an event's time to the next break against the pre-ad notice settings, and from it decides
 * whether the notice shows and how fast playback is polled.
 */
#include "scheduling/BreakApproach.hpp"

#include <algorithm>

namespace telvora {
namespace {

constexpr std::int64_t kDefaultTimerCount = 5;
constexpr double kFastPollingFloor = 5.0;

}  // namespace

BreakApproach BreakApproach::of(const TimedEvent& event, const PreAdNotification& settings) {
  BreakApproach approach;
  const std::optional<double>& t = event.timeToNextAd();
  // No time to the break: no notice, and the polling is left absent.
  if (!t) return approach;
  const auto timerCount = static_cast<double>(settings.timerCount.value_or(kDefaultTimerCount));
  approach.noticeWanted = settings.showTimer.value_or(true) && *t <= timerCount && *t > 0;

  // With timerCount 5, this is max(5, 6) = 6, so polling turns fast 6 s before the break; with
  // timerCount 2 it is 5.
  const double threshold = std::max(kFastPollingFloor, timerCount + 1.0);
  const double duration = event.duration().value_or(0);
  // A break under 5 s long polls fast at any distance; an absent or zero duration never does.
  const bool fast = (*t <= threshold && *t > 0) || (duration > 0 && duration < kFastPollingFloor);
  approach.polling = fast ? ObservationType::fast : ObservationType::slow;
  return approach;
}

}  // namespace telvora
