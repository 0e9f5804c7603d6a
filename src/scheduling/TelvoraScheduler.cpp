#include "scheduling/TelvoraScheduler.hpp"

#include <telvora/PreAdNotification.hpp>
#include <telvora/TelvoraLogs.hpp>
#include <telvora/platform/MainQueue.hpp>
#include <telvora/platform/RunLoop.hpp>

#include "ads/AdPodPlayer.hpp"
#include "adsdk/BeaconSender.hpp"
#include "base/Uuid.hpp"
#include "scheduling/BreakApproach.hpp"
#include "scheduling/BreakEvents.hpp"
#include "views/ViewsManager.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <iterator>
#include <utility>

namespace telvora {
namespace {

constexpr double kPrerollCoverBridge = 3.1;  // a start this long after a pre-roll keeps the cover
// Seconds before the end of on-demand content when ticks come fast for its
// post-roll, and how far from the end a tick counts as the last frame (a
// tick may come as late as its reach, at most kLastFrameReach).
constexpr double kContentEndAhead = 3;
constexpr double kLastFrame = 0.1;
constexpr double kLastFrameReach = 0.5;

PreAdNotification noticeSettings(const std::optional<StreamConfig>& streamConfig) {
  if (streamConfig && streamConfig->preAdNotification) return *streamConfig->preAdNotification;
  return PreAdNotification{};
}

bool cueStream(const std::optional<StreamConfig>& streamConfig) {
  return streamConfig && streamConfig->breakingAdsMode == StreamConfig::Mode::cue;
}

// What asked for a break the behaviour sent: the behaviour of the stream's
// mode (scripted events, with no mode, count as the interval's).
AdBreak::Source midrollSource(const std::optional<StreamConfig>& streamConfig) {
  if (!streamConfig || !streamConfig->breakingAdsMode) return AdBreak::Source::interval;
  switch (*streamConfig->breakingAdsMode) {
    case StreamConfig::Mode::interval:
      return AdBreak::Source::interval;
    case StreamConfig::Mode::slots:
      return AdBreak::Source::slot;
    case StreamConfig::Mode::cue:
      return AdBreak::Source::cue;
    case StreamConfig::Mode::vmap:
      return AdBreak::Source::vmap;
  }
  return AdBreak::Source::interval;
}

}  // namespace

std::shared_ptr<TelvoraScheduler> TelvoraScheduler::create(const PlatformServices& services) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  return std::make_shared<TelvoraScheduler>(Token{}, services.completed());
}

TelvoraScheduler::TelvoraScheduler(Token, PlatformServices services)
    : services_(std::move(services)),
      wallClock_(services_.clock),
      beacons_(BeaconSender::create(services_.http)),
      viewsManager_(ViewsManager::create()),
      primaryId_(randomUUID()) {}

TelvoraScheduler::~TelvoraScheduler() = default;

void TelvoraScheduler::start() {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  fetchingEnabled_ = true;
  setupTimedEventOccurred();
  fetchVmap();
}

void TelvoraScheduler::stop() {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  pendingInterstitials_.clear();
  queuedBreaks_.clear();
  for (auto& [id, fetch] : assetLists_)
    if (fetch.task) fetch.task->cancel();
  assetLists_.clear();
  abandonBreak();
  if (podPlayer_) podPlayer_->stop();
}

SeekPolicy TelvoraScheduler::seekPolicy() const {
  return streamConfig_ ? streamConfig_->seekPolicy.value_or(SeekPolicy::last) : SeekPolicy::last;
}

bool TelvoraScheduler::replayAfterSeekBack() const {
  return streamConfig_ && streamConfig_->replayAfterSeekBack.value_or(false);
}

bool TelvoraScheduler::startEventReceived() const {
  if (isPrerollActive()) return break_.reserveRequested;
  return break_.phase == BreakPhase::due || adsInProgress();
}

// ---- Fields that act when set ----

void TelvoraScheduler::setStreamConfig(std::optional<StreamConfig> streamConfig) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  streamConfig_ = std::move(streamConfig);
  interstitials_.setRules(seekPolicy(), replayAfterSeekBack());
  placed_.setRules(seekPolicy(), replayAfterSeekBack());
  if (streamConfig_) {
    const auto seconds = [](std::optional<std::int64_t> value) -> std::optional<double> {
      if (!value) return std::nullopt;
      return static_cast<double>(*value);
    };
    spacing_.setRules({seconds(streamConfig_->minBreakGap), streamConfig_->maxBreaksPerHour,
                       streamConfig_->maxAdsPerHour});
  }
  placeSlots();
  streamConfigDidSet();
  fetchVmap();
}

void TelvoraScheduler::setVideoType(std::optional<VideoType> videoType) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  videoType_ = videoType;
  placeSlots();
  placeVmap();
}

