#include "scheduling/TelvoraScheduler.hpp"

#include <telvora/PreAdNotification.hpp>
#include <telvora/TelvoraLogs.hpp>
#include <telvora/platform/MainQueue.hpp>
#include <telvora/platform/RunLoop.hpp>

#include "ads/AdsProvider.hpp"
#include "scheduling/BreakApproach.hpp"
#include "views/ViewsManager.hpp"

#include <algorithm>
#include <cassert>
#include <iterator>
#include <utility>

namespace telvora {
namespace {

constexpr double kShortestStartSeconds = 3.0;  // without a minimumLoadingTime
constexpr double kPrerollCoverBridge = 3.1;    // a start this long after a pre-roll keeps the cover

PreAdNotification noticeSettings(const std::optional<StreamConfig>& streamConfig) {
  if (streamConfig && streamConfig->preAdNotification) return *streamConfig->preAdNotification;
  return PreAdNotification{};
}

}  // namespace

std::shared_ptr<TelvoraScheduler> TelvoraScheduler::create(const PlatformServices& services) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  return std::make_shared<TelvoraScheduler>(Token{}, services.completed());
}

TelvoraScheduler::TelvoraScheduler(Token, PlatformServices services)
    : services_(std::move(services)), viewsManager_(ViewsManager::create()) {}

TelvoraScheduler::~TelvoraScheduler() = default;

void TelvoraScheduler::start() {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  fetchingEnabled_ = true;
  setupTimedEventOccurred();
}

void TelvoraScheduler::stop() {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  abandonBreak();
  if (adsProvider_) adsProvider_->stop();
}

bool TelvoraScheduler::startEventReceived() const {
  if (isPrerollActive_) return reserveRequested_;
  return phase_ == BreakPhase::due || adsInProgress();
}

// ---- Fields that act when set ----

void TelvoraScheduler::setStreamConfig(std::optional<StreamConfig> streamConfig) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  streamConfig_ = std::move(streamConfig);
  streamConfigDidSet();
}

void TelvoraScheduler::setVideoType(std::optional<VideoType> videoType) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  videoType_ = videoType;
  if (adsProvider_) adsProvider_->videoType = videoType_;
}

void TelvoraScheduler::setAdsProvider(std::shared_ptr<AdsProvider> adsProvider) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  if (adsProvider_ && adsProvider_ != adsProvider) {
    // A break the earlier provider is playing ends with it; one that is only
    // pending goes on with the new provider, which mutes live content anew.
    if (adsInProgress()) abandonBreak();
    if (adsProvider_->oldVolume()) {
      adsProvider_->isPreroll = false;
      adsProvider_->setVolume();
    }
    adsProvider_->completion = nullptr;
    adsProvider_->stop();
  }
  adsProvider_ = std::move(adsProvider);
  adsProviderDidSet();
}

void TelvoraScheduler::setPlaybackProgress(PlaybackProgress playbackProgress) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  playbackProgress_ = playbackProgress;
  // Held for the call: the event it sends may lead to a new behaviour.
  if (auto held = behaviour) held->calculateTimings(playbackProgress_);
}

void TelvoraScheduler::setCloseCompletion(std::function<void()> closeCompletion) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  closeCompletion_ = std::move(closeCompletion);
  if (adsProvider_) adsProvider_->closeCompletion = closeCompletion_;
}

void TelvoraScheduler::setEventHandler(SessionEventHandler handler) {
  eventHandler_ = std::move(handler);
  viewsManager_->eventHandler = eventHandler_;
  if (adsProvider_) adsProvider_->eventHandler = eventHandler_;
}

// ---- Fetching ----

void TelvoraScheduler::requestVAST(const std::string& url, bool reserve) {
  if (!fetchingEnabled_) return;
  // One loader per fetch, so each answer comes back with what it was for.
  // The loader answers on the HTTP client's thread; the answer is handled on
  // the main queue.
  const std::weak_ptr<TelvoraScheduler> weak = weak_from_this();
  if (reserve) {
    supply_.reserveFetchStarted();
    VASTLoader(
        [weak](VASTLoader::LoadResult result) {
          RunLoop::main().async([weak, result = std::move(result)]() mutable {
            if (auto self = weak.lock()) self->reserveLoaded(std::move(result));
          });
        },
        services_.http)
        .requestVAST(url, true);
    return;
  }
  const BreakSupply::Ticket ticket = supply_.fetchStarted();
  VASTLoader(
      [weak, ticket](VASTLoader::LoadResult result) {
        RunLoop::main().async([weak, ticket, result = std::move(result)]() mutable {
          if (auto self = weak.lock()) self->vastLoaded(ticket, std::move(result));
        });
      },
      services_.http)
      .requestVAST(url, false);
}

