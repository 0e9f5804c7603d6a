/*
 * Plays one ad at a time for a scheduler through the ad SDK. play() numbers the ad, stops any
 * earlier one and queues request(). The loader's answer becomes adsManager_: its loaded event
 * checks the ad's limits before start, and its started event adds the close and skip buttons.
 * Every way out goes through end(), which captures the length and the clock time taken, tears down
 * with stop() and only then calls reports_.adEnded. stage_ and adNumber_ are the state that queued
 * tasks, SDK callbacks and button taps all check, so work meant for an ad that was stopped or
 * replaced does nothing.
 */
#include "ads/AdPodPlayer.hpp"

#include <telvora/TelvoraLogs.hpp>
#include <telvora/platform/AdDisplayContainer.hpp>
#include <telvora/platform/Application.hpp>
#include <telvora/platform/ContentPlayhead.hpp>
#include <telvora/platform/MainQueue.hpp>

#include "base/WholeSeconds.hpp"
#include "vast/VASTManager.hpp"
#include "views/ViewsManager.hpp"

#include <utility>

namespace telvora {
namespace {

// Period of the repeating skip tick. The countdown and the skip window are checked every tenth of
// a second, so they can trail the ad's playhead by up to that long.
constexpr double kSkipTickSeconds = 0.1;

// Loader settings that differ from the defaults only in where the SDK sends beacon outcomes;
// reportBeacon may be empty, since create() defaults it to nullptr.
AdsSettings adsSettings(BeaconReporter reportBeacon) {
  AdsSettings settings;
  settings.reportBeacon = std::move(reportBeacon);
  return settings;
}

}  // namespace

// Token is private, so construction goes through here. Notifications are observed only after
// make_shared returns, because weak_from_this() is empty while the constructor runs and the
// observers would never reach the player.
std::shared_ptr<AdPodPlayer> AdPodPlayer::create(std::shared_ptr<TelvoraAVPlayer> avPlayer,
                                                 const PlatformServices& services,
                                                 BeaconReporter reportBeacon) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  auto player = std::make_shared<AdPodPlayer>(Token{}, std::move(avPlayer), services.completed(),
                                              std::move(reportBeacon));
  player->observeNotifications();
  return player;
}

// adsLoader_ is built from adSdk_ in the initializer list. This works because adSdk_ is declared
// before adsLoader_ and so is set first; reordering those members would call through an empty
// pointer.
AdPodPlayer::AdPodPlayer(Token, std::shared_ptr<TelvoraAVPlayer> avPlayer,
                         PlatformServices services, BeaconReporter reportBeacon)
    : avPlayer_(std::move(avPlayer)),
      adSdk_(std::move(services.adSdk)),
      clock_(std::move(services.clock)),
      adsLoader_(adSdk_->makeAdsLoader(adsSettings(std::move(reportBeacon)))) {}

AdPodPlayer::~AdPodPlayer() {
  // An ad left playing would stay over the content with no one to end it.
  if (adsManager_) adsManager_->destroy();
}

// Each observer captures only a weak pointer and hops to the main run loop, so a notification that
// arrives after the player is gone, or on another thread, touches nothing.
void AdPodPlayer::observeNotifications() {
  const std::weak_ptr<AdPodPlayer> weak = weak_from_this();
  // Posters may be on any thread; the player lives on the main queue.
  NotificationCenter& center = NotificationCenter::defaultCenter();
  foregroundObservation_ = center.addObserver(
      std::string(Application::willEnterForegroundNotification), [weak](const Notification&) {
        RunLoop::main().async([weak] {
          if (auto self = weak.lock()) self->appMovedToForeground();
        });
      });
  failureObservation_ =
      center.addObserver(std::string(ContentPlayer::failedToPlayToEndTimeNotification),
                         [weak](const Notification& notification) {
                           // The notification is captured by value, so the queued task reads its
                           // own copy after the observer has returned.
                           RunLoop::main().async([weak, notification] {
                             if (auto self = weak.lock())
                               self->playerItemFailedToPlay(notification);
                           });
                         });
}

void AdPodPlayer::connect(std::weak_ptr<ViewsManager> views, Reports reports) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  views_ = std::move(views);
  reports_ = std::move(reports);
}

// With no configured display mode, the skip button counts down.
AdConfig::SkipDisplay AdPodPlayer::displayMode() const {
  if (play_.adConfig && play_.adConfig->skipDisplay) return *play_.adConfig->skipDisplay;
  return AdConfig::SkipDisplay::countDownBeforeShow;
}