void TelvoraScheduler::setPodPlayer(std::shared_ptr<AdPodPlayer> podPlayer) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  if (podPlayer_ && podPlayer_ != podPlayer) {
    // A break the earlier player is playing ends with it; one that is only
    // pending goes on with the new player, which mutes live content anew.
    if (adsInProgress()) abandonBreak();
    if (hold_.muted()) hold_.release(contentPlayer(), videoType_);
    podPlayer_->connect({}, {});
    podPlayer_->stop();
    // The earlier player's ads, and what the last break had left, go with it.
    pool_ = VASTManager();
    if (!break_.underWay()) {
      break_.secondsLeft = 0;
      break_.adsLeft = 0;
      break_.skipped = false;
    }
  }
  podPlayer_ = std::move(podPlayer);
  podPlayerDidSet();
}

void TelvoraScheduler::setPlaybackProgress(PlaybackProgress playbackProgress) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  playbackProgress_ = playbackProgress;
  inTick_ = true;
  wantedPolling_.reset();
  countViewing(playbackProgress_);
  // A seek's breaks first: the behaviour's event for the same place then
  // finds its break under way.
  checkPlacedBreaks(playbackProgress_);
  // Held for the call: the event it sends may lead to a new behaviour.
  if (auto current = behaviour) current->calculateTimings(playbackProgress_);
  checkInterstitials(playbackProgress_);
  checkVmap(playbackProgress_);
  checkContentEnd(playbackProgress_);
  inTick_ = false;
  if (wantedPolling_ && changeObservationType) changeObservationType(*wantedPolling_);
}

void TelvoraScheduler::wantPolling(ObservationType type) {
  if (!inTick_) {
    if (changeObservationType) changeObservationType(type);
    return;
  }
  if (!wantedPolling_ || type == ObservationType::fast) wantedPolling_ = type;
}

void TelvoraScheduler::setCloseCompletion(std::function<void()> closeCompletion) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  closeCompletion_ = std::move(closeCompletion);
}

void TelvoraScheduler::setEventHandler(SessionEventHandler handler) {
  eventHandler_ = std::move(handler);
  viewsManager_->eventHandler = eventHandler_;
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
        [weak, url](VASTLoader::LoadResult result) {
          RunLoop::main().async([weak, url, result = std::move(result)]() mutable {
            if (auto self = weak.lock()) self->reserveLoaded(url, std::move(result));
          });
        },
        services_.http)
        .requestVAST(adTagURL(url), true);
    return;
  }
  const BreakSupply::Ticket ticket = supply_.fetchStarted();
  VASTLoader(
      [weak, ticket, url](VASTLoader::LoadResult result) {
        RunLoop::main().async([weak, ticket, url, result = std::move(result)]() mutable {
          if (auto self = weak.lock()) self->vastLoaded(ticket, url, std::move(result));
        });
      },
      services_.http)
      .requestVAST(adTagURL(url), false);
}

void TelvoraScheduler::reserveLoaded(const std::string& url, VASTLoader::LoadResult result) {
  supply_.reserveFetchAnswered();
  if (!result) return;  // dropped: the next break fetches its own
  if (result.value().schedule) {
    adoptVmap(url, std::move(*result.value().schedule));
    return;
  }
  const TelvoraVastList& ads = result.value().ads;
  reserveVast_.insert(reserveVast_.end(), ads.begin(), ads.end());
}

void TelvoraScheduler::vastLoaded(BreakSupply::Ticket ticket, const std::string& url,
                                  VASTLoader::LoadResult result) {
  if (result && result.value().schedule && break_.source != AdBreak::Source::vmap) {
    // A schedule, not ads: the break that asked goes on with what it has
    // (or gives way), and the schedule's own breaks play as a VMAP
    // document's. A VMAP break's tag that answers so brings no ads: a
    // schedule never replaces the one it came from.
    const bool current = supply_.fetchAnswered(ticket, false, 0);
    std::vector<vmap::Break> breaks = std::move(*result.value().schedule);
    if (current && !supply_.fetching()) settleWithoutMoreAds();
    adoptVmap(url, std::move(breaks));
    return;
  }
  const std::size_t count = result ? result.value().ads.size() : 0;
  const bool current = supply_.fetchAnswered(ticket, !result, count);
  if (current && vmapBreak_ && break_.source == AdBreak::Source::vmap)
    vmapAdsAnswered(result ? &result.value().ads : nullptr);
  if (result) {
    // Ads are ads, whichever break asked for them.
    const TelvoraVastList& ads = result.value().ads;
    loadedVast_.insert(loadedVast_.end(), ads.begin(), ads.end());
    if (podPlayer_) {
      appendVast();
      return;
    }
  }
  // A failed answer settles a break that nothing else can bring ads;
  // one left over from an earlier break decides nothing.
  if (current && !result && !supply_.fetching()) settleWithoutMoreAds();
}

