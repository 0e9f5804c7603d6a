/*
 * Each counted tick is answered with one event measured against `midrollTime`: PlayedTime is
 * advanced, and the seconds left to the interval choose `start`, `prepare` or `wait`. adFinished()
 * zeroes the count and lifts the suspension that ignoreEvents() sets.
 */
#include "scheduling/IntervalBehaviour.hpp"

#include "scheduling/BreakEvents.hpp"

#include <utility>

namespace telvora {

IntervalBehaviour::IntervalBehaviour(StreamConfig streamConfig,
                                     TimedEventHandler timedEventOccurred)
    : SchedulingBehaviour(std::move(timedEventOccurred)), streamConfig_(std::move(streamConfig)) {}

void IntervalBehaviour::calculateTimings(const PlaybackProgress& playbackProgress) {
  if (shouldIgnoreEvents()) return;
  if (!streamConfig_.midrollTime) return;
  const auto interval = static_cast<double>(*streamConfig_.midrollTime);

  playedTime_.count(playbackProgress);
  // Example: with an interval of 600 and 590 seconds counted, 10 remain, so the tick gets
  // `prepare` with 10; at 600 or more it gets `start`.
  const double remaining = interval - playedTime_.timer();

  const auto breakEvent = [&](TimedEvent::EventType type, double timeToNextAd) {
    return TimedEvent(type, static_cast<double>(streamConfig_.maxMidrollTime.value_or(0)),
                      streamConfig_.midrollPods, midrollAdTag(streamConfig_), timeToNextAd);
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

void IntervalBehaviour::adFinished() {
  playedTime_.restart(0);
  setShouldIgnoreEvents(false);
}

void IntervalBehaviour::ignoreEvents() {
  setShouldIgnoreEvents(true);
}

}  // namespace telvora
