/*
 * Plays one VAST ad without decoding media, timing it on the main run loop's clock while firing
 * its tracking URLs and delegate events. The state_ value gates the steps: initialize, start,
 * pause and resume do nothing outside the one state each expects. Playing time is playedBefore_
 * plus the running stretch since stretchStart_, so pause and resume only close and open stretches.
 * One timer at a time waits for the next quarter point; reachMilestones reports every point passed
 * and ends the ad at the last. Deferred steps go through post(), which holds only a weak
 * reference.
 */
#include "platform/adsdk/ReferenceAdsManager.hpp"

#include "platform/text/Caseless.hpp"

#include "platform/adsdk/AdView.hpp"
#include "platform/runloop/MainQueue.hpp"

#include <algorithm>
#include <cctype>

namespace telvora {
namespace {

// Index i of both tables pairs a delegate event with the tracking event fired for it; the last
// entry ends the ad.
constexpr std::size_t kMilestones = 4;
constexpr AdEventKind kMilestoneEvents[kMilestones] = {
    AdEventKind::firstQuartile, AdEventKind::midpoint, AdEventKind::thirdQuartile,
    AdEventKind::complete};
constexpr VastTrackingEvent kMilestoneTracking[kMilestones] = {
    VastTrackingEvent::firstQuartile, VastTrackingEvent::midpoint, VastTrackingEvent::thirdQuartile,
    VastTrackingEvent::complete};

// The first media file of the most preferred type; the ad's first media file
// when no type is preferred or none matches.
std::string chooseMediaFile(const VastDocument& ad, const AdsRenderingSettings& settings) {
  // The outer loop runs over the preferred types, so the order of settings.mimeTypes decides, not
  // the order of the ad's files.
  for (const std::string& type : settings.mimeTypes) {
    for (const VastMediaFile& file : ad.mediaFiles) {
      if (equalsIgnoringCase(file.type, type)) return file.url;
    }
  }
  // An ad without media files gets an empty URL, which is still handed to the AdView.
  return ad.mediaFiles.empty() ? std::string() : ad.mediaFiles.front().url;
}

}  // namespace

// total_ reads ad_.duration, which works because ad_ is declared, and so initialized, before
// total_.
ReferenceAdsManager::ReferenceAdsManager(VastDocument ad,
                                         std::shared_ptr<AdDisplayContainer> container,
                                         std::shared_ptr<ContentPlayhead> playhead,
                                         std::shared_ptr<HttpFetcher> http)
    : ad_(std::move(ad)),
      container_(std::move(container)),
      tracker_(std::move(http), std::move(playhead)),
      total_(fromSeconds(ad_.duration)) {}

ReferenceAdsManager::~ReferenceAdsManager() {
  removeView();
}

void ReferenceAdsManager::setDelegate(std::weak_ptr<AdsManagerDelegate> delegate) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  // Once destroyed, the delegate stays reset, so no later event reaches it.
  if (state_ != State::destroyed) delegate_ = std::move(delegate);
}

void ReferenceAdsManager::initialize(const AdsRenderingSettings& settings) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  if (state_ != State::created) return;
  mediaFileURL_ = chooseMediaFile(ad_, settings);
  state_ = State::loaded;
  // Posted rather than reported here, so the delegate hears loaded only after initialize has
  // returned.
  post(&ReferenceAdsManager::reportLoaded);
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
  // Read while the state is still playing; afterwards played() would return the stale
  // playedBefore_.
  playedBefore_ = played();
  state_ = State::paused;
  timer_.invalidate();
  tracker_.fire(ad_.trackingFor(VastTrackingEvent::pause));
  post(&ReferenceAdsManager::reportPaused);
}

void ReferenceAdsManager::resume() {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  if (state_ != State::paused) return;
  // Opens a new stretch, so the paused interval is never counted.
  stretchStart_ = RunLoop::main().now();
  state_ = State::playing;
  tracker_.fire(ad_.trackingFor(VastTrackingEvent::resume));
  post(&ReferenceAdsManager::reportResumed);
  scheduleNextMilestone();
}

void ReferenceAdsManager::destroy() {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  if (state_ == State::destroyed) return;
  // Close URLs fire only for an ad that was showing; a loaded, starting or ended ad closes
  // silently.
  if (state_ == State::playing || state_ == State::paused) {
    tracker_.fire(ad_.trackingFor(VastTrackingEvent::close));
  }
  // Freezes the playing time before the state change, so adPlaybackInfo still reports how far the
  // ad got.
  playedBefore_ = played();
  state_ = State::destroyed;
  timer_.invalidate();
  delegate_.reset();
  removeView();
}