void TelvoraScheduler::appendVast() {
  if (!podPlayer_) return;  // kept for the player to come
  // Taken out first: the check acts at once, and one that asks for more ads
  // must not hand over the same ads again.
  const TelvoraVastList ads = std::exchange(loadedVast_, {});
  pool_.append(ads, services_.clock->now());
  trimPool();
  checkSupply();
}

void TelvoraScheduler::prepareADS() {
  if (break_.source == AdBreak::Source::interstitial && break_.underWay()) return;  // no VAST
  const std::optional<TimedEvent>& request = break_.request;
  if (!request) return;
  if (!loadedVast_.empty() && podPlayer_) {
    appendVast();
    return;
  }
  trimPool();
  // The pool can fill the break: it goes on with what the pool holds.
  if (podPlayer_ && poolFillsBreak()) {
    if (break_.phase == BreakPhase::due || break_.phase == BreakPhase::ranDry) supplyEnough();
    return;
  }
  if (!request->vastURL() || supply_.exhausted()) {
    settleWithoutMoreAds();  // nothing can bring more
    return;
  }
  // The answer on its way checks the pool again; a second fetch would only
  // bring the same ads twice.
  if (supply_.fetching()) return;
  requestVAST(*request->vastURL(), false);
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

void TelvoraScheduler::handle(const TimedEvent& given) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  // A break played once and not to be played again is no break at all.
  const TimedEvent event = passedBy(given) ? waitEvent(given.timeToNextAd().value_or(0)) : given;
  tellTimedEvent(event);
  TelvoraLogs::shared()->setNextBreakTime(event.timeToNextAd());
  TelvoraLogs::shared()->setAdPos(event.duration());
  if (podPlayer_) {
    TelvoraLogs::shared()->setCachedAds(static_cast<std::int64_t>(pool_.telvoraVast().size()));
  }

  const BreakApproach approach = BreakApproach::of(event, noticeSettings(streamConfig_));
  showOrRemoveNotice(approach, event.timeToNextAd());
  // In cue mode an event without a duration means the playhead is out of
  // the marked range: the break under way ends.
  if (!event.duration() && !isPrerollActive() && break_.end == AdBreak::End::whenRangeLeft)
    endBreakEarly();
  if (approach.polling) wantPolling(*approach.polling);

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
      // The stream marks the break's end: it ends now, whatever plays (an
      // interstitial says its own end).
      if (!isPrerollActive() && break_.source != AdBreak::Source::interstitial &&
          break_.phase != BreakPhase::idle && break_.phase != BreakPhase::preparing)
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
    const bool breakAhead =
        break_.phase == BreakPhase::idle || break_.phase == BreakPhase::preparing;
    if (!viewsManager_->preAdNotificationViewIsActive() && !isPrerollActive() && breakAhead)
      addPreAdNotificationView(*timeToNextAd);
  } else if (viewsManager_->preAdNotificationViewIsActive()) {
    viewsManager_->removePreAdNotificationView();
  }
}

void TelvoraScheduler::typePrepareSetupWith(const TimedEvent& event) {
  if (isPrerollActive()) {
    if (!break_.reserveRequested) prepareReserveAds(event.vastURL().value_or(""));
    break_.reserveRequested = true;
  }
  if (break_.phase != BreakPhase::idle) return;  // the same break again
  minimumLoadingTime_.reset();
  arm(event, midrollSource(streamConfig_));
  moveTo(BreakPhase::preparing);
  prepareADS();
}

void TelvoraScheduler::typeStartSetupWith(const TimedEvent& event) {
  const double duration = event.duration().value_or(0);
  if (isPrerollActive()) {
    if (!break_.reserveRequested) prepareReserveAds(event.vastURL().value_or(""));
    break_.reserveRequested = true;
    if (duration < kShortestBreakSeconds) viewsManager_->removeCoverView();
    return;
  }
  if (break_.phase != BreakPhase::idle && break_.phase != BreakPhase::preparing) return;
  const double shortest =
      minimumLoadingTime_ ? static_cast<double>(*minimumLoadingTime_) : kShortestBreakSeconds;
  if (duration < shortest) return;  // too short to be worth loading

  if (videoType_ == VideoType::vod) placed_.startedAt(playbackProgress_.position());
  if (spacingRefuses(midrollSource(streamConfig_), /*behaviourAsked=*/true)) return;
  beginBreak(event, midrollSource(streamConfig_), /*behaviourAsked=*/true);
}

void TelvoraScheduler::countViewing(const PlaybackProgress& progress) {
  // A live tick's position counts back from a playlist end that moves on
  // with every refresh: the content's own time says what played.
  double played = progress.position();
  if (videoType_ == VideoType::live) {
    const auto content = contentPlayer();
    const auto item = content ? content->currentItem() : nullptr;
    if (!item) return;
    played = item->currentTime();
  }
  spacing_.count(progress.clockTime() ? PlaybackProgress(played, progress.pollingDelay(),
                                                         *progress.clockTime(), progress.rate())
                                      : PlaybackProgress(played, progress.pollingDelay()));
}

