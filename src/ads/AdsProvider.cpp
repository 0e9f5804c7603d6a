/*
 * Runs a whole ad break itself from a pool of VAST ads supplied through addNewVast(). For each ad
 * it picks from the pool, it requests it through the SDK, starts it unless it would pass the break
 * deadline or the time left, and shows close and skip buttons. showAds() opens a break, and
 * showAd() alternates with showNextAd(), which spends maxPods and targetDuration and drops the
 * finished ad. This goes on until a limit ends the break in allAdsShowed(), or an empty pool makes
 * it wait for resumeBreak(). The flags adInProgress_, stopAds_, adUnderWay_ and adPlaying_ are the
 * state shared by SDK callbacks, queued tasks and taps; live content is muted for the break.
 */
#include "ads/AdsProvider.hpp"

#include <telvora/TelvoraLogs.hpp>
#include <telvora/platform/AdDisplayContainer.hpp>
#include <telvora/platform/Application.hpp>
#include <telvora/platform/ContentPlayhead.hpp>
#include <telvora/platform/MainQueue.hpp>

#include "base/WholeSeconds.hpp"
#include "views/ViewsManager.hpp"

#include <cmath>
#include <limits>

namespace telvora {
namespace {

// Delay of the one-shot timer set in start(). It calls fireTimer(), which returns at once unless a
// skip timer is configured.
constexpr double kInitialTimerSeconds = 10000;
constexpr double kSkipTickSeconds = 0.1;
// Used by remainingThreshold() when the stream config sets no stopFetchingAdsBelowXRemainingSec.
constexpr std::int64_t kDefaultThreshold = 3;
// Time left below which showAd() ends the break rather than wait or play on. This applies with an
// empty pool, and in cue mode even with ads in the pool.
constexpr double kShortestBreakSeconds = 3.0;
// Added to the time left once per ad, so rounding never makes an ad that
// just fits end the break early.
constexpr double kPerAdAllowance = 0.01;

}  // namespace

// start() needs weak_from_this(), which is empty inside the constructor, so it runs here after
// make_shared.
std::shared_ptr<AdsProvider> AdsProvider::create(std::shared_ptr<TelvoraAVPlayer> telvoraAVPlayer,
                                                 const PlatformServices& services) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  auto provider =
      std::make_shared<AdsProvider>(Token{}, std::move(telvoraAVPlayer), services.completed());
  provider->start();
  return provider;
}

AdsProvider::AdsProvider(Token, std::shared_ptr<TelvoraAVPlayer> telvoraAVPlayer,
                         PlatformServices services)
    : telvoraAVPlayer_(std::move(telvoraAVPlayer)),
      adSdk_(std::move(services.adSdk)),
      clock_(std::move(services.clock)),
      startDate_(clock_->now()) {}

AdsProvider::~AdsProvider() {
  // An ad left playing would stay over the content with no one to end it.
  if (adsManager_) adsManager_->destroy();
}

void AdsProvider::start() {
  const std::weak_ptr<AdsProvider> weak = weak_from_this();
  // Stored in skipTimer_, so the first invalidate() in showAd() or stop() cancels it if it is
  // still pending.
  skipTimer_ = RunLoop::main().scheduleTimer(fromSeconds(kInitialTimerSeconds), false, [weak] {
    if (auto self = weak.lock()) self->fireTimer();
  });
  // The loader gets default settings, with no beacon reporter.
  adsLoader_ = adSdk_->makeAdsLoader(AdsSettings{});
  // Posters may be on any thread; the provider lives on the main queue.
  NotificationCenter& center = NotificationCenter::defaultCenter();
  // The foreground notification is routed to appMovedToBackground(), which resumes the ad manager.
  foregroundObservation_ = center.addObserver(
      std::string(Application::willEnterForegroundNotification), [weak](const Notification&) {
        RunLoop::main().async([weak] {
          if (auto self = weak.lock()) self->appMovedToBackground();
        });
      });
  failureObservation_ =
      center.addObserver(std::string(ContentPlayer::failedToPlayToEndTimeNotification),
                         [weak](const Notification& notification) {
                           RunLoop::main().async([weak, notification] {
                             if (auto self = weak.lock())
                               self->playerItemFailedToPlay(notification);
                           });
                         });
}

