#include "scheduling/TelvoraScheduler.hpp"

#include <telvora/PreAdNotification.hpp>
#include <telvora/TelvoraLogs.hpp>
#include <telvora/platform/RunLoop.hpp>

#include "ads/AdsProvider.hpp"
#include "platform/runloop/MainQueue.hpp"
#include "views/ViewsManager.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace telvora {
namespace {

constexpr double kShortestStartSeconds = 3.0;  // without a minimumLoadingTime
constexpr double kPrerollCoverBridge = 3.1;    // a start this long after a pre-roll keeps the cover
constexpr double kFastPollingFloor = 5.0;
constexpr std::int64_t kDefaultTimerCount = 5;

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
  setupVastLoader();
  setupTimedEventOccured();
}

void TelvoraScheduler::stop() {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  if (adsProvider_) adsProvider_->stop();
}

// ---- Fields that act when set ----

void TelvoraScheduler::setStreamConfig(std::optional<StreamConfig> streamConfig) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  streamConfig_ = std::move(streamConfig);
  strimConfigDidSet();
}

void TelvoraScheduler::setVideoType(std::optional<VideoType> videoType) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  videoType_ = videoType;
  if (adsProvider_) adsProvider_->videoType = videoType_;
}

void TelvoraScheduler::setAdsProvider(std::shared_ptr<AdsProvider> adsProvider) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  adsProvider_ = std::move(adsProvider);
  adsProviderDidSet();
}

void TelvoraScheduler::setPlaybackProgress(PlaybackProgress playbackProgress) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  playbackProgress_ = playbackProgress;
  // Held for the call: the event it sends may lead to a new behaviour.
  if (auto behaviour = behavaiour) behaviour->calculeteTimings(playbackProgress_);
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

void TelvoraScheduler::setupVastLoader() {
  // The loader answers on the HTTP client's thread; the answer is handled on
  // the main queue.
  vastLoader_ = std::make_unique<VASTLoader>(
      [weak = weak_from_this()](VASTLoader::LoadResult result) {
        RunLoop::main().async([weak, result = std::move(result)]() mutable {
          if (auto self = weak.lock()) self->vastLoaded(std::move(result));
        });
      },
      services_.http);
}

void TelvoraScheduler::requestVAST(const std::string& url, bool reserve) {
  if (!vastLoader_) return;
  // The reserve flag comes back with a success only, so a reserve fetch goes
  // through a loader of its own and its failure is told apart.
  if (reserve) {
    ++reserveFetchesInFlight_;
    if (!reserveLoader_) {
      reserveLoader_ = std::make_unique<VASTLoader>(
          [weak = weak_from_this()](VASTLoader::LoadResult result) {
            RunLoop::main().async([weak, result = std::move(result)]() mutable {
              if (auto self = weak.lock()) self->reserveLoaded(std::move(result));
            });
          },
          services_.http);
    }
    reserveLoader_->requestVAST(url, true);
    return;
  }
  ++fetchesInFlight_;
  vastLoader_->requestVAST(url, false);
}

void TelvoraScheduler::reserveLoaded(VASTLoader::LoadResult result) {
  if (reserveFetchesInFlight_ > 0) --reserveFetchesInFlight_;
  if (!result) return;  // dropped: the next break fetches its own
  const TelvoraVastList& ads = result.value().ads;
  reserveVast_.insert(reserveVast_.end(), ads.begin(), ads.end());
}

void TelvoraScheduler::vastLoaded(VASTLoader::LoadResult result) {
  if (fetchesInFlight_ > 0) --fetchesInFlight_;
  if (!result) {
    // Dropped, unless the break is due (or has run dry) and nothing else can
    // bring it ads.
    if (fetchesInFlight_ == 0) settleWithoutMoreAds();
    return;
  }
  const VASTLoader::Loaded& loaded = result.value();
  emptyFetches_ = loaded.ads.empty() ? emptyFetches_ + 1 : 0;
  loadedVast_.insert(loadedVast_.end(), loaded.ads.begin(), loaded.ads.end());
  appendVast();
}

void TelvoraScheduler::appendVast() {
  // Taken out first: the provider reports at once, and a report that asks
  // for more ads must not hand over the same ads again.
  const TelvoraVastList ads = std::exchange(loadedVast_, {});
  if (adsProvider_) adsProvider_->addNewVast(ads);
}

