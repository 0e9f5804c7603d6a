#include "adsdk/ReferenceAdsManager.hpp"

#include <telvora/platform/AdView.hpp>
#include <telvora/platform/MainQueue.hpp>

#include "adsdk/ClockAdMedia.hpp"
#include "base/Caseless.hpp"

#include <algorithm>
#include <cctype>

namespace telvora {
namespace {

constexpr std::size_t kMilestones = 4;
constexpr ClockDuration kLateRetry = std::chrono::milliseconds(20);
constexpr AdEventKind kMilestoneEvents[kMilestones] = {
    AdEventKind::firstQuartile, AdEventKind::midpoint, AdEventKind::thirdQuartile,
    AdEventKind::complete};
constexpr VastTrackingEvent kMilestoneTracking[kMilestones] = {
    VastTrackingEvent::firstQuartile, VastTrackingEvent::midpoint, VastTrackingEvent::thirdQuartile,
    VastTrackingEvent::complete};
constexpr std::string_view kMilestoneNames[kMilestones] = {"firstQuartile", "midpoint",
                                                           "thirdQuartile", "complete"};

}  // namespace

ReferenceAdsManager::ReferenceAdsManager(VastDocument ad,
                                         std::shared_ptr<AdDisplayContainer> container,
                                         std::shared_ptr<HttpFetcher> http, Tracker tracker,
                                         AdMediaFactory makeMedia)
    : ad_(std::move(ad)),
      container_(std::move(container)),
      tracker_(std::move(tracker)),
      makeMedia_(
          makeMedia
              ? std::move(makeMedia)
              : AdMediaFactory([http](const LinearAd& linear, const AdsRenderingSettings& settings,
                                      const std::shared_ptr<AdDisplayContainer>& view) {
                  return makeClockAdMedia(linear, settings, view, http);
                })),
      total_(fromSeconds(ad_.duration)) {
  tracker_.values().adServingId = ad_.adServingId;
  tracker_.values().universalAdIds = ad_.universalAdIds;
}

ReferenceAdsManager::~ReferenceAdsManager() {
  if (media_) media_->stop();
  removeView();
}

void ReferenceAdsManager::setDelegate(std::weak_ptr<AdsManagerDelegate> delegate) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  if (state_ != State::destroyed) delegate_ = std::move(delegate);
}

void ReferenceAdsManager::initialize(const AdsRenderingSettings& settings) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  if (state_ != State::created) return;
  media_ = makeMedia_(ad_, settings, container_);
  if (std::string played = media_->mediaFileURL(); !played.empty())
    tracker_.values().assetUri = std::move(played);
  state_ = State::preparing;
  const auto self = weak_from_this();
  media_->prepare({
      [self] {
        if (const auto manager = self.lock()) manager->mediaReady();
      },
      [self](int code, std::string message) {
        if (const auto manager = self.lock()) manager->mediaFailed(code, std::move(message));
      },
      [self] {
        if (const auto manager = self.lock()) manager->mediaEnded();
      },
  });
}

void ReferenceAdsManager::mediaReady() {
  if (state_ != State::preparing) return;
  const std::optional<ClockDuration> length = media_->duration();
  if (length && *length > ClockDuration::zero()) total_ = *length;
  // Neither the document nor the media knows the length (an HLS asset that
  // declared none, which the media could not tell): the media's end
  // decides, and no quarter is reached before it.
  lengthUnknown_ = !length && total_ <= ClockDuration::zero();
  state_ = State::loaded;
  reportLoaded();
}

// Before or during play: the ad is over, with an error instead of its end.
void ReferenceAdsManager::mediaFailed(int vastErrorCode, std::string message) {
  if (state_ == State::created || state_ == State::ended || state_ == State::destroyed) return;
  finalPosition_ = played();
  state_ = State::ended;
  timer_.invalidate();
  media_->stop();
  removeView();
  tracker_.fire("error", ad_.errors, toSeconds(finalPosition_), vastErrorCode);
  tell([&](AdsManagerDelegate& delegate) {
    delegate.adsManagerDidReceiveAdError(*this, AdError{AdErrorCode::playbackFailed, message});
  });
  // The error ends the ad as its end would: without this the ad player,
  // which waits for the ad's next event, would hold the break (and the
  // content under its cover) until the break's own time ran out.
  report(AdEventKind::allAdsCompleted);
  tell([&](AdsManagerDelegate& delegate) { delegate.adsManagerDidRequestContentResume(*this); });
}

// The media's end is the ad's, whatever its Duration said.
void ReferenceAdsManager::mediaEnded() {
  if (state_ != State::playing) return;
  lengthUnknown_ = false;
  total_ = std::max(ClockDuration::zero(), media_->position());
  reachMilestones();
}

void ReferenceAdsManager::start() {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  if (state_ != State::loaded) return;
  state_ = State::starting;
  post(&ReferenceAdsManager::show);
}

void ReferenceAdsManager::pause() {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  if (state_ != State::playing) return;
  media_->pause();
  state_ = State::paused;
  timer_.invalidate();
  track("pause", ad_.trackingFor(VastTrackingEvent::pause));
  post(&ReferenceAdsManager::reportPaused);
}