void TelvoraScheduler::reserveLoaded(VASTLoader::LoadResult result) {
  supply_.reserveFetchAnswered();
  if (!result) return;  // dropped: the next break fetches its own
  const TelvoraVastList& ads = result.value().ads;
  reserveVast_.insert(reserveVast_.end(), ads.begin(), ads.end());
}

void TelvoraScheduler::vastLoaded(BreakSupply::Ticket ticket, VASTLoader::LoadResult result) {
  const std::size_t count = result ? result.value().ads.size() : 0;
  const bool current = supply_.fetchAnswered(ticket, !result, count);
  if (result) {
    // Ads are ads, whichever break asked for them.
    const TelvoraVastList& ads = result.value().ads;
    loadedVast_.insert(loadedVast_.end(), ads.begin(), ads.end());
    if (adsProvider_) {
      appendVast();
      return;
    }
  }
  // A failed answer settles a break that nothing else can bring ads;
  // one left over from an earlier break decides nothing.
  if (current && !result && !supply_.fetching()) settleWithoutMoreAds();
}

void TelvoraScheduler::appendVast() {
  if (!adsProvider_) return;  // kept for the provider to come
  // Taken out first: the provider reports at once, and a report that asks
  // for more ads must not hand over the same ads again.
  const TelvoraVastList ads = std::exchange(loadedVast_, {});
  adsProvider_->addNewVast(ads);
}

void TelvoraScheduler::prepareADS() {
  if (!currentEvent_) return;
  if (!loadedVast_.empty() && adsProvider_) {
    appendVast();
    return;
  }
  if (!currentEvent_->vastURL() || supply_.exhausted()) {
    settleWithoutMoreAds();  // nothing can bring more
    return;
  }
  // The answer on its way checks the pool again; a second fetch would only
  // bring the same ads twice.
  if (supply_.fetching()) return;
  requestVAST(*currentEvent_->vastURL(), false);
}

void TelvoraScheduler::prepareReserveAds(const std::string& url) {
  if (reserveVast_.empty()) requestVAST(url, true);
}

// ---- Timed events ----

void TelvoraScheduler::setupTimedEventOccurred() {
  timedEventOccurred_ = [weak = weak_from_this()](const TimedEvent& event) {
    if (auto self = weak.lock()) self->handle(event);
  };
}

void TelvoraScheduler::handle(const TimedEvent& event) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  tellTimedEvent(event);
  TelvoraLogs::shared()->setNextBreakTime(event.timeToNextAd());
  TelvoraLogs::shared()->setAdPos(event.duration());
  if (adsProvider_) {
    TelvoraLogs::shared()->setCachedAds(
        static_cast<std::int64_t>(adsProvider_->vastManager().telvoraVast().size()));
  }

  const BreakApproach approach = BreakApproach::of(event, noticeSettings(streamConfig_));
  showOrRemoveNotice(approach, event.timeToNextAd());
  // In cue mode an event without a duration means the playhead is out of
  // the marked range: the break under way ends.
  if (!event.duration() && !isPrerollActive_ && cueMode()) endBreakEarly();
  if (approach.polling && changeObservationType) changeObservationType(*approach.polling);

  reserveEvent_ = event;
  switch (event.type()) {
    case TimedEvent::EventType::prepare:
      typePrepareSetupWith(event);
      break;
    case TimedEvent::EventType::start:
      typeStartSetupWith(event);
      break;
    case TimedEvent::EventType::wait:
      break;
    case TimedEvent::EventType::stopAd:
      // The stream marks the break's end: it ends now, whatever plays.
      if (!isPrerollActive_ && phase_ != BreakPhase::idle && phase_ != BreakPhase::preparing)
        giveUpBreak();
      break;
  }
}

