#pragma once

#include <telvora/StreamConfig.hpp>

#include "scheduling/PlayedTime.hpp"
#include "scheduling/SchedulingBehaviour.hpp"

#include <optional>

namespace telvora {

// Places a mid-roll after every `midrollTime` seconds of content actually
// played, for live and on-demand streams alike (breaking-ads mode
// `interval`). It counts played time itself (see PlayedTime), so a seek
// moves no break.
//
// Every tick is answered with one event: `wait` while the break is 15 seconds
// or more away, `prepare` in the last 15 seconds, `start` once the count has
// reached the interval, repeated on every tick until adFinished() restarts
// the count from zero. Without a `midrollTime` it stays silent. The break
// itself takes `maxMidrollTime` (0 when absent), `midrollPods` and the
// mid-roll ad tag.
//
// ignoreEvents() suspends it for a pre-roll: ticks are then neither counted
// nor answered until adFinished(). Main queue only.
class IntervalBehaviour final : public SchedulingBehaviour {
 public:
  IntervalBehaviour(StreamConfig streamConfig, TimedEventHandler timedEventOccurred);

  void calculateTimings(const PlaybackProgress& playbackProgress) override;
  void adFinished() override;
  void ignoreEvents() override;

  // Seconds of content counted since creation or since the last break.
  double timer() const { return playedTime_.timer(); }
  // The position of the previous counted tick; absent before the first one.
  const std::optional<double>& oldPosition() const { return playedTime_.oldPosition(); }
  const StreamConfig& streamConfig() const { return streamConfig_; }

 private:
  PlayedTime playedTime_;
  const StreamConfig streamConfig_;
};

}  // namespace telvora