bool TelvoraScheduler::spacingRefuses(AdBreak::Source source, bool behaviourAsked) {
  const std::optional<std::string> why = spacing_.refusal();
  if (!why) return false;
  if (source == AdBreak::Source::interval) {
    if (!std::exchange(spacingWaitTold_, true))
      TelvoraLogs::shared()->setPassedOver("an interval break waits: " + *why);
    return true;
  }
  TelvoraLogs::shared()->setPassedOver("a " + std::string(toString(source)) +
                                       " break dropped: " + *why);
  // Given up as if shown: the behaviour goes on to its next break.
  if (break_.phase == BreakPhase::preparing) moveTo(BreakPhase::idle);
  if (behaviourAsked) {
    if (auto current = behaviour) {
      current->breakStarted();
      current->adFinished();
    }
  }
  return true;
}

bool TelvoraScheduler::passedBy(const TimedEvent& event) const {
  if (videoType_ != VideoType::vod || placed_.empty()) return false;
  // A break due or on screen takes no other anyway; its own range's events
  // must still read as inside the range.
  if (break_.phase != BreakPhase::idle && break_.phase != BreakPhase::preparing) return false;
  const double now = playbackProgress_.position();
  switch (event.type()) {
    case TimedEvent::EventType::start:
      return !placed_.mayPlay(now);
    case TimedEvent::EventType::prepare:
      return !placed_.mayPlay(now + event.timeToNextAd().value_or(0));
    case TimedEvent::EventType::wait:
    case TimedEvent::EventType::stopAd:
      return false;
  }
  return false;
}

void TelvoraScheduler::beginBreak(const TimedEvent& event, AdBreak::Source source,
                                  bool behaviourAsked) {
  const double duration = event.duration().value_or(0);
  minimumLoadingTime_.reset();
  const bool wasPreparing = break_.phase == BreakPhase::preparing;
  arm(event, source);
  moveTo(BreakPhase::due);
  // Told before the break may be shown and over at once.
  if (behaviourAsked) {
    if (auto current = behaviour) current->breakStarted();
  }
  trimPool();
  const std::int64_t loaded = podPlayer_ ? pool_.poolDuration() : 0;
  if (loaded > 0) showBreakNow();
  // Without a preparation the break fetches what it lacks; a prepared one
  // has fetched already and only asks again while it is still due (its
  // fetch may have failed).
  if (break_.phase == BreakPhase::idle) return;  // shown and over at once
  if (wasPreparing ? break_.phase == BreakPhase::due : static_cast<double>(loaded) < duration) {
    prepareADS();
  }
}

// ---- Breaks at places of on-demand content ----

void TelvoraScheduler::placeSlots() {
  std::vector<PlacedBreaks::Placed> slots;
  const bool slotMode =
      streamConfig_ && streamConfig_->breakingAdsMode == StreamConfig::Mode::slots;
  if (videoType_ == VideoType::vod && slotMode && streamConfig_->slots) {
    for (const SlotConfig& slot : *streamConfig_->slots) {
      if (!slot.time) continue;
      const auto time = static_cast<double>(*slot.time);
      slots.push_back(PlacedBreaks::Placed{
          time, time, slotBreakEvent(TimedEvent::EventType::start, slot, *streamConfig_, 0)});
    }
  }
  placed_.update(AdBreak::Source::slot, std::move(slots));
}

void TelvoraScheduler::cuePointsChanged(const std::vector<CuePoint>& cuePoints, double streamEnd) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  if (auto current = behaviour) current->cuePointsChanged(cuePoints, streamEnd);
  std::vector<PlacedBreaks::Placed> ranges;
  if (videoType_ == VideoType::vod && cueStream(streamConfig_)) {
    for (const CuePoint& cue : cuePoints) {
      if (cue.type == CuePoint::CuePointType::breakEnd) continue;
      ranges.push_back(
          PlacedBreaks::Placed{cue.timeStart, cue.timeEnd,
                               cueBreakEvent(TimedEvent::EventType::start,
                                             cue.timeEnd - cue.timeStart, *streamConfig_, 0)});
    }
  }
  placed_.update(AdBreak::Source::cue, std::move(ranges));
}

