/*
 * The front slot of the configured list is announced against counted play time. Slots that can
 * never run are dropped on the way and logged. `start` records the slot's time and sets
 * adStarted_. adFinished() then resumes the count from that time and removes the slot. When
 * removals empty the list, isSlotsEnabled_ is cleared, and from then on every tick gets the
 * far-off `wait`.
 */
#include "scheduling/LiveSlotsBehaviour.hpp"

#include <telvora/TelvoraLogs.hpp>

#include "scheduling/AdBreak.hpp"
#include "scheduling/BreakEvents.hpp"

#include <string>
#include <utility>

namespace telvora {

namespace {
constexpr double kSlotsUsedUp = 999999;

// Why `slot` can never have a break, or nothing when it can.
std::optional<std::string> whyNotRun(const SlotConfig& slot) {
  if (!slot.time) return "a slot without a time";
  const std::string name = "slot at " + std::to_string(*slot.time) + " s: ";
  if (!slot.maxDuration) return name + "no maxDuration";
  if (static_cast<double>(*slot.maxDuration) < kShortestBreakSeconds) {
    return name + "maxDuration " + std::to_string(*slot.maxDuration) + " s is below " +
           std::to_string(static_cast<std::int64_t>(kShortestBreakSeconds)) + " s";
  }
  return std::nullopt;
}
}  // namespace

LiveSlotsBehaviour::LiveSlotsBehaviour(StreamConfig streamConfig,
                                       TimedEventHandler timedEventOccurred)
    : SchedulingBehaviour(std::move(timedEventOccurred)), streamConfig_(std::move(streamConfig)) {}

void LiveSlotsBehaviour::calculateTimings(const PlaybackProgress& playbackProgress) {
  if (shouldIgnoreEvents()) return;
  if (!isSlotsEnabled_) {
    // This check comes before the slot list is checked, so a used-up list keeps answering every
    // tick.
    send(waitEvent(kSlotsUsedUp));
    return;
  }
  if (!streamConfig_.slots) return;

  // Counting runs before unrunnable slots are dropped, so a tick that drops slots still counts its
  // play time.
  playedTime_.count(playbackProgress);

  auto& slots = *streamConfig_.slots;
  // A slot whose break could never run would hold back every later one.
  while (!slots.empty()) {
    const std::optional<std::string> why = whyNotRun(slots.front());
    if (!why) break;
    TelvoraLogs::shared()->setPassedOver(*why);
    slots.erase(slots.begin());
    // Emptying the list this way disables slots, so this tick and every later one get the far-off
    // `wait`. A list that was empty from the start leaves slots enabled and ticks unanswered.
    if (slots.empty()) isSlotsEnabled_ = false;
  }
  if (slots.empty()) {
    if (!isSlotsEnabled_) send(waitEvent(kSlotsUsedUp));
    return;
  }
  const SlotConfig& slot = slots.front();
  const auto time = static_cast<double>(*slot.time);
  // Example: a slot at 300 with 290 counted gives d = 10, which sends `prepare` with 10. At 300 or
  // beyond, d is 0 or less and the slot starts.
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
    // adFinished() restarts the count from this time, so slot times stay on the content time line,
    // without the break.
    previousCuePointStart_ = time;
    send(event);
  }
}

void LiveSlotsBehaviour::adFinished() {
  setShouldIgnoreEvents(false);
  // Before any slot has started, this is 0, so a pre-roll restarts the count from zero.
  playedTime_.restart(previousCuePointStart_);
  auto& slots = streamConfig_.slots;
  // Only the front slot is dropped, and only once some slot break has started, so each call drops
  // at most one slot.
  if (adStarted_ && slots && !slots->empty()) slots->erase(slots->begin());
  if (slots && slots->empty()) isSlotsEnabled_ = false;
}

void LiveSlotsBehaviour::ignoreEvents() {
  setShouldIgnoreEvents(true);
}

}  // namespace telvora