// Returns none when there is no AdConfig or it sets no skip timer; started() and tickSkip() stop
// at none.
std::optional<float> AdPodPlayer::skipTime() const {
  return play_.adConfig ? play_.adConfig->skipTimer : std::nullopt;
}

// ---- One ad ----

void AdPodPlayer::play(AdPlay play) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  // An ad still under way is stopped without any report. stop() destroys its manager before the
  // reset below drops it.
  if (stage_ != Stage::none) stop();
  // What the last ad's manager still says is not about this ad.
  adsManager_.reset();
  play_ = std::move(play);
  stage_ = Stage::requested;
  requestedAt_ = clock_->now();
  seconds_.reset();
  // The number tags the queued request and every button callback. A second play() before the task
  // runs bumps it again, so the first task sees a mismatch in request() and does nothing.
  const std::uint64_t ad = ++adNumber_;
  RunLoop::main().async([weak = weak_from_this(), ad] {
    if (auto self = weak.lock()) self->request(ad);
  });
}

void AdPodPlayer::request(std::uint64_t ad) {
  // Not for an ad stopped or replaced before its turn came.
  if (ad != adNumber_ || stage_ != Stage::requested) return;
  AdsRequest request;
  request.adsResponse = VASTManager::documentFor(play_.ad.get());
  // With no AVPlayer, the display container and the playhead are built around null.
  request.adDisplayContainer =
      std::make_shared<AdDisplayContainer>(avPlayer_ ? avPlayer_->videoView : nullptr);
  request.contentPlayhead =
      std::make_shared<ContentPlayhead>(avPlayer_ ? avPlayer_->contentPlayer : nullptr);
  request.placement = play_.placement;
  request.privacy = play_.privacy;
  // The loader is handed only a weak pointer to the player, set again for each request.
  adsLoader_->setDelegate(std::weak_ptr<AdsLoaderDelegate>(shared_from_this()));
  adsLoader_->requestAds(std::move(request));
}

// stage_ is cleared first, so any SDK answer or event that arrives later for this ad is ignored or
// destroyed by the stage checks. adsManager_ itself is kept until the next play() resets it.
void AdPodPlayer::stop() {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  stage_ = Stage::none;
  skipTimer_.invalidate();
  if (auto views = this->views()) views->removeSkipView();
  if (adsManager_) adsManager_->destroy();
}

// An ad still requested or loaded ends as cut with no adStopped; an ad in stage playing is told as
// adStopped first.
void AdPodPlayer::cut() {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  if (stage_ == Stage::none) return;
  if (stage_ == Stage::playing) tell(SessionEvent(SessionEvent::Kind::adStopped));
  end(AdEnding::How::cut);
}

void AdPodPlayer::end(AdEnding::How how) {
  // seconds_ is none if the ad never loaded, and taken runs from play()'s requestedAt_, so it
  // includes loading. stop() comes before the report so that the scheduler can call play() from
  // inside adEnded.
  AdEnding ending{how, seconds_, toSeconds(clock_->now() - requestedAt_)};
  stop();
  if (reports_.adEnded) reports_.adEnded(ending);
}

// ---- SDK callbacks ----

void AdPodPlayer::adsLoaderDidLoad(AdsLoader&, const AdsLoadedData& data) {
  if (!data.adsManager) return;
  // An answer for an ad no longer wanted must not start over the content.
  if (stage_ != Stage::requested) {
    data.adsManager->destroy();
    return;
  }
  // From here the manager's events come back through adsManagerDidReceiveAdEvent, which matches
  // them against this pointer.
  adsManager_ = data.adsManager;
  adsManager_->setDelegate(std::weak_ptr<AdsManagerDelegate>(shared_from_this()));
  adsManager_->initialize(adsRenderingSettings_);
}

void AdPodPlayer::adsLoaderDidFail(AdsLoader&, const AdError&) {
  if (stage_ != Stage::requested) return;  // stopped meanwhile
  end(AdEnding::How::failedToLoad);
}

void AdPodPlayer::adsManagerDidReceiveAdEvent(AdsManager& manager, const AdEvent& event) {
  // Not from a manager already replaced, nor for an ad already over.
  if (&manager != adsManager_.get() || stage_ == Stage::none) return;
  switch (event.kind) {
    case AdEventKind::loaded:
      loaded(manager);
      break;
    // The SDK's total media time goes out as adDuration, and started() also uses it to decide on
    // the skip button.
    case AdEventKind::started: {
      stage_ = Stage::playing;
      SessionEvent told(SessionEvent::Kind::adStarted);
      told.adDuration = manager.adPlaybackInfo().totalMediaTime;
      tell(told);
      started(manager);
      break;
    }
    // Only allAdsCompleted ends the ad; every other event kind falls to default and changes
    // nothing.
    case AdEventKind::allAdsCompleted:
      tell(SessionEvent(SessionEvent::Kind::adCompleted));
      end(AdEnding::How::completed);
      break;
    default:
      break;
  }
}