void TelvoraScheduler::prepareADS() {
  if (!currentEvent_ || !currentEvent_->vastURL()) return;
  if (!loadedVast_.empty()) {
    appendVast();
    return;
  }
  if (emptyFetches_ >= kMaxEmptyFetches) {
    settleWithoutMoreAds();
    return;
  }
  // The answer on its way checks the pool again; a second fetch would only
  // bring the same ads twice.
  if (fetchesInFlight_ > 0) return;
  requestVAST(*currentEvent_->vastURL(), false);
}

void TelvoraScheduler::prepareReserveAds(const std::string& url) {
  if (reserveVast_.empty()) requestVAST(url, true);
}

// ---- Timed events ----

void TelvoraScheduler::setupTimedEventOccured() {
  timedEventOccured_ = [weak = weak_from_this()](const TimedEvent& event) {
    if (auto self = weak.lock()) self->handle(event);
  };
}

void TelvoraScheduler::handle(const TimedEvent& event) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  if (eventHandler_) {
    SessionEvent told(SessionEvent::Kind::timedEvent);
    told.eventType = std::string(toString(event.type()));
    told.duration = event.duration();
    told.maxPods = event.maxPods();
    told.vastURL = event.vastURL();
    told.timeToNextAdd = event.timeToNextAdd();
    eventHandler_(told);
  }
  const std::optional<double>& timeToNextAdd = event.timeToNextAdd();
  TelvoraLogs::shared()->setNextQueTime(timeToNextAdd);
  TelvoraLogs::shared()->setAdPos(event.duration());
  if (adsProvider_) {
    TelvoraLogs::shared()->setCashedAds(
        static_cast<std::int64_t>(adsProvider_->vastManager().telvoraVast().size()));
  }

  const PreAdNotification notice = noticeSettings(streamConfig_);
  const auto timerCount = static_cast<double>(notice.timerCount.value_or(kDefaultTimerCount));
  const bool showNotice = timeToNextAdd && notice.showTimer.value_or(true) &&
                          *timeToNextAdd <= timerCount && *timeToNextAdd > 0;
  if (showNotice) {
    if (!viewsManager_->preAdNotificationViewIsActive() && !isPrerollActive_)
      addPreAdNotificationView(*timeToNextAdd);
  } else if (viewsManager_->preAdNotificationViewIsActive()) {
    viewsManager_->removePreAdNotificationView();
  }

  // Only wait and stopAd carry no duration: the behaviour's return to
  // waiting ends a running mid-roll.
  if (!event.duration() && adsInProgress_ && !isPrerollActive_) {
    adsInProgress_ = false;
    showAdsAfterLoad_ = false;
    preparationStarted_ = false;
    if (adsProvider_) adsProvider_->stopAllAds();
    minimumLoadingTime_.reset();
    viewsManager_->removeCoverView();
  }

  if (timeToNextAdd && changeObservationType) {
    const double threshold = std::max(kFastPollingFloor, timerCount + 1.0);
    const double duration = event.duration().value_or(0);
    const bool fast = (*timeToNextAdd <= threshold && *timeToNextAdd > 0) ||
                      (duration > 0 && duration < kFastPollingFloor);
    changeObservationType(fast ? ObservationType::fast : ObservationType::slow);
  }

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
      if (adsProvider_) adsProvider_->stopAllAds();
      break;
  }
}

void TelvoraScheduler::typePrepareSetupWith(const TimedEvent& event) {
  if (isPrerollActive_) {
    if (!startEventRecived_) prepareReserveAds(event.vastURL().value_or(""));
    startEventRecived_ = true;
  }
  if (preparationStarted_) return;  // the same break again
  minimumLoadingTime_.reset();
  preparationStarted_ = true;
  currentEvent_ = event;
  startNewBreak();
  if (adsProvider_) {
    adsProvider_->targetDuration = event.duration().value_or(0);
    adsProvider_->maxPods = event.maxPods().value_or(0);
    adsProvider_->adCofig = streamConfig_ ? streamConfig_->midrollAdConfig : std::nullopt;
  }
  prepareADS();
}

