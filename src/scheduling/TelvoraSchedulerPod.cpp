// The scheduler's running of a break's pod: which ad plays next, how each ad
// counts against the break, when the pod is over, what the pool's supply
// means for a break that waits for ads, and the countdown over the pod.

#include "scheduling/TelvoraScheduler.hpp"

#include <telvora/platform/MainQueue.hpp>

#include "ads/AdPodPlayer.hpp"
#include "adsdk/VastMacros.hpp"
#include "base/Uuid.hpp"
#include "scheduling/PodPlan.hpp"
#include "views/ViewsManager.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace telvora {

void TelvoraScheduler::podPlayerDidSet() {
  if (!podPlayer_) return;
  const std::weak_ptr<TelvoraScheduler> weak = weak_from_this();
  AdPodPlayer::Reports reports;
  reports.adEnded = [weak](const AdEnding& ending) {
    if (auto self = weak.lock()) self->adEnded(ending);
  };
  reports.told = [weak](const SessionEvent& event) {
    auto self = weak.lock();
    if (!self) return;
    self->tellAd(event);
    if (event.kind == SessionEvent::Kind::adStarted) self->podAdStarted();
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
  const TelvoraVastList& pool = pool_.telvoraVast();
  const bool byClock = break_.fill == AdBreak::Fill::byClock;
  const std::optional<double> next =
      pool.empty() ? std::nullopt : std::optional(static_cast<double>(pool.front()->duration()));
  switch (nextPodStep(podStanding(), next)) {
    case PodStep::end:
      return endPod(true);
    case PodStep::waitForAds:
      // Ran dry in the middle: the break waits for more.
      if (break_.phase == BreakPhase::showing) moveTo(BreakPhase::ranDry);
      prepareADS();
      return;
    case PodStep::play:
      break;
  }

  AdPlay play;
  play.ad = pool.front();
  play.adConfig = break_.adConfig;
  play.closeButton = static_cast<bool>(closeCompletion_);
  play.mustEndBy = break_.deadline;
  if (!byClock) play.passOverFrom = break_.secondsLeft;
  play.placement = adPlacement();
  play.privacy = privacy_;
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
  viewsManager_->removePodCountdownView();
}

PodStanding TelvoraScheduler::podStanding() const {
  PodStanding standing;
  standing.fill = break_.fill;
  standing.secondsLeft = break_.secondsLeft;
  standing.adsLeft = break_.adsLeft;
  standing.threshold = static_cast<double>(remainingThreshold());
  return standing;
}

bool TelvoraScheduler::pastDeadline() const {
  return break_.deadline && services_.clock->now() > *break_.deadline;
}

AdPlacement TelvoraScheduler::adPlacement() const {
  AdPlacement placement;
  placement.breakPosition = breakPosition();
  // The ad about to be handed over is the next to start.
  placement.podSequence = static_cast<int>(break_.adsStarted + 1);
  if (break_.request) {
    if (const std::optional<double> seconds = break_.request->duration(); seconds && *seconds > 0)
      placement.breakMaxDuration = *seconds;
    if (const std::optional<std::int64_t> most = break_.request->maxPods(); most && *most > 0)
      placement.breakMaxAds = static_cast<int>(std::min<std::int64_t>(*most, 1000000));
  }
  if (break_.source != AdBreak::Source::interstitial) {
    std::vector<double> pool;
    for (const auto& ad : pool_.telvoraVast())
      pool.push_back(static_cast<double>(ad->duration()));
    const PodPlan plan = planPod(std::move(pool), podStanding());
    if (plan.complete) placement.adCount = static_cast<int>(break_.adsStarted + plan.ads);
  }
  return placement;
}

int TelvoraScheduler::breakPosition() const {
  const bool before = break_.preroll() || (vmapBreak_ && vmapBreak_->place == VmapPlace::start);
  const bool after = break_.source == AdBreak::Source::postroll ||
                     (vmapBreak_ && vmapBreak_->place == VmapPlace::end);
  return before ? 1 : after ? 3 : 2;
}

MacroValues TelvoraScheduler::macroValues(MacroContext context) const {
  MacroValues values;
  values.context = context;
  values.unixTime = wallClock_.unixTime();
  if (const auto content = contentPlayer(); content && content->currentItem()) {
    const double position = content->currentItem()->currentTime();
    if (std::isfinite(position)) values.contentPlayhead = position;
  }
  values.breakPosition = breakPosition();
  values.privacy = privacy_;
  return values;
}

std::string TelvoraScheduler::adTagURL(const std::string& url) const {
  MacroValues values = macroValues(MacroContext::adRequest);
  values.cacheBuster = randomCacheBuster();
  values.transactionId = randomUUID();
  // For the break under way, if any (a VMAP document is for none).
  if (break_.underWay()) {
    const AdPlacement placement = adPlacement();
    values.breakMaxDuration = placement.breakMaxDuration;
    values.breakMaxAds = placement.breakMaxAds;
  } else {
    values.breakPosition.reset();
  }
  return fillMacros(url, values);
}

// ---- The countdown ----

void TelvoraScheduler::podAdStarted() {
  if (!break_.onScreen()) return;
  ++break_.adsStarted;
  const std::optional<PodCountdown> settings =
      streamConfig_ ? streamConfig_->podCountdown : std::nullopt;
  if (!settings || !settings->enabled.value_or(true)) return;
  const std::shared_ptr<TelvoraAVPlayer> avPlayer = podPlayer_ ? podPlayer_->avPlayer() : nullptr;
  if (!avPlayer || !avPlayer->videoView) return;
  viewsManager_->showPodCountdownView(
      avPlayer->videoView, settings->position.value_or(PodCountdown::Position::bottom_left),
      [weak = weak_from_this()] {
        const auto self = weak.lock();
        return self ? self->podCountdownFigures() : PodCountdownFigures{};
      });
}

PodCountdownFigures TelvoraScheduler::podCountdownFigures() const {
  PodCountdownFigures figures;
  if (!break_.onScreen() || !podPlayer_) return figures;
  const bool underWay = podPlayer_->adUnderWay();
  const bool playing = podPlayer_->adPlaying();
  // An ad handed over but not started yet is the next one.
  figures.position = break_.adsStarted + (underWay && !playing ? 1 : 0);
  if (figures.position < 1) return figures;
  if (break_.source == AdBreak::Source::interstitial)
    return interstitialCountdownFigures(figures, underWay, playing);

  // The ad under way is the pool's first; its length as the SDK knows it,
  // else as declared, and what it has left by its own playhead.
  const TelvoraVastList& pool = pool_.telvoraVast();
  const bool current = underWay && !pool.empty();
  double length = 0;
  double remaining = 0;
  if (current) {
    const AdPlaybackInfo info =
        podPlayer_->adsManager() ? podPlayer_->adsManager()->adPlaybackInfo() : AdPlaybackInfo{};
    length = info.totalMediaTime > 0 ? info.totalMediaTime
                                     : static_cast<double>(pool.front()->duration());
    remaining = playing ? std::max(0.0, length - info.currentMediaTime) : length;
  }
  PodPlan plan;
  if (!break_.lastAd) {
    std::vector<double> rest;
    for (std::size_t i = current ? 1 : 0; i < pool.size(); ++i)
      rest.push_back(static_cast<double>(pool[i]->duration()));
    // Where the pod will stand once the ad under way is counted.
    PodStanding after = podStanding();
    if (current) {
      after.secondsLeft -= length;
      if (break_.fill == AdBreak::Fill::byLength) after.secondsLeft += kPerAdAllowance;
      --after.adsLeft;
    }
    if (break_.deadline)
      after.untilDeadline = toSeconds(*break_.deadline - services_.clock->now()) - remaining;
    after.moreCanCome = break_.request && break_.request->vastURL() && !supply_.exhausted();
    plan = planPod(std::move(rest), after);
  }
  if (!plan.complete) return figures;  // more may come: neither total nor time is known
  figures.total = figures.position + plan.ads;
  figures.secondsLeft = remaining + plan.seconds;
  return figures;
}

PodCountdownFigures TelvoraScheduler::interstitialCountdownFigures(PodCountdownFigures figures,
                                                                   bool underWay,
                                                                   bool playing) const {
  // The assets still to play, member by member from the one under way, by
  // their declared lengths (the one under way by the SDK's and its own
  // playhead); a member's playout limit cuts its time and the assets that
  // would start past it.
  const AdPlaybackInfo info = underWay && podPlayer_->adsManager()
                                  ? podPlayer_->adsManager()->adPlaybackInfo()
                                  : AdPlaybackInfo{};
  const double gone = playing ? std::max(0.0, info.currentMediaTime) : 0;
  std::int64_t ads = 0;
  double seconds = 0;
  bool known = true;
  bool last = false;
  for (std::size_t m = interstitial_.member; m < interstitial_.members.size() && !last; ++m) {
    const InterstitialRun::Member& member = interstitial_.members[m];
    const std::optional<double> limit = interstitial_.due.group[m].playoutLimit;
    const bool currentMember = m == interstitial_.member;
    double start = currentMember ? member.seconds : 0;  // each asset's, in its member
    double memberLeft = 0;
    for (std::size_t a = currentMember ? interstitial_.asset : 0; a < member.assets.size(); ++a) {
      const bool current = underWay && currentMember && a == interstitial_.asset;
      std::optional<double> length = member.assets[a].duration;
      if (current && info.totalMediaTime > 0) length = info.totalMediaTime;
      if (limit && (!length || start >= *limit)) {
        if (!length) return figures;  // whether it starts before the limit is not known
        break;
      }
      if (!current) ++ads;
      if (length) {
        memberLeft += std::max(0.0, *length - (current ? gone : 0));
        start += *length;
      } else {
        known = false;
      }
      // A break told to end after the ad under way plays nothing more.
      if (current && break_.lastAd) {
        last = true;
        break;
      }
    }
    if (limit) {
      const double elapsed = currentMember ? member.seconds + gone : 0;
      memberLeft = std::min(memberLeft, std::max(0.0, *limit - elapsed));
    }
    seconds += memberLeft;
  }
  figures.total = figures.position + ads;
  if (known) figures.secondsLeft = seconds;
  return figures;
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
