#pragma once

#include <telvora/StreamConfig.hpp>
#include <telvora/VideoType.hpp>

#include "playlist/CuePoint.hpp"
#include "scheduling/SchedulingBehaviour.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace telvora {

// Places the mid-rolls where the stream marks them (breaking-ads mode `cue`):
// the cue points that the manifest analysis finds in the latest media
// playlist, which the session hands over through cuePointsChanged().
//
// Cue points and positions share one axis. On live content that is the
// distance back from the end of the media playlist, so larger means earlier:
// a break runs from `timeStart` down to `timeEnd`, and lies ahead while the
// position is above `timeStart`. On on-demand content it is the playback
// position (the session turns the playlist's times around before it hands
// them over): a break runs from `timeStart` up to `timeEnd` and lies ahead
// while the position is below `timeStart`. A cue point of type `breakEnd`
// marks the end of a break at its `timeEnd`; every other type is a break.
//
// Per tick, once a list is known: on live content one `stopAd` for each end
// marker on the position's whole second (up to the deciding break), then exactly one of `start`
// (the position is inside a break; the duration is what is left of it), `prepare` (a break begins
// within 15 seconds) or `wait` (for the break nearest ahead, 100000 when none is). Breaks hold at
// most 1000 ads and use the mid-roll ad tag. Before the first list, ticks get no answer. A position
// or end-marker time that has no whole second (not finite, beyond 64 bits) matches no marker.
//
// Each marked break gets one break. On live content a break is known by its
// place on the stream's timeline (streamEnd - timeStart, to within a
// second), which stays put while the playlist moves on or stands still: the
// break the scheduler took up (breakStarted()) is played once adFinished()
// comes, and a played break is passed by afterwards, however long the
// playhead stands in it (a pause, a stalled player, a playlist that stops
// updating) or when it comes back to it in the DVR window. While its own
// break runs the range still sends `start`. On-demand content stays where
// it is during a break: adFinished() marks the break it last started as
// played, and a played break is not started again (also after a seek back
// into it). It is not suspended by a pre-roll. Main queue only.
class CuePointBehaviour final : public SchedulingBehaviour {
 public:
  // `videoType`: live reads the axis from the end; anything else, from the
  // start.
  CuePointBehaviour(StreamConfig streamConfig, TimedEventHandler timedEventOccurred,
                    std::optional<VideoType> videoType);

  void calculateTimings(const PlaybackProgress& playbackProgress) override;
  void adFinished() override;
  void ignoreEvents() override {}
  void breakStarted() override;
  // Takes the list for the next tick.
  void cuePointsChanged(const std::vector<CuePoint>& cuePoints, double streamEnd) override;

  const StreamConfig& streamConfig() const { return streamConfig_; }
  // The latest list; absent before the first.
  const std::optional<std::vector<CuePoint>>& cuePoints() const { return cuePoints_; }
  bool fromEnd() const { return fromEnd_; }

 private:
  // The event for `position`, and how many end markers before it in the list
  // lie on the position's second.
  std::optional<TimedEvent> fromEndEvent(double position, std::size_t& stopAds);
  // Live: the break's place on the stream's timeline, and whether it has
  // been played.
  double placeOf(const CuePoint& cuePoint) const { return streamEnd_ - cuePoint.timeStart; }
  bool played(double place) const;
  std::optional<TimedEvent> fromStartEvent(double position);
  TimedEvent breakEvent(TimedEvent::EventType type, double duration, double timeToNextAd) const;

  const StreamConfig streamConfig_;
  const bool fromEnd_;
  std::optional<std::vector<CuePoint>> cuePoints_;
  // Live: where the latest playlist ends on the stream's timeline; the place
  // of the break of the last `start` sent, of the break running, and of
  // the breaks played (the latest kPlayedKept).
  double streamEnd_ = 0;
  std::optional<double> startSent_;
  std::optional<double> running_;
  std::vector<double> playedPlaces_;
  // On demand: the start of the break last started, and the breaks played.
  std::optional<std::int64_t> startedBreak_;
  std::set<std::int64_t> playedBreaks_;
};

}  // namespace telvora