AdPlaybackInfo ReferenceAdsManager::adPlaybackInfo() const {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  const ClockDuration time = played();
  // At or past total_, the ad's own duration is returned as it stands rather than a converted
  // clock value.
  return {time >= total_ ? ad_.duration : toSeconds(time), ad_.duration};
}

ClockDuration ReferenceAdsManager::played() const {
  if (state_ != State::playing) return playedBefore_;
  // Clamped to total_, so a late timer never counts more than the ad's duration.
  return std::min(total_, playedBefore_ + (RunLoop::main().now() - stretchStart_));
}

ClockDuration ReferenceAdsManager::milestone(std::size_t index) const {
  // Multiplies before dividing: for a 20 s ad, index 0 gives 5 s, index 1 gives 10 s, and index 3
  // gives 20 s.
  return total_ * static_cast<ClockDuration::rep>(index + 1) /
         static_cast<ClockDuration::rep>(kMilestones);
}

void ReferenceAdsManager::post(void (ReferenceAdsManager::*step)()) {
  // The queued step neither keeps the manager alive nor runs once it is gone.
  RunLoop::main().async([weak = weak_from_this(), step] {
    if (const std::shared_ptr<ReferenceAdsManager> self = weak.lock()) ((*self).*step)();
  });
}

// Callers hold a strong reference to the manager: a delegate may drop its
// last one from inside the call.
template <class Call>
void ReferenceAdsManager::tell(Call&& call) {
  // Nothing reaches the delegate after destroy, even from a step already queued.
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
  // The delegate may have destroyed the manager while handling the pause request; in that case it
  // stops here, before adding a view.
  if (state_ != State::starting) return;
  // Without a container or parent view, the ad still plays and tracks, with nothing drawn.
  if (const std::shared_ptr<View> parent = container_ ? container_->adContainer() : nullptr) {
    view_ = std::make_shared<AdView>(Rect{0, 0, parent->frame.width, parent->frame.height},
                                     mediaFileURL_);
    parent->addSubview(view_);
  }
  stretchStart_ = RunLoop::main().now();
  state_ = State::playing;
  tracker_.fire(ad_.impressions);
  tracker_.fire(ad_.trackingFor(VastTrackingEvent::start));
  report(AdEventKind::started);
  if (state_ == State::playing) scheduleNextMilestone();
}

void ReferenceAdsManager::scheduleNextMilestone() {
  if (milestonesReached_ >= kMilestones) return;
  const ClockDuration due =
      std::max(ClockDuration::zero(), milestone(milestonesReached_) - played());
  timer_ = RunLoop::main().scheduleTimer(due, false, [weak = weak_from_this()] {
    if (const std::shared_ptr<ReferenceAdsManager> self = weak.lock()) self->reachMilestones();
  });
}

void ReferenceAdsManager::reachMilestones() {
  // Loops so that each quarter point passed since the last timer is reported in order, as when the
  // timer fires late.
  while (state_ == State::playing && milestonesReached_ < kMilestones &&
         played() >= milestone(milestonesReached_)) {
    const std::size_t index = milestonesReached_++;
    tracker_.fire(ad_.trackingFor(kMilestoneTracking[index]));
    report(kMilestoneEvents[index]);
    if (index + 1 == kMilestones) {
      end();
      return;
    }
  }
  // A report may have paused or destroyed the manager, so only a still playing ad arms the next
  // timer.
  if (state_ == State::playing) scheduleNextMilestone();
}

// Also from a pause made inside the `complete` report: the ad is over.
void ReferenceAdsManager::end() {
  if (state_ != State::playing && state_ != State::paused) return;
  // Marks the whole ad as played, whatever the clock showed when complete was reported.
  playedBefore_ = total_;
  state_ = State::ended;
  removeView();
  report(AdEventKind::allAdsCompleted);
  tell([&](AdsManagerDelegate& delegate) { delegate.adsManagerDidRequestContentResume(*this); });
}

void ReferenceAdsManager::removeView() {
  if (!view_) return;
  view_->removeFromSuperview();
  view_.reset();
}

}  // namespace telvora
