// The playback tick of TelvoraSession: the content player's position,
// turned into the scheduler's playback progress.

#include <telvora/TelvoraLogs.hpp>
#include <telvora/TelvoraSession.hpp>
#include <telvora/platform/RunLoop.hpp>

#include "base/WholeSeconds.hpp"
#include "playlist/ManifestParser.hpp"
#include "scheduling/TelvoraScheduler.hpp"

#include <cmath>
#include <cstdint>
#include <utility>

namespace telvora {

void TelvoraSession::addObserver() {
  if (!player || !player->contentPlayer) return;
  const std::shared_ptr<ContentPlayer>& content = player->contentPlayer;
  timeObserver_ = content->addPeriodicTimeObserver(getInterval(observationType_), RunLoop::main(),
                                                   [weak = weak_from_this()](double) {
                                                     if (auto self = weak.lock()) self->tick();
                                                   });
  observedPlayer_ = content;
}

void TelvoraSession::removeObserver() {
  if (!timeObserver_) return;
  // From the player it was registered with, and only once.
  if (auto content = observedPlayer_.lock()) content->removeTimeObserver(*timeObserver_);
  timeObserver_.reset();
  observedPlayer_.reset();
}

void TelvoraSession::setObservationType(ObservationType type) {
  if (type == observationType_) return;
  observationType_ = type;
  if (!timeObserver_) return;  // not ticking (before start(), after stop())
  removeObserver();
  addObserver();
}

void TelvoraSession::tick() {
  if (!player || !player->contentPlayer) return;
  const std::shared_ptr<PlayerItem> item = player->contentPlayer->currentItem();
  if (!item) return;
  double end = 0;
  double offset = 0;
  const std::vector<TimeRange> ranges = item->seekableTimeRanges();
  if (!ranges.empty()) {
    const TimeRange& last = ranges.back();
    offset = totalManifestDuration_.value_or(0) - last.duration;
    end = last.start + last.duration;
  }
  const double current = item->currentTime();
  // An invalid player time says nothing about the position.
  if (!std::isfinite(current) || !std::isfinite(end) || !std::isfinite(offset)) return;

  const bool live = videoType_ == VideoType::live;
  double position = end - current;
  if (live) position += offset;
  if (position > oldTime_) manifestParser_->updateManifest();
  oldTime_ = position;

  const double pollingDelay = getIntervalSeconds(observationType_);
  // When the tick was taken and how fast the content played, so that played
  // time is counted as it passed; not for the first tick after start(), as
  // the time since the last one was spent stopped (the host may well have
  // loaded the content again meanwhile).
  const double clockTime = toSeconds(services_.clock->now());
  const double rate = player->contentPlayer->rate();
  const bool resumed = std::exchange(resumedTick_, false);
  TelvoraLogs::shared()->setPos(clampedWholeSeconds(live ? position : -current));
  if (scheduler_) {
    const double at = live ? position : current;
    scheduler_->setPlaybackProgress(resumed ? PlaybackProgress(at, pollingDelay)
                                            : PlaybackProgress(at, pollingDelay, clockTime, rate));
  }
}

}  // namespace telvora