void TelvoraScheduler::typeStartSetupWith(const TimedEvent& event) {
  const double duration = event.duration().value_or(0);
  if (isPrerollActive_) {
    if (!startEventRecived_) prepareReserveAds(event.vastURL().value_or(""));
    startEventRecived_ = true;
    if (duration < kShortestStartSeconds) viewsManager_->removeCoverView();
  }
  if (startEventRecived_) return;
  const double shortest =
      minimumLoadingTime_ ? static_cast<double>(*minimumLoadingTime_) : kShortestStartSeconds;
  if (duration < shortest) return;  // too short to be worth loading

  minimumLoadingTime_.reset();
  startEventRecived_ = true;
  if (adsProvider_) {
    adsProvider_->targetDuration = duration;
    adsProvider_->maxPods = event.maxPods().value_or(0);
    adsProvider_->adCofig = streamConfig_ ? streamConfig_->midrollAdConfig : std::nullopt;
  }
  const std::int64_t loaded = adsProvider_ ? adsProvider_->vastManager().calculeVastDuration() : 0;
  currentEvent_ = event;

  if (!preparationStarted_) {
    // No prepare came first.
    preparationStarted_ = true;
    showAdsAfterLoad_ = true;
    startNewBreak();
    if (loaded > 0) showBreakNow();
    if (static_cast<double>(loaded) < duration) prepareADS();
    return;
  }
  if (loaded >= 1) {
    showBreakNow();
    return;
  }
  // Due: shown on the provider's next report. With no fetch on its way (the
  // preparing one failed) one is made now, so a report comes; with the
  // fetches used up the break is settled at once.
  showAdsAfterLoad_ = true;
  prepareADS();
}

// ---- The pre-roll ----

void TelvoraScheduler::strimConfigDidSet() {
  if (adsProvider_) adsProvider_->streamConfig = streamConfig_;
  const StreamConfig stream = streamConfig_.value_or(StreamConfig{});
  const std::int64_t pods = stream.prerollPods.value_or(0);
  if (pods <= 0) return;

  if (videoType_ == VideoType::vod) {
    RunLoop::main().async([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->pausePrerollContent();
    });
  } else if (adsProvider_) {
    adsProvider_->saveVolume();
  }
  if (behavaiour) behavaiour->ignoreEvents();
  showAdsAfterLoad_ = true;
  preparationStarted_ = true;
  isPrerollActive_ = true;

  const std::optional<std::string> adTag =
      stream.prerollAdConfig ? stream.prerollAdConfig->vastUrl : std::nullopt;
  const auto maxTime = static_cast<double>(stream.maxPrerollTime.value_or(0));
  currentEvent_ = TimedEvent(TimedEvent::EventType::start, maxTime, stream.prerollPods, adTag);
  startNewBreak();
  if (adsProvider_) {
    adsProvider_->targetDuration = maxTime;
    adsProvider_->maxPods = pods;
    adsProvider_->adCofig = stream.prerollAdConfig;
    adsProvider_->isPreroll = true;
  }
  prepareADS();
  addCoverView();

  if (!adTag) {
    // Nothing can ever fill it: it ends as shown, after the pause queued
    // above, so the content starts.
    RunLoop::main().async([weak = weak_from_this()] {
      auto self = weak.lock();
      if (self && self->isPrerollActive_ && self->showAdsAfterLoad_ && !self->adsInProgress_)
        self->giveUpBreak();
    });
  }
}

void TelvoraScheduler::pausePrerollContent() {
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

// ---- The provider's reports ----

void TelvoraScheduler::adsProviderDidSet() {
  if (!adsProvider_) return;
  adsProvider_->viewsManager = viewsManager_;
  adsProvider_->eventHandler = eventHandler_;
  adsProvider_->completion = [weak = weak_from_this()](ProviderResult result) {
    if (auto self = weak.lock()) self->providerReported(result);
  };
}

void TelvoraScheduler::providerReported(const ProviderResult& result) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  if (result) {
    const AdsProviderState& state = result.value();
    switch (state.kind) {
      case AdsProviderState::Kind::stopAdsLoadingAfterSkip:
        minimumLoadingTime_ = state.seconds;
        break;
      case AdsProviderState::Kind::adsLoaded:
        adsProviderAdsLoaded();
        break;
      case AdsProviderState::Kind::adsShowed:
        adsProviderAdsShowed();
        break;
    }
    return;
  }

  const ProviderError& error = result.error();
  if (error.kind == ProviderError::Kind::firstAddLoaded) {
    if (!preparationStarted_ || !showAdsAfterLoad_) return;
    adsInProgress_ = true;
    addCoverView();
    if (adsProvider_) adsProvider_->showAds();
    return;
  }

  // notEnoughAds: show what there is when the break is due, and fetch more.
  if (error.count == 0) {
    if (adsInProgress_ && adsProvider_ && adsProvider_->adInProgress()) breakRanDry_ = true;
  } else if (breakRanDry_) {
    resumeBreakThatRanDry();
  } else if (showAdsAfterLoad_) {
    showBreakNow();
  }
  prepareADS();
}

