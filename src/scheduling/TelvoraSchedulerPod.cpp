// The scheduler's running of a break's pod: which ad plays next, how each ad
// counts against the break, when the pod is over, and what the pool's
// supply means for a break that waits for ads.

#include "scheduling/TelvoraScheduler.hpp"

#include <telvora/platform/MainQueue.hpp>

#include "ads/AdPodPlayer.hpp"
#include "views/ViewsManager.hpp"

namespace telvora {
namespace {

// Added to the time left once per ad, so rounding never makes an ad that
// just fits end the break early.
constexpr double kPerAdAllowance = 0.01;

}  // namespace

void TelvoraScheduler::podPlayerDidSet() {
  if (!podPlayer_) return;
  const std::weak_ptr<TelvoraScheduler> weak = weak_from_this();
  AdPodPlayer::Reports reports;
  reports.adEnded = [weak](const AdEnding& ending) {
    if (auto self = weak.lock()) self->adEnded(ending);
  };
  reports.told = [weak](const SessionEvent& event) {
    if (auto self = weak.lock()) self->tellAd(event);
  };
  reports.contentPauseRequested = [weak] {
    auto self = weak.lock();
    // Content the break keeps paused already needs no second pause.
    if (self && !self->hold_.keepingPaused())
      self->hold_.pause(self->contentPlayer(), self->videoType_);
  };
  reports.closeTapped = [weak] {
    auto self = weak.lock();
    if (!self) return;
    // A copy: the host may stop the session from inside.
    if (const auto close = self->closeCompletion_) close();
  };
  podPlayer_->connect(viewsManager_, std::move(reports));
  if (break_.phase == BreakPhase::idle) return;
  // A break is pending: the new player takes it over.
  if (isPrerollActive()) {
    holdContentForPreroll();
    addCoverView();
  }
  prepareADS();
}

void TelvoraScheduler::tellAd(const SessionEvent& event) {
  if (event.kind == SessionEvent::Kind::adStarted) spacing_.adStarted();
  if (eventHandler_) eventHandler_(event);
}

// ---- The pod ----

void TelvoraScheduler::startPod() {
  break_.skipped = false;
  break_.lastAd = false;
  hold_.mute(contentPlayer(), videoType_);
  playNextAd();
}

void TelvoraScheduler::playNextAd() {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  if (break_.source == AdBreak::Source::interstitial) return playNextAsset();
  if (!break_.onScreen() || !podPlayer_) return;
  if (break_.lastAd || pastDeadline()) return endPod(true);
  trimPool();
  pool_.sortLongestFirst();
  pool_.findBest(break_.secondsLeft);
  const auto threshold = static_cast<double>(remainingThreshold());
  const TelvoraVastList& pool = pool_.telvoraVast();
  const bool byClock = break_.fill == AdBreak::Fill::byClock;
  // A negative ad limit (a configuration of -1) allows no ad, like 0.
  const bool noAdsLeft = break_.adsLeft <= 0;

  if (pool.empty()) {
    if ((byClock && break_.secondsLeft < threshold) || break_.secondsLeft < kShortestBreakSeconds ||
        noAdsLeft) {
      endPod(true);
      return;
    }
    // Ran dry in the middle: the break waits for more.
    if (break_.phase == BreakPhase::showing) moveTo(BreakPhase::ranDry);
    prepareADS();
    return;
  }
  if (noAdsLeft) return endPod(true);  // the break's ad count holds in every mode
  if (byClock) {
    if (break_.secondsLeft < kShortestBreakSeconds) return endPod(true);
  } else if (static_cast<double>(pool.front()->duration()) >= break_.secondsLeft) {
    // Only an ad strictly shorter than the time left is played.
    return endPod(true);
  }

  AdPlay play;
  play.ad = pool.front();
  play.adConfig = break_.adConfig;
  play.closeButton = static_cast<bool>(closeCompletion_);
  play.mustEndBy = break_.deadline;
  if (!byClock) play.passOverFrom = break_.secondsLeft;
  // On demand the content is held from the first ad's request, not from
  // when its media is ready, and stays held whatever the host or the ad
  // media do until the break ends (a pre-roll holds it already).
  if (videoType_ == VideoType::vod && !break_.preroll() && !hold_.keepingPaused()) {
    hold_.keepPaused(contentPlayer(), [weak = weak_from_this()] {
      auto self = weak.lock();
      return self && self->break_.onScreen();
    });
  }
  podPlayer_->play(std::move(play));
}

void TelvoraScheduler::adEnded(const AdEnding& ending) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  if (break_.source == AdBreak::Source::interstitial) return assetEnded(ending);
  if (ending.how == AdEnding::How::wouldOverrun) {
    // It stays in the pool for the next break; this one is over.
    stopPod();
    return;
  }
  // Counted as shown, whether it played, was skipped, failed or was passed
  // over.
  --break_.adsLeft;
  const TelvoraVastList& pool = pool_.telvoraVast();
  if (break_.fill == AdBreak::Fill::byClock) {
    break_.secondsLeft -= ending.taken;
  } else if (!pool.empty()) {
    const double seconds = ending.seconds.value_or(static_cast<double>(pool.front()->duration()));
    break_.secondsLeft = break_.secondsLeft - seconds + kPerAdAllowance;
  }
  pool_.removeFirst();
  playNextAd();
  if (ending.how == AdEnding::How::skipped) {
    checkSupply();
    break_.skipped = true;
  }
}