// Cue mode counts the break by the clock time each ad takes, and it skips the
// longer-than-time-left checks in showAd() and adLoaded().
bool AdsProvider::cueMode() const {
  return streamConfig && streamConfig->breakingAdsMode == StreamConfig::Mode::cue;
}

std::int64_t AdsProvider::remainingThreshold() const {
  if (streamConfig && streamConfig->stopFetchingAdsBelowXRemainingSec)
    return *streamConfig->stopFetchingAdsBelowXRemainingSec;
  return kDefaultThreshold;
}

void AdsProvider::report(ProviderResult result) {
  if (completion) completion(std::move(result));
}

void AdsProvider::tell(SessionEvent::Kind kind, double adDuration) const {
  if (!eventHandler) return;
  SessionEvent event(kind);
  event.adDuration = adDuration;
  eventHandler(event);
}

std::shared_ptr<ContentPlayer> AdsProvider::contentPlayer() const {
  return telvoraAVPlayer_ ? telvoraAVPlayer_->contentPlayer : nullptr;
}

AdConfig::SkipDisplay AdsProvider::displayMode() const {
  if (adConfig && adConfig->skipDisplay) return *adConfig->skipDisplay;
  return AdConfig::SkipDisplay::countDownBeforeShow;
}

std::optional<float> AdsProvider::skipTime() const {
  return adConfig ? adConfig->skipTimer : std::nullopt;
}

// ---- Supply ----

void AdsProvider::addNewVast(const TelvoraVastList& ads) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  vastManager_.append(ads);
  checkAds();
}

// Examples: a 40 s pool against 30 s left gives adsLoaded, and so do 4 pooled ads with maxPods 4.
// After a skip with 2 s left and a threshold of 3, the result is stopAdsLoadingAfterSkip; anything
// else reports notEnoughAds with the pool's count and length.
void AdsProvider::checkAds() {
  const std::int64_t poolDuration = vastManager_.poolDuration();
  const auto poolCount = static_cast<std::int64_t>(vastManager_.telvoraVast().size());
  const std::int64_t threshold = remainingThreshold();
  if (static_cast<double>(poolDuration) > targetDuration || poolCount >= maxPods) {
    report(ProviderResult::success(AdsProviderState::adsLoaded()));
  } else if (skipActivated_ && targetDuration < static_cast<double>(threshold)) {
    report(ProviderResult::success(AdsProviderState::stopAdsLoadingAfterSkip(threshold)));
  } else {
    report(ProviderResult::failure(
        ProviderError::notEnoughAds(poolCount, static_cast<double>(poolDuration))));
  }
}

// ---- The break ----

void AdsProvider::showAds() {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  // The stop and skip flags are cleared even when a break is already running, and in that case
  // nothing else changes.
  stopAds_ = false;
  skipActivated_ = false;
  if (adInProgress_) return;
  adInProgress_ = true;
  finishAfterCurrentAd_ = false;
  // Saved once at the start of the break, before the first ad; for live content this also mutes
  // it.
  saveVolume();
  showAd();
}

void AdsProvider::resumeBreak() {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  // Only a break that showAd() left waiting for ads, and that no stop has ended, goes on.
  if (!waitingForAds_ || !adInProgress_ || stopAds_) return;
  showAd();
}

void AdsProvider::finishAfterCurrentAd() {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  if (!adInProgress_) return;
  // With no ad on screen (none requested yet, or one still loading), the break ends now. A playing
  // ad instead sets the flag that showAd() checks after it.
  if (!adPlaying_) {
    stopAllAds();
    return;
  }
  finishAfterCurrentAd_ = true;
}