void TelvoraScheduler::checkPlacedBreaks(const PlaybackProgress& progress) {
  // A pre-roll holds the content: what the viewer did meanwhile counts once
  // it is over.
  if (videoType_ != VideoType::vod || isPrerollActive() || placed_.empty()) return;
  const double reach = std::max(progress.pollingDelay(), 0.05) * std::max(progress.rate(), 1.0);
  for (PlacedBreaks::Placed& due : placed_.tick(progress.position(), reach)) {
    if (queuedBreaks_.size() < kMostQueuedBreaks) queuedBreaks_.push_back(std::move(due));
  }
  if (break_.phase == BreakPhase::idle || break_.phase == BreakPhase::preparing) startQueuedBreak();
}

bool TelvoraScheduler::startQueuedBreak() {
  if (queuedBreaks_.empty()) return false;
  const PlacedBreaks::Placed next = std::move(queuedBreaks_.front());
  queuedBreaks_.pop_front();
  if (spacingRefuses(next.source, /*behaviourAsked=*/false)) return startQueuedBreak();
  if (next.source == AdBreak::Source::vmap)
    return startVmapBreak(next.vmapBreak, VmapPlace::mid) || startQueuedBreak();
  if (break_.phase == BreakPhase::preparing) moveTo(BreakPhase::idle);
  beginBreak(next.request, next.source, /*behaviourAsked=*/false);
  return break_.underWay();
}

// ---- The end of on-demand content ----

void TelvoraScheduler::setContentDuration(double seconds) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  if (!std::isfinite(seconds) || seconds <= 0 || contentDuration_ == seconds) return;
  contentDuration_ = seconds;
  placeVmap();  // its shares of the content now have places
}

bool TelvoraScheduler::postrollWanted() const {
  return fetchingEnabled_ && streamConfig_ && streamConfig_->postrollPods.value_or(0) > 0;
}

void TelvoraScheduler::checkContentEnd(const PlaybackProgress& progress) {
  if (videoType_ != VideoType::vod || !contentDuration_) return;
  const double left = *contentDuration_ - progress.position();
  const bool postrollAhead = endBreakAhead();
  const double reach = std::max(progress.pollingDelay(), 0.05) * std::max(progress.rate(), 1.0);
  // Back from the end: the content may end again (its post-roll played), and
  // a break still loading there gives way.
  if (left > kContentEndAhead + reach) {
    contentEndTold_ = false;
    if (endBreakLoading()) endBreakGivesWay();
  }
  // Fast ticks before the end, so that one meets its last frame.
  if (left <= kContentEndAhead + reach) wantPolling(ObservationType::fast);
  if (left > std::min(reach, kLastFrameReach) + kLastFrame) return;
  if (break_.phase != BreakPhase::idle && break_.phase != BreakPhase::preparing) return;
  if (postrollAhead && startEndBreak()) return;
  if (!contentEndTold_) tellContentEnded();
}

bool TelvoraScheduler::endBreakAhead() const {
  return (postrollWanted() && !postrollPlayed_) || !vmap_.ends.empty();
}

bool TelvoraScheduler::endBreakLoading() const {
  const bool atEnd = break_.source == AdBreak::Source::postroll ||
                     (vmapBreak_ && vmapBreak_->place == VmapPlace::end);
  return atEnd && break_.underWay() && !break_.onScreen();
}

void TelvoraScheduler::endBreakGivesWay() {
  // The viewer left the end while its ads loaded: it comes due again when
  // the content next reaches its end, not here.
  if (break_.source == AdBreak::Source::postroll) {
    postrollPlayed_ = false;
  } else if (vmapBreak_) {
    vmap_.ends.push_front(vmapBreak_->index);
  }
  TelvoraLogs::shared()->setPassedOver("a break at the end waits: the viewer left the end");
  giveUpBreak(/*followUp=*/false);
}

bool TelvoraScheduler::startEndBreak() {
  if (postrollWanted() && !postrollPlayed_) {
    startPostroll();
    return true;
  }
  while (!vmap_.ends.empty()) {
    const std::size_t index = vmap_.ends.front();
    vmap_.ends.pop_front();
    if (startVmapBreak(index, VmapPlace::end)) return true;
  }
  return false;
}

void TelvoraScheduler::startPostroll() {
  postrollPlayed_ = true;
  if (break_.phase == BreakPhase::preparing) moveTo(BreakPhase::idle);
  const StreamConfig& stream = *streamConfig_;
  const std::optional<std::string> adTag =
      stream.postrollAdConfig ? stream.postrollAdConfig->vastUrl : std::nullopt;
  // The content waits at its last frame, not ended, while the ads load.
  hold_.keepPaused(contentPlayer(), [weak = weak_from_this()] {
    auto self = weak.lock();
    return self && self->break_.source == AdBreak::Source::postroll && self->break_.underWay();
  });
  beginBreak(TimedEvent(TimedEvent::EventType::start,
                        static_cast<double>(stream.maxPostrollTime.value_or(0)),
                        stream.postrollPods, adTag),
             AdBreak::Source::postroll, /*behaviourAsked=*/false);
}