void TelvoraScheduler::resumePod() {
  moveTo(BreakPhase::showing);
  playNextAd();
}

void TelvoraScheduler::finishAfterCurrentAd() {
  if (!adsInProgress()) return;
  if (!podPlayer_ || !podPlayer_->adPlaying()) {
    stopPod();
    return;
  }
  break_.lastAd = true;
}

void TelvoraScheduler::stopPod(bool followUp) {
  // The ad that played is done with; one that never started stays for the
  // next break (an interstitial's assets are not the pool's).
  const bool played = podPlayer_ && podPlayer_->adPlaying();
  if (podPlayer_) podPlayer_->stop();
  if (played && break_.source != AdBreak::Source::interstitial) pool_.removeFirst();
  endPod(followUp);
}

void TelvoraScheduler::endPod(bool followUp) {
  break_.lastAd = false;
  // The content goes where the interstitial says before it plays again.
  if (break_.source == AdBreak::Source::interstitial) returnFromInterstitial(followUp);
  if (!break_.preroll()) hold_.stopKeepingPaused();
  // A pre-roll leaves the content to what follows it (prerollShowed()).
  if (!(break_.preroll() && followUp)) hold_.release(contentPlayer(), videoType_);
  breakOver(followUp);
  viewsManager_->removeCloseView();
}

bool TelvoraScheduler::pastDeadline() const {
  return break_.deadline && services_.clock->now() > *break_.deadline;
}

// ---- Supply ----

void TelvoraScheduler::checkSupply() {
  // An interstitial plays its own assets: the pool's supply decides nothing.
  if (break_.source == AdBreak::Source::interstitial && break_.underWay()) return;
  const auto poolCount = static_cast<std::int64_t>(pool_.telvoraVast().size());
  const std::int64_t threshold = remainingThreshold();
  if (poolFillsBreak()) {
    supplyEnough();
  } else if (break_.skipped && break_.secondsLeft < static_cast<double>(threshold)) {
    supplyStopsAfterSkip(threshold);
  } else {
    supplyShort(poolCount);
  }
}

void TelvoraScheduler::supplyEnough() {
  if (break_.phase == BreakPhase::ranDry) {
    resumePod();
  } else if (break_.phase == BreakPhase::due) {
    showBreakNow();
  }
  // Otherwise the ads wait in the pool for the break's start.
}

void TelvoraScheduler::supplyStopsAfterSkip(std::int64_t threshold) {
  // After a skip, less than the threshold is left: no more ads are wanted,
  // and starts shorter than it are not loaded. A break waiting for some goes
  // on with what the pool holds, or is over.
  minimumLoadingTime_ = threshold;
  if (break_.phase != BreakPhase::ranDry) return;
  if (poolHoldsAds()) {
    resumePod();
  } else {
    giveUpBreak();
  }
}

void TelvoraScheduler::supplyShort(std::int64_t count) {
  // Show what there is when the break is due, go on with what arrived when
  // it ran dry, and fetch more in every case.
  if (count > 0) {
    if (break_.phase == BreakPhase::ranDry) {
      resumePod();
    } else if (break_.phase == BreakPhase::due) {
      showBreakNow();
    }
  }
  prepareADS();
}

}  // namespace telvora