void ReferenceAdsManager::resume() {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  if (state_ != State::paused) return;
  media_->play();
  state_ = State::playing;
  track("resume", ad_.trackingFor(VastTrackingEvent::resume));
  post(&ReferenceAdsManager::reportResumed);
  scheduleNextMilestone();
}

void ReferenceAdsManager::destroy() {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  if (state_ == State::destroyed) return;
  if (state_ == State::playing || state_ == State::paused) {
    track("close", ad_.trackingFor(VastTrackingEvent::close));
  }
  finalPosition_ = played();
  state_ = State::destroyed;
  timer_.invalidate();
  delegate_.reset();
  if (media_) media_->stop();
  removeView();
}

AdPlaybackInfo ReferenceAdsManager::adPlaybackInfo() const {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  return {toSeconds(played()), toSeconds(total_)};
}

ClockDuration ReferenceAdsManager::played() const {
  if (state_ == State::ended || state_ == State::destroyed) return finalPosition_;
  if (!media_) return ClockDuration::zero();
  if (lengthUnknown_) return std::max(media_->position(), ClockDuration::zero());
  return std::clamp(media_->position(), ClockDuration::zero(), total_);
}

ClockDuration ReferenceAdsManager::milestone(std::size_t index) const {
  return total_ * static_cast<ClockDuration::rep>(index + 1) /
         static_cast<ClockDuration::rep>(kMilestones);
}

void ReferenceAdsManager::post(void (ReferenceAdsManager::*step)()) {
  RunLoop::main().async([weak = weak_from_this(), step] {
    if (const std::shared_ptr<ReferenceAdsManager> self = weak.lock()) ((*self).*step)();
  });
}

// Callers hold a strong reference to the manager: a delegate may drop its
// last one from inside the call.
template <class Call>
void ReferenceAdsManager::tell(Call&& call) {
  if (state_ == State::destroyed) return;
  if (const std::shared_ptr<AdsManagerDelegate> delegate = delegate_.lock()) call(*delegate);
}

void ReferenceAdsManager::report(AdEventKind kind) {
  tell([&](AdsManagerDelegate& delegate) {
    delegate.adsManagerDidReceiveAdEvent(*this, AdEvent{kind});
  });
}

void ReferenceAdsManager::show() {
  if (state_ != State::starting) return;
  tell([&](AdsManagerDelegate& delegate) { delegate.adsManagerDidRequestContentPause(*this); });
  if (state_ != State::starting) return;
  if (const std::shared_ptr<View> parent = container_ ? container_->adContainer() : nullptr) {
    view_ = std::make_shared<AdView>(Rect{0, 0, parent->frame.width, parent->frame.height},
                                     media_->mediaFileURL());
    parent->addSubview(view_);
  }
  // The ad starts where its media stands before it plays: read after `play()`,
  // a slow machine would report a millisecond or two already played.
  const double startedAt = toSeconds(played());
  media_->play();
  state_ = State::playing;
  tracker_.fire("impression", ad_.impressions, startedAt);
  tracker_.fire("start", ad_.trackingFor(VastTrackingEvent::start), startedAt);
  report(AdEventKind::started);
  if (state_ == State::playing) scheduleNextMilestone();
}

void ReferenceAdsManager::scheduleNextMilestone(bool late) {
  if (milestonesReached_ >= kMilestones || lengthUnknown_) return;
  ClockDuration due = std::max(ClockDuration::zero(), milestone(milestonesReached_) - played());
  // Decoded media can be a frame or a stall behind the time it was due: look
  // again a little later rather than at once.
  if (late) due = std::max(due, kLateRetry);
  timer_ = RunLoop::main().scheduleTimer(due, false, [weak = weak_from_this()] {
    if (const std::shared_ptr<ReferenceAdsManager> self = weak.lock()) self->reachMilestones();
  });
}

void ReferenceAdsManager::reachMilestones() {
  if (lengthUnknown_) return;
  const std::size_t before = milestonesReached_;
  while (state_ == State::playing && milestonesReached_ < kMilestones &&
         played() >= milestone(milestonesReached_)) {
    const std::size_t index = milestonesReached_++;
    track(kMilestoneNames[index], ad_.trackingFor(kMilestoneTracking[index]));
    report(kMilestoneEvents[index]);
    if (index + 1 == kMilestones) {
      end();
      return;
    }
  }
  if (state_ == State::playing) scheduleNextMilestone(milestonesReached_ == before);
}

// Also from a pause made inside the `complete` report: the ad is over.
void ReferenceAdsManager::end() {
  if (state_ != State::playing && state_ != State::paused) return;
  finalPosition_ = total_;
  state_ = State::ended;
  media_->stop();
  removeView();
  report(AdEventKind::allAdsCompleted);
  tell([&](AdsManagerDelegate& delegate) { delegate.adsManagerDidRequestContentResume(*this); });
}

void ReferenceAdsManager::track(std::string_view kind, const std::vector<std::string>& urls) {
  tracker_.fire(kind, urls, toSeconds(played()));
}

void ReferenceAdsManager::removeView() {
  if (!view_) return;
  view_->removeFromSuperview();
  view_.reset();
}

}  // namespace telvora