void AdsProvider::showAd() {
  // After stopAllAds(), the loop stays stopped until showAds() clears stopAds_.
  if (stopAds_) return;
  waitingForAds_ = false;
  adUnderWay_ = false;
  adPlaying_ = false;
  skipTimer_.invalidate();
  // A finish request or a passed deadline ends the break before anything is chosen from the pool.
  if (finishAfterCurrentAd_ || pastDeadline()) return allAdsShowed();
  // The pool is ordered and narrowed for the time left, then the checks below read pool.front()'s
  // declared length.
  vastManager_.sortLongestFirst();
  vastManager_.findBest(targetDuration);
  const auto threshold = static_cast<double>(remainingThreshold());
  const TelvoraVastList& pool = vastManager_.telvoraVast();
  // A negative ad limit (a configuration of -1) allows no ad, like 0.
  const bool noAdsLeft = maxPods <= 0;

  // Examples: with an empty pool and 2.5 s left, the break ends. With 20 s left and maxPods 2,
  // waitingForAds_ is set and notEnoughAds(0, 0) is reported, so more ads can arrive and
  // resumeBreak() can go on.
  if (pool.empty()) {
    if (cueMode() && targetDuration < threshold) {
      allAdsShowed();
    } else if (targetDuration < kShortestBreakSeconds || noAdsLeft) {
      allAdsShowed();
    } else {
      waitingForAds_ = true;
      report(ProviderResult::failure(ProviderError::notEnoughAds(0, 0.0)));
    }
    return;
  }
  if (noAdsLeft) return allAdsShowed();  // the break's ad count holds in every mode
  // In cue mode, only time under kShortestBreakSeconds ends the break here. Otherwise the front ad
  // must be strictly shorter than the time left, so 20 s left with a 20 s ad ends the break.
  if (cueMode()) {
    if (targetDuration < kShortestBreakSeconds) return allAdsShowed();
  } else if (static_cast<double>(pool.front()->duration()) >= targetDuration) {
    // Only an ad strictly shorter than the time left is played.
    return allAdsShowed();
  }

  // startDate_ marks the request, so the time counted in cue mode by showNextAd() includes
  // loading.
  startDate_ = clock_->now();
  adUnderWay_ = true;
  adSeconds_.reset();
  // A new number makes taps on the previous ad's buttons do nothing.
  ++adNumber_;
  // The request runs in a later task; a loader answer that comes after the break has stopped is
  // destroyed in adsLoaderDidLoad().
  RunLoop::main().async([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->requestAd();
  });
}

void AdsProvider::requestAd() {
  AdsRequest request;
  request.adsResponse = vastManager_.getBestVast();
  // With no AVPlayer, the display container is built around null.
  request.adDisplayContainer = std::make_shared<AdDisplayContainer>(
      telvoraAVPlayer_ ? telvoraAVPlayer_->videoView : nullptr);
  request.contentPlayhead = std::make_shared<ContentPlayhead>(contentPlayer());
  adsLoader_->setDelegate(std::weak_ptr<AdsLoaderDelegate>(shared_from_this()));
  adsLoader_->requestAds(std::move(request));
}

// Ends the current ad, however it ended, and moves on. The ad counts against maxPods, and its time
// comes off targetDuration before it leaves the pool.
void AdsProvider::showNextAd() {
  skipTimer_.invalidate();
  if (auto views = this->views()) views->removeSkipView();
  if (adsManager_) adsManager_->destroy();
  --maxPods;
  const TelvoraVastList& pool = vastManager_.telvoraVast();
  if (cueMode()) {
    // Example: in cue mode, 30 s left and 12.4 s since startDate_ leaves 17.6 s.
    playedTime_ = toSeconds(clock_->now() - startDate_);
    targetDuration -= playedTime_;
  } else if (!pool.empty()) {
    // Otherwise the SDK's length (or the declared one) comes off, plus kPerAdAllowance: 30 s left
    // and a 14.995 s ad leave 15.015 s.
    const double seconds = adSeconds_.value_or(static_cast<double>(pool.front()->duration()));
    targetDuration = targetDuration - seconds + kPerAdAllowance;
  }
  // Removed only after the length has been read from pool.front().
  vastManager_.removeFirst();
  showAd();
}