void TelvoraScheduler::tellContentEnded() {
  contentEndTold_ = true;
  if (eventHandler_) eventHandler_(SessionEvent(SessionEvent::Kind::contentEnded));
}

// ---- The pre-roll ----

void TelvoraScheduler::streamConfigDidSet() {
  const StreamConfig stream = streamConfig_.value_or(StreamConfig{});
  const std::int64_t pods = stream.prerollPods.value_or(0);
  if (pods <= 0) return;
  // The pre-roll comes first: a mid-roll being prepared waits for its start
  // again; a break under way is not interrupted by one.
  if (break_.phase == BreakPhase::preparing) moveTo(BreakPhase::idle);
  if (break_.phase != BreakPhase::idle) return;

  reserveEvent_.reset();  // only what the behaviour asks during the pre-roll counts after it
  if (auto current = behaviour) current->ignoreEvents();
  const std::optional<std::string> adTag =
      stream.prerollAdConfig ? stream.prerollAdConfig->vastUrl : std::nullopt;
  arm(TimedEvent(TimedEvent::EventType::start,
                 static_cast<double>(stream.maxPrerollTime.value_or(0)), stream.prerollPods, adTag),
      AdBreak::Source::preroll);
  moveTo(BreakPhase::due);
  holdContentForPreroll();
  addCoverView();
  prepareADS();
}

void TelvoraScheduler::holdContentForPreroll() {
  if (videoType_ == VideoType::vod) {
    RunLoop::main().async([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->pausePrerollContent();
    });
  } else if (podPlayer_) {
    hold_.mute(contentPlayer(), videoType_);
  }
}

void TelvoraScheduler::pausePrerollContent() {
  if (!isPrerollActive()) return;  // ended meanwhile: the content is its own again
  // The host cannot start the content while the pre-roll is pending.
  hold_.keepPaused(contentPlayer(), [weak = weak_from_this()] {
    auto self = weak.lock();
    return self && self->isPrerollActive();
  });
}

void TelvoraScheduler::prerollShowed() {
  // An interstitial due meanwhile (one before the content) plays now, under
  // the same cover.
  if (!pendingInterstitials_.empty()) {
    hold_.stopKeepingPaused();  // the interstitial holds the content its own way
    if (startPendingInterstitial()) {
      break_.followsPreroll = true;
      return;
    }
  }
  // The reserve ads feed the next prepareADS() without a new fetch.
  loadedVast_.insert(loadedVast_.end(), std::make_move_iterator(reserveVast_.begin()),
                     std::make_move_iterator(reserveVast_.end()));
  reserveVast_.clear();
  break_.reserveRequested = false;
  hold_.stopKeepingPaused();
  // The behaviour asked for a long break while the pre-roll played (a slot
  // at the content's first second, say): it runs now, under the same cover.
  // Without one, or when it cannot run, the content is the viewer's again.
  const bool midrollFollows = reserveEvent_ &&
                              reserveEvent_->type() == TimedEvent::EventType::start &&
                              reserveEvent_->duration().value_or(0) > kPrerollCoverBridge;
  if (midrollFollows) {
    if (podPlayer_) hold_.mute(contentPlayer(), videoType_);
    const TimedEvent start = *reserveEvent_;
    typeStartSetupWith(start);
    if (break_.phase != BreakPhase::idle) {
      break_.followsPreroll = true;
      return;
    }
  }
  viewsManager_->removeCoverView();
  if (podPlayer_) hold_.release(contentPlayer(), videoType_);
}

// ---- The break ----

void TelvoraScheduler::arm(const TimedEvent& request, AdBreak::Source source) {
  const bool cue = cueStream(streamConfig_);
  break_.source = source;
  // A stream's marked breaks run on the stream's clock; a pre-roll before
  // one counts its time the same way, but ends only when filled.
  break_.fill = cue ? AdBreak::Fill::byClock : AdBreak::Fill::byLength;
  const bool aroundContent =
      source == AdBreak::Source::preroll || source == AdBreak::Source::postroll;
  break_.end = cue && !aroundContent ? AdBreak::End::whenRangeLeft : AdBreak::End::whenFilled;
  break_.request = request;
  // A VMAP break before or after the content skips like the pre- or
  // post-roll.
  const bool vmapStart =
      source == AdBreak::Source::vmap && vmapBreak_ && vmapBreak_->place == VmapPlace::start;
  const bool vmapEnd =
      source == AdBreak::Source::vmap && vmapBreak_ && vmapBreak_->place == VmapPlace::end;
  if (streamConfig_) {
    break_.adConfig =
        source == AdBreak::Source::preroll || vmapStart  ? streamConfig_->prerollAdConfig
        : source == AdBreak::Source::postroll || vmapEnd ? streamConfig_->postrollAdConfig
                                                         : streamConfig_->midrollAdConfig;
  } else {
    break_.adConfig.reset();
  }
  break_.secondsLeft = std::min(request.duration().value_or(0), kLongestBreakSeconds);
  break_.adsLeft = request.maxPods().value_or(0);
  break_.adsStarted = 0;
  // The hourly cap of ads holds for the library's own breaks, not for the
  // stream's interstitials.
  if (const std::optional<std::int64_t> allowed = spacing_.adsAllowed();
      allowed && source != AdBreak::Source::interstitial)
    break_.adsLeft = std::min(break_.adsLeft, *allowed);
  break_.lastAd = false;
  break_.reserveRequested = false;
  break_.followsPreroll = false;
}

