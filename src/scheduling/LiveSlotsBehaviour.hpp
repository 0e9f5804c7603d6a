#pragma once

#include <telvora/StreamConfig.hpp>

#include "scheduling/PlayedTime.hpp"
#include "scheduling/SchedulingBehaviour.hpp"

#include <optional>

namespace telvora {

// Places the mid-rolls of a live stream at the slots of the stream
// configuration (breaking-ads mode `slots`, live). Slot times are seconds on
// a counted time line: played content time, counted like the interval
// behaviour does (see PlayedTime), without the breaks themselves.
//
// Only the first remaining slot is ever announced: `wait` while it is 15
// seconds or more away, `prepare` in the last 15 seconds, `start` once the
// count reaches it, repeated until adFinished(). adFinished() then drops that
// slot and resumes the count from its time. A slot whose break could never
// run (no time, no `maxDuration`, or one shorter than kShortestBreakSeconds)
// is dropped unannounced when it comes first, with the reason in the debug
// record (passedOver), so the slots after it still run. Once the list is
// used up every tick gets a `wait` 999999 seconds away. Without a slot list,
// or with one empty from the start, ticks get no answer.
//
// ignoreEvents() suspends it for a pre-roll; adFinished() resumes it. A
// pre-roll's adFinished() before any slot has started restarts the count at
// 0 and drops nothing; after the first slot break, every adFinished() drops
// one slot, so the scheduler must call it once per break shown.
// Main queue only.
class LiveSlotsBehaviour final : public SchedulingBehaviour {
 public:
  LiveSlotsBehaviour(StreamConfig streamConfig, TimedEventHandler timedEventOccurred);

  void calculateTimings(const PlaybackProgress& playbackProgress) override;
  void adFinished() override;
  void ignoreEvents() override;

  // The behaviour's own copy; its slot list shrinks from the front.
  const StreamConfig& streamConfig() const { return streamConfig_; }
  const std::optional<double>& oldPosition() const { return playedTime_.oldPosition(); }
  // The time of the slot whose break was started last.
  double previousCuePointStart() const { return previousCuePointStart_; }
  // Played content time on the slot time line.
  double timer() const { return playedTime_.timer(); }
  // Set by the first `start`; never cleared.
  bool adStarted() const { return adStarted_; }
  // Cleared once the slot list has been used up.
  bool isSlotsEnabled() const { return isSlotsEnabled_; }

 private:
  StreamConfig streamConfig_;
  PlayedTime playedTime_;
  double previousCuePointStart_ = 0;
  bool adStarted_ = false;
  bool isSlotsEnabled_ = true;
};

}  // namespace telvora