void TelvoraScheduler::tellTimedEvent(const TimedEvent& event) const {
  if (!eventHandler_) return;
  SessionEvent told(SessionEvent::Kind::timedEvent);
  told.eventType = std::string(toString(event.type()));
  told.duration = event.duration();
  told.maxPods = event.maxPods();
  told.vastURL = event.vastURL();
  told.timeToNextAd = event.timeToNextAd();
  eventHandler_(told);
}

void TelvoraScheduler::showOrRemoveNotice(const BreakApproach& approach,
                                          std::optional<double> timeToNextAd) {
  if (approach.noticeWanted && timeToNextAd) {
    // Not over a pre-roll, nor while a break is due or on screen.
    const bool breakAhead = phase_ == BreakPhase::idle || phase_ == BreakPhase::preparing;
    if (!viewsManager_->preAdNotificationViewIsActive() && !isPrerollActive_ && breakAhead)
      addPreAdNotificationView(*timeToNextAd);
  } else if (viewsManager_->preAdNotificationViewIsActive()) {
    viewsManager_->removePreAdNotificationView();
  }
}

void TelvoraScheduler::typePrepareSetupWith(const TimedEvent& event) {
  if (isPrerollActive_) {
    if (!reserveRequested_) prepareReserveAds(event.vastURL().value_or(""));
    reserveRequested_ = true;
  }
  if (phase_ != BreakPhase::idle) return;  // the same break again
  minimumLoadingTime_.reset();
  currentEvent_ = event;
  moveTo(BreakPhase::preparing);
  armProvider();
  prepareADS();
}

void TelvoraScheduler::typeStartSetupWith(const TimedEvent& event) {
  const double duration = event.duration().value_or(0);
  if (isPrerollActive_) {
    if (!reserveRequested_) prepareReserveAds(event.vastURL().value_or(""));
    reserveRequested_ = true;
    if (duration < kShortestStartSeconds) viewsManager_->removeCoverView();
    return;
  }
  if (phase_ != BreakPhase::idle && phase_ != BreakPhase::preparing) return;  // acted upon
  const double shortest =
      minimumLoadingTime_ ? static_cast<double>(*minimumLoadingTime_) : kShortestStartSeconds;
  if (duration < shortest) return;  // too short to be worth loading

  minimumLoadingTime_.reset();
  const bool wasPreparing = phase_ == BreakPhase::preparing;
  currentEvent_ = event;
  moveTo(BreakPhase::due);
  armProvider();
  const std::int64_t loaded = adsProvider_ ? adsProvider_->vastManager().poolDuration() : 0;
  if (loaded > 0) showBreakNow();
  // Without a preparation the break fetches what it lacks; a prepared one
  // has fetched already and only asks again while it is still due (its
  // fetch may have failed).
  if (phase_ == BreakPhase::idle) return;  // shown and over at once
  if (wasPreparing ? phase_ == BreakPhase::due : static_cast<double>(loaded) < duration) {
    prepareADS();
  }
}

// ---- The pre-roll ----

void TelvoraScheduler::streamConfigDidSet() {
  if (adsProvider_) adsProvider_->streamConfig = streamConfig_;
  const StreamConfig stream = streamConfig_.value_or(StreamConfig{});
  const std::int64_t pods = stream.prerollPods.value_or(0);
  if (pods <= 0) return;
  // The pre-roll comes first: a mid-roll being prepared waits for its start
  // again; a break under way is not interrupted by one.
  if (phase_ == BreakPhase::preparing) moveTo(BreakPhase::idle);
  if (phase_ != BreakPhase::idle) return;

  isPrerollActive_ = true;
  reserveRequested_ = false;
  reserveEvent_.reset();  // only what the behaviour asks during the pre-roll counts after it
  if (auto held = behaviour) held->ignoreEvents();
  const std::optional<std::string> adTag =
      stream.prerollAdConfig ? stream.prerollAdConfig->vastUrl : std::nullopt;
  currentEvent_ =
      TimedEvent(TimedEvent::EventType::start,
                 static_cast<double>(stream.maxPrerollTime.value_or(0)), stream.prerollPods, adTag);
  moveTo(BreakPhase::due);
  holdContentForPreroll();
  armProvider();
  addCoverView();
  prepareADS();
}