void TelvoraScheduler::moveTo(BreakPhase next) {
  assert(canMove(break_.phase, next));
  if (!canMove(break_.phase, next)) return;
  // Fetches made for one break, or between breaks, count for nothing else.
  if (break_.phase == BreakPhase::idle || next == BreakPhase::idle) supply_.newBreak();
  break_.phase = next;

  // How long the break may wait and take.
  const ClockDuration now = services_.clock->now();
  const ClockDuration loading = fromSeconds(kAdLoadingTimeout);
  switch (next) {
    case BreakPhase::idle:
      break_.deadline.reset();
      waitTimer_.invalidate();
      break;
    case BreakPhase::preparing:
      break;
    case BreakPhase::due: {
      const double target = break_.request ? break_.request->duration().value_or(0) : 0;
      break_.deadline = now + fromSeconds(std::clamp(target, 0.0, kLongestBreakSeconds)) + loading;
      waitUntil(now + loading);
      break;
    }
    case BreakPhase::showing:
      waitUntil(*break_.deadline);
      break;
    case BreakPhase::ranDry:
      waitUntil(std::min(now + loading, *break_.deadline));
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
  switch (break_.phase) {
    case BreakPhase::due:
    case BreakPhase::ranDry:
      settleWithoutMoreAds();
      return;
    case BreakPhase::showing:
      // The deadline: the ad under way (if it may still start) is the last.
      finishAfterCurrentAd();
      return;
    case BreakPhase::idle:
    case BreakPhase::preparing:
      return;
  }
}

void TelvoraScheduler::showBreakNow() {
  if (!podPlayer_) return;  // due until a player comes
  // The phase first: the pod may end the break before startPod() returns.
  moveTo(BreakPhase::showing);
  addCoverView();
  // The break is here: a notice of one to come goes.
  if (viewsManager_->preAdNotificationViewIsActive()) viewsManager_->removePreAdNotificationView();
  spacing_.breakStarted();
  spacingWaitTold_ = false;
  if (eventHandler_) {
    SessionEvent told(SessionEvent::Kind::breakStarted);
    told.preroll = break_.preroll();
    told.postroll = break_.source == AdBreak::Source::postroll;
    told.targetDuration = break_.secondsLeft;
    told.source = std::string(toString(break_.source));
    if (break_.source == AdBreak::Source::vmap) vmapBreakShown(told);
    if (break_.source == AdBreak::Source::interstitial && !interstitial_.due.group.empty()) {
      told.breakId = interstitial_.due.group.front().id;
      told.preroll = interstitial_.due.preroll;
      told.postroll = interstitial_.due.postroll;
    }
    eventHandler_(told);
  }
  startPod();
}

void TelvoraScheduler::endBreakEarly() {
  switch (break_.phase) {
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
      finishAfterCurrentAd();
      return;
  }
}

void TelvoraScheduler::settleWithoutMoreAds() {
  if (break_.source == AdBreak::Source::interstitial) {
    // Its assets did not come in time; one on screen goes on with its own.
    if (break_.phase == BreakPhase::due) giveUpBreak();
    return;
  }
  switch (break_.phase) {
    case BreakPhase::due:
      if (poolHoldsAds()) {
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

void TelvoraScheduler::giveUpBreak(bool followUp) {
  // Ended as if it had been shown. A break on screen ends through its pod,
  // which stops the ad under way; one never shown ends here, and the pool
  // keeps its ads.
  if (adsInProgress() && podPlayer_) {
    stopPod(followUp);
    return;
  }
  breakOver(followUp);
}

void TelvoraScheduler::abandonBreak() {
  // Nothing follows it: no mid-roll after a pre-roll.
  const bool preroll = isPrerollActive();
  const bool onScreen = adsInProgress();
  hold_.stopKeepingPaused();
  break_.reserveRequested = false;
  playoutTimer_.invalidate();
  if (break_.phase == BreakPhase::preparing) moveTo(BreakPhase::idle);
  if (break_.phase != BreakPhase::idle) giveUpBreak(/*followUp=*/false);
  // A break on screen gave the content back as it ended; a pending pre-roll
  // held it paused or muted.
  if (preroll && !onScreen && podPlayer_) hold_.release(contentPlayer(), videoType_);
  viewsManager_->removeCoverView();
  viewsManager_->removePreAdNotificationView();
}

void TelvoraScheduler::breakOver(bool followUp) {
  if (break_.phase == BreakPhase::idle) return;  // no break to end
  const bool shown = break_.onScreen();
  if (shown) spacing_.breakEnded();
  if (shown && eventHandler_) eventHandler_(SessionEvent(SessionEvent::Kind::breakEnded));
  const bool preroll = break_.preroll() && followUp;
  const bool held = std::exchange(break_.followsPreroll, false);
  const bool interstitial = break_.source == AdBreak::Source::interstitial;
  const bool postroll = break_.source == AdBreak::Source::postroll;
  std::optional<VmapRun> vmapRun;
  if (break_.source == AdBreak::Source::vmap) vmapRun = std::exchange(vmapBreak_, std::nullopt);
  const bool vmapAround = vmapRun && vmapRun->place != VmapPlace::mid;
  if (vmapRun && shown) {
    sendVmapTracking(vmapRun->tracking, "breakEnd");
  } else if (vmapRun && followUp) {
    // Its ads never came: a failed or empty answer, or none in time.
    sendVmapTracking(vmapRun->tracking, "error", vmapRun->errorCode.value_or(kVmapTimedOut));
  }
  if ((postroll || vmapAround) && !shown) {
    // Never on screen: it held the content paused while it waited.
    hold_.stopKeepingPaused();
    if (podPlayer_) hold_.release(contentPlayer(), videoType_);
  }
  if (interstitial && !shown) {
    // Never on screen (its assets did not come): it held the content itself.
    returnFromInterstitial(followUp);
    hold_.stopKeepingPaused();
    if (podPlayer_) hold_.release(contentPlayer(), videoType_);
  }
  moveTo(BreakPhase::idle);
  if (auto current = behaviour) current->adFinished();
  if (preroll) {
    prerollShowed();
    return;
  }
  if ((postroll || (vmapRun && vmapRun->place == VmapPlace::end)) && followUp) {
    if (startEndBreak()) return;
    tellContentEnded();
  }
  if (followUp && vmapRun && vmapRun->place == VmapPlace::start && startVmapStart()) return;
  // An interstitial that came due meanwhile plays now, under the same cover;
  // then the breaks a seek made due, in turn.
  if (followUp && startPendingInterstitial()) return;
  if (followUp && startQueuedBreak()) return;
  viewsManager_->removeCoverView();
  // A break that followed a pre-roll held the content from then on; shown,
  // it gave the content back as it ended, else it does so here.
  if (held && !shown && podPlayer_) hold_.release(contentPlayer(), videoType_);
}

bool TelvoraScheduler::poolHoldsAds() const {
  return podPlayer_ && !pool_.telvoraVast().empty();
}

bool TelvoraScheduler::poolFillsBreak() const {
  const auto seconds = static_cast<double>(pool_.poolDuration());
  const std::size_t count = pool_.telvoraVast().size();
  return seconds > break_.secondsLeft || seconds >= kFetchAheadSeconds ||
         static_cast<std::int64_t>(count) >= break_.adsLeft || count >= kMostPooledAds;
}

void TelvoraScheduler::trimPool() {
  // The ad under way is the pool's first: it stays until it ends.
  if (podPlayer_ && podPlayer_->adUnderWay()) return;
  pool_.trim(services_.clock->now() - fromSeconds(kPooledAdLifetime), kMostPooledAds);
}

std::int64_t TelvoraScheduler::remainingThreshold() const {
  constexpr std::int64_t kDefaultThreshold = 3;
  if (streamConfig_ && streamConfig_->stopFetchingAdsBelowXRemainingSec)
    return *streamConfig_->stopFetchingAdsBelowXRemainingSec;
  return kDefaultThreshold;
}

// ---- Views ----

std::shared_ptr<ContentPlayer> TelvoraScheduler::contentPlayer() const {
  if (!podPlayer_ || !podPlayer_->avPlayer()) return nullptr;
  return podPlayer_->avPlayer()->contentPlayer;
}

void TelvoraScheduler::addCoverView() {
  if (!podPlayer_ || !podPlayer_->avPlayer()) return;
  if (const auto& view = podPlayer_->avPlayer()->videoView) viewsManager_->addCoverView(view);
}

void TelvoraScheduler::addPreAdNotificationView(double duration) {
  if (!podPlayer_ || !podPlayer_->avPlayer()) return;
  const auto& view = podPlayer_->avPlayer()->videoView;
  if (!view) return;
  const PreAdNotification notice = noticeSettings(streamConfig_);
  viewsManager_->addPreAdNotificationView(
      duration, view, notice.position.value_or(PreAdNotification::Position::bottom_left),
      notice.text);
}

}  // namespace telvora
