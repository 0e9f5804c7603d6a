#include "scheduling/LiveSlotsBehaviour.hpp"

#include "scheduling/BreakEvents.hpp"

#include <utility>

namespace telvora {

namespace {
constexpr double kSlotsUsedUp = 999999;
}

LiveSlotsBehaviour::LiveSlotsBehaviour(StreamConfig streamConfig,
                                       TimedEventHandler timedEventOccurred)
    : SchedulingBehaviour(std::move(timedEventOccurred)), streamConfig_(std::move(streamConfig)) {}

void LiveSlotsBehaviour::calculateTimings(const PlaybackProgress& playbackProgress) {
  if (shouldIgnoreEvents()) return;
  if (!isSlotsEnabled_) {
    send(waitEvent(kSlotsUsedUp));
    return;
  }
  if (!streamConfig_.slots) return;

  playedTime_.count(playbackProgress);

  if (streamConfig_.slots->empty()) return;
  const SlotConfig& slot = streamConfig_.slots->front();
  if (!slot.time) return;
  const auto time = static_cast<double>(*slot.time);
  const double d = time - playedTime_.timer();

  if (d >= 15) {
    send(waitEvent(d));
  } else if (d > 0) {
    send(slotBreakEvent(TimedEvent::EventType::prepare, slot, streamConfig_, d));
  } else {
    TimedEvent event = slotBreakEvent(TimedEvent::EventType::start, slot, streamConfig_, 0);
    // Before sending: the handler may report the break shown at once, and
    // adFinished() must then drop this slot.
    adStarted_ = true;
    previousCuePointStart_ = time;
    send(event);
  }
}

void LiveSlotsBehaviour::adFinished() {
  setShouldIgnoreEvents(false);
  playedTime_.restart(previousCuePointStart_);
  auto& slots = streamConfig_.slots;
  if (adStarted_ && slots && !slots->empty()) slots->erase(slots->begin());
  if (slots && slots->empty()) isSlotsEnabled_ = false;
}

void LiveSlotsBehaviour::ignoreEvents() {
  setShouldIgnoreEvents(true);
}

}  // namespace telvora