void AdPodPlayer::adsManagerDidReceiveAdError(AdsManager& manager, const AdError& error) {
  if (&manager != adsManager_.get() || stage_ == Stage::none) return;
  // The ad is over, as a failure: whatever the SDK says of it after this
  // (its end, as the reference SDK reports) is not a completion. The VAST
  // error URL is the SDK's to call.
  TelvoraLogs::shared()->setAdError(error.message);
  SessionEvent told(SessionEvent::Kind::adFailed);
  told.adError = error.message;
  tell(told);
  end(AdEnding::How::failed);
}

// Every SessionEvent passes through here, so an unset told callback silences them all.
void AdPodPlayer::tell(const SessionEvent& event) {
  if (reports_.told) reports_.told(event);
}

void AdPodPlayer::adsManagerDidRequestContentPause(AdsManager&) {
  // Passed straight on, with no stage check.
  if (reports_.contentPauseRequested) reports_.contentPauseRequested();
}

void AdPodPlayer::adsManagerDidRequestContentResume(AdsManager&) {}

void AdPodPlayer::loaded(AdsManager& manager) {
  // stage_ becomes loaded before the checks, so the end() calls below still find an ad under way.
  stage_ = Stage::loaded;
  // The SDK knows the ad's real length (a wrapper's ad is known only now).
  const double declared = play_.ad ? static_cast<double>(play_.ad->duration()) : 0.0;
  const double total = manager.adPlaybackInfo().totalMediaTime;
  // A reported length of zero or less falls back to the declared one, which is 0 when there is no
  // ad.
  const double seconds = total > 0 ? total : declared;
  seconds_ = seconds;
  // Compared in seconds: an ad that says it lasts for ever must not wrap
  // the clock and look short.
  if (play_.mustEndBy && toSeconds(clock_->now()) + seconds > toSeconds(*play_.mustEndBy)) {
    end(AdEnding::How::wouldOverrun);
    return;
  }
  // Example: declared 15 s, SDK 40 s, passOverFrom 30. Since 40 > 15 and 40 ≥ 30, the ad is passed
  // over. When the SDK gives no length, seconds equals declared and this check never fires.
  if (play_.passOverFrom && seconds > declared && seconds >= *play_.passOverFrom) {
    end(AdEnding::How::passedOver);
    return;
  }
  manager.start();
}

// ---- Controls ----

void AdPodPlayer::started(AdsManager& manager) {
  // The close button follows the AdPlay. The skip button also needs a skip timer, skip set to true
  // and an ad longer than the timer, so a 5 s timer on a 4 s ad gives none.
  addCloseView();
  const std::optional<float> skip = skipTime();
  if (!skip) return;
  const bool allowed = play_.adConfig && play_.adConfig->skip.value_or(false);
  if (!allowed || !(static_cast<float>(manager.adPlaybackInfo().totalMediaTime) > *skip)) return;

  // The repeating tick is scheduled in a later task and checked against the manager captured now,
  // so an ad that ends right after starting leaves no timer behind.
  RunLoop::main().async([weak = weak_from_this(), started = adsManager_] {
    auto self = weak.lock();
    // Not for an ad that has ended or been replaced meanwhile.
    if (!self || self->adsManager_ != started || self->stage_ != Stage::playing) return;
    self->skipTimer_ = RunLoop::main().scheduleTimer(fromSeconds(kSkipTickSeconds), true, [weak] {
      if (auto player = weak.lock()) player->tickSkip();
    });
  });
  // In hideBeforeShow mode, tickSkip() adds the button once the timer runs out; the other modes
  // show it at once, greyed or counting down.
  if (displayMode() != AdConfig::SkipDisplay::hideBeforeShow) addSkipView();
}