void TelvoraScheduler::adsProviderAdsLoaded() {
  if (breakRanDry_) {
    resumeBreakThatRanDry();
  } else if (showAdsAfterLoad_ && !adsInProgress_) {
    showBreakNow();
  }
  // Otherwise the ads wait with the provider for the break's start.
}

void TelvoraScheduler::adsProviderAdsShowed() {
  if (breakStarted_) {
    breakStarted_ = false;
    if (eventHandler_) eventHandler_(SessionEvent(SessionEvent::Kind::breakEnded));
  }
  adsInProgress_ = false;
  preparationStarted_ = false;
  showAdsAfterLoad_ = false;
  breakRanDry_ = false;
  emptyFetches_ = 0;
  if (auto behaviour = behavaiour) behaviour->adFinished();
  if (!isPrerollActive_) {
    viewsManager_->removeCoverView();
  } else {
    // The reserve ads feed the next prepareADS() without a new fetch.
    loadedVast_.insert(loadedVast_.end(), std::make_move_iterator(reserveVast_.begin()),
                       std::make_move_iterator(reserveVast_.end()));
    reserveVast_.clear();
    const bool midrollFollows = reserveEvent_ &&
                                reserveEvent_->type() == TimedEvent::EventType::start &&
                                reserveEvent_->duration().value_or(0) > kPrerollCoverBridge;
    isPrerollActive_ = false;
    if (midrollFollows) {
      if (adsProvider_) adsProvider_->saveVolume();  // the cover stays up
    } else {
      viewsManager_->removeCoverView();
      if (adsProvider_) adsProvider_->setVolume();
    }
  }
  showAdsAfterLoad_ = false;
  startEventRecived_ = false;
  isPrerollActive_ = false;
}

// ---- Breaks ----

void TelvoraScheduler::showBreakNow() {
  // The flags first: the provider may end the break before showAds() returns.
  showAdsAfterLoad_ = false;
  adsInProgress_ = true;
  addCoverView();
  if (!adsProvider_) return;
  if (!adsProvider_->adInProgress() && !breakStarted_) {
    breakStarted_ = true;
    if (eventHandler_) {
      SessionEvent told(SessionEvent::Kind::breakStarted);
      told.preroll = isPrerollActive_;
      told.targetDuration = adsProvider_->targetDuration;
      eventHandler_(told);
    }
  }
  adsProvider_->showAds();
}

void TelvoraScheduler::startNewBreak() {
  emptyFetches_ = 0;
  breakRanDry_ = false;
}

bool TelvoraScheduler::providerHoldsAds() const {
  return adsProvider_ && !adsProvider_->vastManager().telvoraVast().empty();
}

void TelvoraScheduler::resumeBreakThatRanDry() {
  breakRanDry_ = false;
  if (adsProvider_) adsProvider_->showAd();
}

void TelvoraScheduler::settleWithoutMoreAds() {
  if (adsInProgress_) {
    if (breakRanDry_) giveUpBreak();
    return;
  }
  if (!showAdsAfterLoad_) return;  // only preparing: its start decides
  if (providerHoldsAds()) {
    showBreakNow();
  } else {
    giveUpBreak();
  }
}

void TelvoraScheduler::giveUpBreak() {
  // Ended as if it had been shown: the provider reports adsShowed.
  if (adsProvider_) {
    adsProvider_->stopAllAds();
  } else {
    adsProviderAdsShowed();
  }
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