void TelvoraScheduler::holdContentForPreroll() {
  if (videoType_ == VideoType::vod) {
    RunLoop::main().async([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->pausePrerollContent();
    });
  } else if (adsProvider_) {
    adsProvider_->saveVolume();
  }
}

void TelvoraScheduler::pausePrerollContent() {
  if (!isPrerollActive_) return;  // ended meanwhile: the content is its own again
  std::shared_ptr<ContentPlayer> player;
  if (adsProvider_ && adsProvider_->telvoraAVPlayer())
    player = adsProvider_->telvoraAVPlayer()->contentPlayer;
  if (!player) return;
  player->pause();
  // The host cannot start the content while the pre-roll is pending.
  observer = RateObservation(
      player, [weak = weak_from_this(), content = std::weak_ptr(player)](float, float newRate) {
        auto self = weak.lock();
        if (!self || newRate != 1.0f || !self->isPrerollActive_) return;
        if (auto player = content.lock()) player->pause();
      });
}

// ---- The provider ----

void TelvoraScheduler::adsProviderDidSet() {
  if (!adsProvider_) return;
  adsProvider_->viewsManager = viewsManager_;
  adsProvider_->eventHandler = eventHandler_;
  adsProvider_->completion = [weak = weak_from_this()](ProviderResult result) {
    if (auto self = weak.lock()) self->providerReported(result);
  };
  // Everything the scheduler knows, whenever the provider comes.
  adsProvider_->streamConfig = streamConfig_;
  adsProvider_->videoType = videoType_;
  adsProvider_->closeCompletion = closeCompletion_;
  if (phase_ == BreakPhase::idle) return;
  // A break is pending: the provider takes it over.
  armProvider();
  if (isPrerollActive_) {
    holdContentForPreroll();
    addCoverView();
  }
  prepareADS();
}

void TelvoraScheduler::armProvider() {
  if (!adsProvider_ || !currentEvent_) return;
  adsProvider_->breakDeadline = breakDeadline_;
  adsProvider_->targetDuration = currentEvent_->duration().value_or(0);
  adsProvider_->maxPods = currentEvent_->maxPods().value_or(0);
  if (streamConfig_) {
    adsProvider_->adConfig =
        isPrerollActive_ ? streamConfig_->prerollAdConfig : streamConfig_->midrollAdConfig;
  } else {
    adsProvider_->adConfig.reset();
  }
  if (isPrerollActive_) adsProvider_->isPreroll = true;
}

void TelvoraScheduler::providerReported(const ProviderResult& result) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  if (result) {
    const AdsProviderState& state = result.value();
    switch (state.kind) {
      case AdsProviderState::Kind::stopAdsLoadingAfterSkip:
        minimumLoadingTime_ = state.seconds;
        // No more ads are wanted: a break waiting for some goes on with what
        // it holds, or is over.
        if (phase_ == BreakPhase::ranDry) {
          if (providerHoldsAds()) {
            moveTo(BreakPhase::showing);
            adsProvider_->resumeBreak();
          } else {
            giveUpBreak();
          }
        }
        break;
      case AdsProviderState::Kind::adsLoaded:
        if (phase_ == BreakPhase::ranDry) {
          moveTo(BreakPhase::showing);
          adsProvider_->resumeBreak();
        } else if (phase_ == BreakPhase::due) {
          showBreakNow();
        }
        // Otherwise the ads wait with the provider for the break's start.
        break;
      case AdsProviderState::Kind::adsShowed:
        adsProviderAdsShowed();
        break;
    }
    return;
  }

  const ProviderError& error = result.error();
  if (error.kind == ProviderError::Kind::firstAdLoaded) {
    if (phase_ == BreakPhase::due) showBreakNow();
    return;
  }
  // notEnoughAds: show what there is when the break is due, go on with what
  // arrived when it ran dry, and fetch more in every case.
  if (error.count == 0) {
    if (phase_ == BreakPhase::showing && adsProvider_ && adsProvider_->waitingForAds())
      moveTo(BreakPhase::ranDry);
  } else if (phase_ == BreakPhase::ranDry) {
    moveTo(BreakPhase::showing);
    adsProvider_->resumeBreak();
  } else if (phase_ == BreakPhase::due) {
    showBreakNow();
  }
  prepareADS();
}