void AdsProvider::allAdsShowed() {
  // Ends the break: the flags are reset, setVolume() restores the volume or plays the content,
  // adsShowed is reported and the close button goes.
  adInProgress_ = false;
  waitingForAds_ = false;
  adUnderWay_ = false;
  adPlaying_ = false;
  finishAfterCurrentAd_ = false;
  setVolume();
  report(ProviderResult::success(AdsProviderState::adsShowed()));
  if (auto views = this->views()) views->removeCloseView();
}

void AdsProvider::stopAllAds() {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  adInProgress_ = false;
  // stopAds_ keeps showAd() and the loader callbacks from carrying on the break until the next
  // showAds().
  stopAds_ = true;
  skipTimer_.invalidate();
  if (auto views = this->views()) views->removeSkipView();
  if (adsManager_) adsManager_->destroy();
  // The ad that played is done with; one that never started stays for the
  // next break.
  if (adPlaying_) vastManager_.removeFirst();
  // adsShowed is reported here as well.
  allAdsShowed();
}

void AdsProvider::stop() {
  // Unlike stopAllAds(), this leaves the break's flags and the pool as they are and reports
  // nothing.
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  skipTimer_.invalidate();
  if (adsManager_) adsManager_->destroy();
}

// ---- SDK callbacks ----

void AdsProvider::adsLoaderDidLoad(AdsLoader&, const AdsLoadedData& data) {
  if (!data.adsManager) return;
  // An answer for a break that has ended meanwhile must not start an ad over
  // the content.
  if (!adInProgress_ || stopAds_) {
    data.adsManager->destroy();
    return;
  }
  adsManager_ = data.adsManager;
  adsManager_->setDelegate(std::weak_ptr<AdsManagerDelegate>(shared_from_this()));
  adsManager_->initialize(adsRenderingSettings_);
}

void AdsProvider::adsLoaderDidFail(AdsLoader&, const AdError&) {
  if (!adInProgress_ || stopAds_) return;  // the break has ended meanwhile
  showNextAd();                            // the failed ad counts as shown
}

void AdsProvider::adsManagerDidReceiveAdEvent(AdsManager& manager, const AdEvent& event) {
  if (&manager != adsManager_.get()) return;  // a manager already replaced
  switch (event.kind) {
    case AdEventKind::loaded:
      adLoaded(manager);
      break;
    case AdEventKind::started:
      // adPlaying_ decides whether stopAllAds() removes the ad from the pool and whether
      // finishAfterCurrentAd() waits for it.
      adPlaying_ = true;
      tell(SessionEvent::Kind::adStarted, manager.adPlaybackInfo().totalMediaTime);
      adStarted(manager);
      break;
    case AdEventKind::allAdsCompleted:
      tell(SessionEvent::Kind::adCompleted);
      // Completion moves the break on through showNextAd().
      showNextAd();
      break;
    default:
      break;
  }
}

void AdsProvider::adsManagerDidReceiveAdError(AdsManager&, const AdError&) {
  // An ad error only resumes content playback; the break does not move on here.
  if (auto player = contentPlayer()) player->play();
}

void AdsProvider::adsManagerDidRequestContentPause(AdsManager&) {
  if (videoType != VideoType::vod) return;  // live content plays on, muted
  if (auto player = contentPlayer()) player->pause();
}

void AdsProvider::adsManagerDidRequestContentResume(AdsManager&) {}

