/*
 * Each counted tick is answered with one event measured against `midrollTime`: PlayedTime is
 * advanced, and the seconds left to the interval choose `start`, `prepare` or `wait`. adFinished()
 * zeroes the count and ends the suspension that ignoreEvents() sets, so ticks are counted again.
 */
#include "scheduling/IntervalSchedulerBehaivour.hpp"

#include "scheduling/BreakEvents.hpp"

#include <utility>

namespace telvora {

IntervalSchedulerBehaivour::IntervalSchedulerBehaivour(StreamConfig streamConfig,
                                                       TimedEventHandler timedEventOccured)
    : TelvoraSchedulerBehaivour(std::move(timedEventOccured)),
      streamConfig_(std::move(streamConfig)) {}

void IntervalSchedulerBehaivour::calculeteTimings(const PlaybackProgress& playbackProgress) {
  if (shouldIgnoreEvents()) return;
  if (!streamConfig_.midrollTime) return;
  const auto interval = static_cast<double>(*streamConfig_.midrollTime);

  playedTime_.count(playbackProgress);
  // Example: with an interval of 300 and 290 seconds counted, 10 remain, so the tick gets
  // `prepare` with 10.
  const double remaining = interval - playedTime_.timer();

  const auto breakEvent = [&](TimedEvent::EventType type, double timeToNextAdd) {
    return TimedEvent(type, static_cast<double>(streamConfig_.maxMidrollTime.value_or(0)),
                      streamConfig_.midrollPods, midrollAdTag(streamConfig_), timeToNextAdd);
  };
  // A NaN remainder also lands here, since every comparison with NaN is false.
  if (!(remaining > 0)) {
    send(breakEvent(TimedEvent::EventType::start, 0));
  } else if (remaining < 15) {
    send(breakEvent(TimedEvent::EventType::prepare, remaining));
  } else {
    send(waitEvent(remaining));
  }
}

// The count restarts from zero, whether the break was a mid-roll or a pre-roll.
void IntervalSchedulerBehaivour::adFinished() {
  playedTime_.restart(0);
  setShouldIgnoreEvents(false);
}

void IntervalSchedulerBehaivour::ignoreEvents() {
  setShouldIgnoreEvents(true);
}

}  // namespace telvora