// Runs every kSkipTickSeconds while the ad plays. remaining is the skip timer minus the playhead:
// a 5 s timer at 3.2 s played gives 1.8 s.
void AdPodPlayer::tickSkip() {
  const std::optional<float> skip = skipTime();
  if (!skip) return;
  const double current = adsManager_ ? adsManager_->adPlaybackInfo().currentMediaTime : 0;
  const float remaining = *skip - static_cast<float>(current);
  // A skip window that closes keeps the tick until it has.
  if (play_.skipFor && remaining + *play_.skipFor <= 0) {
    skipClosedFor_ = adNumber_;
    skipTimer_.invalidate();
    if (auto views = this->views()) views->removeSkipView();
    return;
  }
  // Without a skip window, the tick stops once the button is usable; with one, it keeps running so
  // the closing check above can fire.
  const auto done = [this] {
    if (!play_.skipFor) skipTimer_.invalidate();
  };
  switch (displayMode()) {
    case AdConfig::SkipDisplay::hideBeforeShow:
      if (remaining <= 0) {
        // With a skip window, the tick keeps firing after the timer runs out; skipShownFor_ stops
        // it from adding the button again on each tick.
        if (skipShownFor_ != adNumber_) addSkipView();
        done();
      }
      break;
    case AdConfig::SkipDisplay::greyBeforeShow:
      if (remaining <= 0) {
        if (auto views = this->views()) views->unblockSkipViewGreyStyle();
        done();
      }
      break;
    case AdConfig::SkipDisplay::countDownBeforeShow: {
      // The time left in whole seconds for the countdown label; once it reaches zero, the
      // countdown is finished.
      const std::int64_t left = clampedWholeSeconds(remaining, Rounding::up);
      if (auto views = this->views()) views->updateCountdownTime(left);
      if (left <= 0) done();
      break;
    }
  }
}

void AdPodPlayer::addSkipView() {
  auto views = this->views();
  if (!avPlayer_ || !views) return;
  // Recorded before the view is added, for tickSkip()'s duplicate check.
  skipShownFor_ = adNumber_;
  // The first label starts from the whole skip timer, not from the time left.
  const std::int64_t countdownTime =
      clampedWholeSeconds(skipTime().value_or(0), Rounding::towardZero);
  std::string text =
      play_.adConfig && play_.adConfig->skipText ? *play_.adConfig->skipText : "Skip ad";
  // The tap callback carries this ad's number, so a tap that lands after the next play() is
  // ignored by skip().
  views->addSkipView(avPlayer_, displayMode(), countdownTime, std::move(text),
                     [weak = weak_from_this(), ad = adNumber_] {
                       if (auto self = weak.lock()) self->skip(ad);
                     });
}

void AdPodPlayer::skip(std::uint64_t ad) {
  // Taps that come before the button is gone (the view work is queued)
  // skip only the ad they were meant for, once.
  if (ad != adNumber_ || ad == skippedAd_ || ad == skipClosedFor_ || stage_ == Stage::none) return;
  skippedAd_ = ad;
  tell(SessionEvent(SessionEvent::Kind::adSkipped));
  end(AdEnding::How::skipped);
  if (auto views = this->views()) views->removeSkipView();
}

void AdPodPlayer::addCloseView() {
  // Shown only when the AdPlay asks for a close button and there is an AVPlayer.
  if (!play_.closeButton || !avPlayer_) return;
  if (auto views = this->views()) {
    views->addCloseView(avPlayer_->videoView, [weak = weak_from_this(), ad = adNumber_] {
      if (auto self = weak.lock()) self->close(ad);
    });
  }
}

void AdPodPlayer::close(std::uint64_t ad) {
  if (ad != adNumber_ || ad == closedAd_) return;  // a second tap on the same ad
  closedAd_ = ad;
  tell(SessionEvent(SessionEvent::Kind::adClosed));
  // The manager is destroyed, but stage_ does not change and nothing goes through adEnded here;
  // closeTapped is the only report after adClosed.
  if (adsManager_) adsManager_->destroy();
  if (reports_.closeTapped) reports_.closeTapped();
}

void AdPodPlayer::appMovedToForeground() {
  // Resumes whatever manager is held, without checking the stage.
  if (adsManager_) adsManager_->resume();
}

// The error text is read only when the key holds a std::string. any_cast on a pointer yields null
// for any other type, which leaves the description empty.
void AdPodPlayer::playerItemFailedToPlay(const Notification& notification) {
  std::optional<std::string> description;
  const auto found = notification.userInfo.find(ContentPlayer::failedToPlayToEndTimeErrorKey);
  if (found != notification.userInfo.end()) {
    if (const auto* text = std::any_cast<std::string>(&found->second)) description = *text;
  }
  TelvoraLogs::shared()->setInternetError(description);
}

}  // namespace telvora