bool AdsProvider::pastDeadline(double seconds) const {
  // Example: with the deadline at 200 s and now at 180 s, a 25 s ad is past it (205 > 200) but a
  // 15 s one is not. With no deadline, this is never past.
  return breakDeadline && clock_->now() + fromSeconds(seconds) > *breakDeadline;
}

void AdsProvider::adLoaded(AdsManager& manager) {
  // The SDK knows the ad's real length (a wrapper's ad is known only now).
  const TelvoraVastList& pool = vastManager_.telvoraVast();
  // The declared length is the pool front's, the ad that showAd() checked; an SDK length of zero
  // falls back to it.
  const double declared = pool.empty() ? 0.0 : static_cast<double>(pool.front()->duration());
  const double total = manager.adPlaybackInfo().totalMediaTime;
  const double seconds = total > 0 ? total : declared;
  adSeconds_ = seconds;
  if (pastDeadline(seconds)) {
    // It would play past the break's deadline: the break ends, and the ad
    // stays in the pool for the next one.
    manager.destroy();
    // adPlaying_ is still false here, cleared in showAd(), so stopAllAds() does not remove this
    // ad.
    stopAllAds();
    return;
  }
  // Example: declared 10 s, SDK 25 s, 20 s left gives a pass-over. showNextAd() then takes
  // adSeconds_ (the 25 s) off the time left, as if the ad had played.
  if (!cueMode() && seconds > declared && seconds >= targetDuration) {
    // Longer than it said and than the time left: it is passed over, as an
    // ad that failed to load.
    showNextAd();
    return;
  }
  manager.start();
}

// ---- Controls ----

void AdsProvider::adStarted(AdsManager& manager) {
  // The close button needs closeCompletion. The skip button also needs a skip timer, skip set to
  // true and an ad longer than the timer.
  addCloseView();
  const std::optional<float> skip = skipTime();
  if (!skip) return;
  const bool allowed = adConfig && adConfig->skip.value_or(false);
  if (!allowed || !(static_cast<float>(manager.adPlaybackInfo().totalMediaTime) > *skip)) return;

  // The mode is read now, before the queued task runs.
  const AdConfig::SkipDisplay mode = displayMode();
  // The repeating tick replaces skipTimer_ in a later task, but only if the same manager is still
  // current and the break has not ended.
  RunLoop::main().async([weak = weak_from_this(), started = adsManager_] {
    auto self = weak.lock();
    // Not for an ad that has ended or been replaced meanwhile.
    if (!self || self->adsManager_ != started || !self->adInProgress_) return;
    self->skipTimer_ = RunLoop::main().scheduleTimer(fromSeconds(kSkipTickSeconds), true, [weak] {
      if (auto provider = weak.lock()) provider->fireTimer();
    });
  });
  if (mode != AdConfig::SkipDisplay::hideBeforeShow) addSkipView();
}

// Called by the repeating skip tick and once by start()'s one-shot timer; without a skip timer it
// does nothing.
void AdsProvider::fireTimer() {
  const AdConfig::SkipDisplay mode = displayMode();
  const std::optional<float> skip = skipTime();
  if (!skip) return;
  const double current = adsManager_ ? adsManager_->adPlaybackInfo().currentMediaTime : 0;
  const float remaining = *skip - static_cast<float>(current);
  switch (mode) {
    case AdConfig::SkipDisplay::hideBeforeShow:
      // hideBeforeShow adds the button when the timer runs out and stops the tick at once, so the
      // button is added only once.
      if (remaining <= 0) {
        addSkipView();
        skipTimer_.invalidate();
      }
      break;
    case AdConfig::SkipDisplay::greyBeforeShow:
      if (remaining <= 0) {
        if (auto views = this->views()) views->unblockSkipViewGreyStyle();
        skipTimer_.invalidate();
      }
      break;
    case AdConfig::SkipDisplay::countDownBeforeShow: {
      // The time left in whole seconds for the countdown label; at zero the tick stops.
      const std::int64_t left = clampedWholeSeconds(remaining, Rounding::up);
      if (auto views = this->views()) views->updateCountdownTime(left);
      if (left <= 0) skipTimer_.invalidate();
      break;
    }
  }
}