void TelvoraScheduler::adsProviderAdsShowed() {
  if (phase_ == BreakPhase::idle) return;  // no break to end
  const bool shown = breakTold_;
  if (breakTold_) {
    breakTold_ = false;
    if (eventHandler_) eventHandler_(SessionEvent(SessionEvent::Kind::breakEnded));
  }
  const bool preroll = isPrerollActive_;
  const bool held = std::exchange(contentHeld_, false);
  moveTo(BreakPhase::idle);
  if (auto held = behaviour) held->adFinished();
  if (preroll) {
    prerollShowed();
    return;
  }
  viewsManager_->removeCoverView();
  // A break that followed a pre-roll held the content from then on; shown,
  // it gave the content back as it ended, else it does so here.
  if (held && !shown && adsProvider_) adsProvider_->setVolume();
}

void TelvoraScheduler::prerollShowed() {
  // The reserve ads feed the next prepareADS() without a new fetch.
  loadedVast_.insert(loadedVast_.end(), std::make_move_iterator(reserveVast_.begin()),
                     std::make_move_iterator(reserveVast_.end()));
  reserveVast_.clear();
  isPrerollActive_ = false;
  reserveRequested_ = false;
  observer = RateObservation();
  // The behaviour asked for a long break while the pre-roll played (a slot
  // at the content's first second, say): it runs now, under the same cover.
  // Without one, or when it cannot run, the content is the viewer's again.
  const bool midrollFollows = reserveEvent_ &&
                              reserveEvent_->type() == TimedEvent::EventType::start &&
                              reserveEvent_->duration().value_or(0) > kPrerollCoverBridge;
  if (midrollFollows) {
    if (adsProvider_) adsProvider_->saveVolume();
    const TimedEvent start = *reserveEvent_;
    typeStartSetupWith(start);
    if (phase_ != BreakPhase::idle) {
      contentHeld_ = true;
      return;
    }
  }
  viewsManager_->removeCoverView();
  if (adsProvider_) adsProvider_->setVolume();
}

// ---- The break ----

void TelvoraScheduler::moveTo(BreakPhase next) {
  assert(canMove(phase_, next));
  if (!canMove(phase_, next)) return;
  // Fetches made for one break, or between breaks, count for nothing else.
  if (phase_ == BreakPhase::idle || next == BreakPhase::idle) supply_.newBreak();
  phase_ = next;

  // How long the break may wait and take.
  const ClockDuration now = services_.clock->now();
  const ClockDuration loading = fromSeconds(kAdLoadingTimeout);
  switch (next) {
    case BreakPhase::idle:
      breakDeadline_.reset();
      waitTimer_.invalidate();
      if (adsProvider_) adsProvider_->breakDeadline.reset();
      break;
    case BreakPhase::preparing:
      break;
    case BreakPhase::due: {
      const double target = currentEvent_ ? currentEvent_->duration().value_or(0) : 0;
      breakDeadline_ = now + fromSeconds(target > 0 ? target : 0) + loading;
      if (adsProvider_) adsProvider_->breakDeadline = breakDeadline_;
      waitUntil(now + loading);
      break;
    }
    case BreakPhase::showing:
      waitUntil(*breakDeadline_);
      break;
    case BreakPhase::ranDry:
      waitUntil(std::min(now + loading, *breakDeadline_));
      break;
  }
}

void TelvoraScheduler::waitUntil(ClockDuration when) {
  const ClockDuration delay = when - services_.clock->now();
  waitTimer_ =
      RunLoop::main().scheduleTimer(delay > ClockDuration::zero() ? delay : ClockDuration::zero(),
                                    false, [weak = weak_from_this()] {
                                      if (auto self = weak.lock()) self->waitedTooLong();
                                    });
}

void TelvoraScheduler::waitedTooLong() {
  switch (phase_) {
    case BreakPhase::due:
    case BreakPhase::ranDry:
      settleWithoutMoreAds();
      return;
    case BreakPhase::showing:
      // The deadline: the ad under way (if it may still start) is the last.
      if (adsProvider_) adsProvider_->finishAfterCurrentAd();
      return;
    case BreakPhase::idle:
    case BreakPhase::preparing:
      return;
  }
}

