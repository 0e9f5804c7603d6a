#include "scheduling/CuePointBehaviour.hpp"

#include "base/WholeSeconds.hpp"
#include "scheduling/BreakEvents.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace telvora {

namespace {
constexpr double kNothingAhead = 100000;
constexpr double kPrepareWindow = 15;
// Live breaks played that are remembered; older ones have long left any
// playlist.
constexpr std::size_t kPlayedKept = 1000;
}  // namespace

CuePointBehaviour::CuePointBehaviour(StreamConfig streamConfig,
                                     TimedEventHandler timedEventOccurred,
                                     std::optional<VideoType> videoType)
    : SchedulingBehaviour(std::move(timedEventOccurred)),
      streamConfig_(std::move(streamConfig)),
      fromEnd_(videoType == VideoType::live) {}

void CuePointBehaviour::cuePointsChanged(const std::vector<CuePoint>& cuePoints, double streamEnd) {
  cuePoints_ = cuePoints;
  if (std::isfinite(streamEnd)) streamEnd_ = streamEnd;
}

void CuePointBehaviour::breakStarted() {
  if (fromEnd_) running_ = startSent_;
}

void CuePointBehaviour::adFinished() {
  if (startedBreak_) playedBreaks_.insert(*startedBreak_);
  startedBreak_.reset();
  if (running_) {
    if (playedPlaces_.size() == kPlayedKept) playedPlaces_.erase(playedPlaces_.begin());
    playedPlaces_.push_back(*running_);
    running_.reset();
  }
}

bool CuePointBehaviour::played(double place) const {
  if (running_ && std::fabs(*running_ - place) < 1) return false;  // its own break goes on
  return std::any_of(playedPlaces_.begin(), playedPlaces_.end(),
                     [place](double other) { return std::fabs(other - place) < 1; });
}

void CuePointBehaviour::calculateTimings(const PlaybackProgress& playbackProgress) {
  if (!cuePoints_) return;
  const double p = playbackProgress.position();
  // The whole list is read before anything is sent, so the handler never
  // runs in the middle of the walk.
  std::size_t stopAds = 0;
  const std::optional<TimedEvent> decided = fromEnd_ ? fromEndEvent(p, stopAds) : fromStartEvent(p);
  for (std::size_t i = 0; i < stopAds; ++i)
    send(TimedEvent(TimedEvent::EventType::stopAd));
  send(decided ? *decided : waitEvent(kNothingAhead));
}

TimedEvent CuePointBehaviour::breakEvent(TimedEvent::EventType type, double duration,
                                         double timeToNextAd) const {
  return cueBreakEvent(type, duration, streamConfig_, timeToNextAd);
}

std::optional<TimedEvent> CuePointBehaviour::fromEndEvent(double p, std::size_t& stopAds) {
  // The list runs nearest the playlist's end first; the first break not
  // played that holds the position, or begins within the window, decides
  // (end markers after it are not reached), and the last one ahead (the
  // nearest) gives the wait.
  const std::optional<std::int64_t> second = wholeSeconds(p);
  double next = kNothingAhead;
  for (const CuePoint& c : *cuePoints_) {
    if (c.type == CuePoint::CuePointType::breakEnd) {
      if (second && wholeSeconds(c.timeEnd) == second) ++stopAds;
      continue;
    }
    if (played(placeOf(c))) continue;
    const double ahead = p - c.timeStart;
    if (c.timeEnd <= p && p <= c.timeStart) {
      startSent_ = placeOf(c);
      return breakEvent(TimedEvent::EventType::start, p - c.timeEnd, ahead);
    }
    if (ahead >= 0 && ahead <= kPrepareWindow) {
      return breakEvent(TimedEvent::EventType::prepare, c.timeStart - c.timeEnd, ahead);
    }
    if (ahead > 0) next = ahead;
  }
  return waitEvent(next);
}

std::optional<TimedEvent> CuePointBehaviour::fromStartEvent(double p) {
  const CuePoint* nearest = nullptr;
  for (const CuePoint& c : *cuePoints_) {
    if (c.type == CuePoint::CuePointType::breakEnd) continue;
    const std::optional<std::int64_t> start = wholeSeconds(c.timeStart);
    if (!start || playedBreaks_.contains(*start)) continue;
    if (c.timeStart <= p && p <= c.timeEnd) {
      startedBreak_ = start;
      return breakEvent(TimedEvent::EventType::start, c.timeEnd - p, c.timeStart - p);
    }
    if (c.timeStart > p && (!nearest || c.timeStart < nearest->timeStart)) nearest = &c;
  }
  if (!nearest) return std::nullopt;
  const double ahead = nearest->timeStart - p;
  if (ahead <= kPrepareWindow) {
    return breakEvent(TimedEvent::EventType::prepare, nearest->timeEnd - nearest->timeStart, ahead);
  }
  return waitEvent(ahead);
}

}  // namespace telvora