void AdsProvider::addSkipView() {
  auto views = this->views();
  if (!telvoraAVPlayer_ || !views) return;
  // The first label starts from the whole skip timer.
  const std::int64_t countdownTime =
      clampedWholeSeconds(skipTime().value_or(0), Rounding::towardZero);
  std::string text = adConfig && adConfig->skipText ? *adConfig->skipText : "Skip ad";
  // The callback keeps this ad's number, so a late tap cannot skip the next ad.
  views->addSkipView(telvoraAVPlayer_, displayMode(), countdownTime, std::move(text),
                     [weak = weak_from_this(), ad = adNumber_] {
                       if (auto self = weak.lock()) self->skip(ad);
                     });
}

void AdsProvider::skip(std::uint64_t ad) {
  // Taps that come before the button is gone (the view work is queued)
  // skip only the ad they were meant for, once.
  if (ad != adNumber_ || ad == skippedAd_ || !adUnderWay_) return;
  skippedAd_ = ad;
  tell(SessionEvent::Kind::adSkipped);
  // showNextAd() moves the break on before checkAds() reports. skipActivated_ is set only after
  // this call, so this checkAds() sees the value left by any earlier skip in the same break.
  showNextAd();
  checkAds();
  skipActivated_ = true;
  if (auto views = this->views()) views->removeSkipView();
}

void AdsProvider::addCloseView() {
  // Shown only when a close callback is set.
  if (!closeCompletion || !telvoraAVPlayer_) return;
  if (auto views = this->views()) {
    views->addCloseView(telvoraAVPlayer_->videoView, [weak = weak_from_this(), ad = adNumber_] {
      if (auto self = weak.lock()) self->close(ad);
    });
  }
}

void AdsProvider::close(std::uint64_t ad) {
  if (ad != adNumber_ || ad == closedAd_) return;  // a second tap on the same ad
  closedAd_ = ad;
  tell(SessionEvent::Kind::adClosed);
  // The break's flags do not change here; closeCompletion is called after adClosed is told.
  if (adsManager_) adsManager_->destroy();
  if (closeCompletion) closeCompletion();
}

void AdsProvider::saveVolume() {
  // Only live content is muted, and only while no saved volume is held, so a second save cannot
  // store the muted 0.
  if (videoType != VideoType::live || oldVolume_) return;
  if (auto player = contentPlayer()) {
    oldVolume_ = player->volume();
    player->setVolume(0);
  }
}

void AdsProvider::setVolume() {
  // After a preroll, the first call only clears isPreroll. Content is neither resumed nor unmuted,
  // and any saved volume stays held for the next call.
  if (isPreroll) {
    isPreroll = false;
    return;
  }
  auto player = contentPlayer();
  if (oldVolume_ && videoType == VideoType::live) {
    const float volume = *oldVolume_;
    oldVolume_.reset();
    if (player) player->setVolume(volume);
    return;
  }
  // VOD content, which adsManagerDidRequestContentPause paused, is played again.
  if (videoType == VideoType::vod && player) player->play();
}

// Runs when the app comes to the foreground (see start()) and resumes whatever manager is held.
void AdsProvider::appMovedToBackground() {
  if (adsManager_) adsManager_->resume();
}

// Only a std::string stored under the error key is logged; any other type leaves the description
// empty.
void AdsProvider::playerItemFailedToPlay(const Notification& notification) {
  std::optional<std::string> description;
  const auto found = notification.userInfo.find(ContentPlayer::failedToPlayToEndTimeErrorKey);
  if (found != notification.userInfo.end()) {
    if (const auto* text = std::any_cast<std::string>(&found->second)) description = *text;
  }
  TelvoraLogs::shared()->setInternetError(description);
}

}  // namespace telvora