void TelvoraScheduler::showBreakNow() {
  if (!adsProvider_) return;  // due until a provider comes
  // The phase first: the provider may end the break before showAds() returns.
  moveTo(BreakPhase::showing);
  addCoverView();
  // The break is here: a notice of one to come goes.
  if (viewsManager_->preAdNotificationViewIsActive()) viewsManager_->removePreAdNotificationView();
  if (!breakTold_) {
    breakTold_ = true;
    if (eventHandler_) {
      SessionEvent told(SessionEvent::Kind::breakStarted);
      told.preroll = isPrerollActive_;
      told.targetDuration = adsProvider_->targetDuration;
      eventHandler_(told);
    }
  }
  adsProvider_->showAds();
}

void TelvoraScheduler::endBreakEarly() {
  switch (phase_) {
    case BreakPhase::idle:
    case BreakPhase::preparing:
      return;
    case BreakPhase::due:
    case BreakPhase::ranDry:
      minimumLoadingTime_.reset();
      giveUpBreak();
      return;
    case BreakPhase::showing:
      minimumLoadingTime_.reset();
      adsProvider_->finishAfterCurrentAd();
      return;
  }
}

void TelvoraScheduler::settleWithoutMoreAds() {
  switch (phase_) {
    case BreakPhase::due:
      if (providerHoldsAds()) {
        showBreakNow();
      } else {
        giveUpBreak();
      }
      return;
    case BreakPhase::ranDry:
      giveUpBreak();
      return;
    case BreakPhase::idle:
    case BreakPhase::preparing:  // its start decides
    case BreakPhase::showing:    // goes on with what it has
      return;
  }
}

void TelvoraScheduler::giveUpBreak() {
  // Ended as if it had been shown. A break on screen ends through the
  // provider, which reports adsShowed; one never shown ends here, and the
  // provider's pool keeps its ads.
  if (adsInProgress() && adsProvider_) {
    adsProvider_->stopAllAds();
    return;
  }
  if (adsProvider_) adsProvider_->isPreroll = false;  // the content is restored below
  adsProviderAdsShowed();
}

void TelvoraScheduler::abandonBreak() {
  // Nothing follows it: no mid-roll after a pre-roll.
  const bool preroll = isPrerollActive_;
  const bool onScreen = adsInProgress();
  isPrerollActive_ = false;
  reserveRequested_ = false;
  observer = RateObservation();
  if (adsProvider_) adsProvider_->isPreroll = false;
  if (phase_ == BreakPhase::preparing) moveTo(BreakPhase::idle);
  if (phase_ != BreakPhase::idle) giveUpBreak();
  // A break on screen gave the content back as it ended; a pending pre-roll
  // held it paused or muted.
  if (preroll && !onScreen && adsProvider_) adsProvider_->setVolume();
  viewsManager_->removeCoverView();
  viewsManager_->removePreAdNotificationView();
}

bool TelvoraScheduler::cueMode() const {
  return streamConfig_ && streamConfig_->breakingAdsMode == StreamConfig::Mode::cue;
}

bool TelvoraScheduler::providerHoldsAds() const {
  return adsProvider_ && !adsProvider_->vastManager().telvoraVast().empty();
}

// ---- Views ----

void TelvoraScheduler::addCoverView() {
  if (!adsProvider_ || !adsProvider_->telvoraAVPlayer()) return;
  if (const auto& view = adsProvider_->telvoraAVPlayer()->videoView)
    viewsManager_->addCoverView(view);
}

void TelvoraScheduler::addPreAdNotificationView(double duration) {
  if (!adsProvider_ || !adsProvider_->telvoraAVPlayer()) return;
  const auto& view = adsProvider_->telvoraAVPlayer()->videoView;
  if (!view) return;
  const PreAdNotification notice = noticeSettings(streamConfig_);
  viewsManager_->addPreAdNotificationView(
      duration, view, notice.position.value_or(PreAdNotification::Position::bottom_left),
      notice.text);
}

}  // namespace telvora
