#pragma once

#include <telvora/platform/AdDisplayContainer.hpp>
#include <telvora/platform/AdMedia.hpp>
#include <telvora/platform/AdsManager.hpp>
#include <telvora/platform/Clock.hpp>
#include <telvora/platform/RunLoop.hpp>

#include "adsdk/Tracker.hpp"
#include "adsdk/VastDocument.hpp"

#include <cstddef>
#include <memory>
#include <string>

namespace telvora {

class AdView;
class HttpFetcher;

// The reference SDK's ads manager: plays one inline ad through its AdMedia
// (the reference SDK's runs the main run loop's clock without decoding
// anything; a real player's decodes the media file) and reports and tracks
// it as a real player would.
//
// After initialize(): the media is prepared, then `loaded`. Media that cannot
// be prepared or played fires the ad's error URLs with the media's VAST error
// code and reports an AdError (playbackFailed), then ends the ad as its end
// would (`allAdsCompleted`, content resume requested). After start(), in one task:
// content pause requested, the ad's view (AdView) added on top of the container's view, the
// impression and start URLs fired, `started`; then, at a quarter, half and three quarters of the
// ad's Duration of playing time, firstQuartile, midpoint and thirdQuartile; at the Duration (the
// media's own length once it is known), or when the media ends first, `complete`, the view taken
// away, `allAdsCompleted`, content resume requested. Each event fires its
// tracking URLs just before it is reported. pause() freezes the playing time
// and fires the pause URLs, resume() lets it run again and fires the resume
// URLs. destroy() of a showing ad fires its close URLs.
//
// Made by ReferenceAdsLoader; main queue only. Dropping the manager without
// destroy() also takes its view away, but fires nothing.
class ReferenceAdsManager final : public AdsManager,
                                  public std::enable_shared_from_this<ReferenceAdsManager> {
 public:
  // `tracker`: the ad's request chain's. `makeMedia`: null plays on the
  // clock (makeClockAdMedia).
  ReferenceAdsManager(VastDocument ad, std::shared_ptr<AdDisplayContainer> container,
                      std::shared_ptr<HttpFetcher> http, Tracker tracker,
                      AdMediaFactory makeMedia = nullptr);
  ~ReferenceAdsManager() override;

  void setDelegate(std::weak_ptr<AdsManagerDelegate> delegate) override;
  void initialize(const AdsRenderingSettings& settings) override;
  void start() override;
  void pause() override;
  void resume() override;
  void destroy() override;
  AdPlaybackInfo adPlaybackInfo() const override;

 private:
  enum class State { created, preparing, loaded, starting, playing, paused, ended, destroyed };

  ClockDuration played() const;
  ClockDuration milestone(std::size_t index) const;
  // Runs `step` on the main queue later, unless the manager is gone by then.
  void post(void (ReferenceAdsManager::*step)());
  template <class Call>
  void tell(Call&& call);
  void report(AdEventKind kind);
  void reportLoaded() { report(AdEventKind::loaded); }
  void reportPaused() { report(AdEventKind::paused); }
  void reportResumed() { report(AdEventKind::resumed); }
  void mediaReady();
  void mediaFailed(int vastErrorCode, std::string message);
  void mediaEnded();
  void show();
  // `late`: the timer came and the media had not got there yet.
  void scheduleNextMilestone(bool late = false);
  void reachMilestones();
  void end();
  void removeView();
  // Fires the ad's URLs for `event`, named as in its document.
  void track(std::string_view kind, const std::vector<std::string>& urls);

  VastDocument ad_;
  std::shared_ptr<AdDisplayContainer> container_;
  Tracker tracker_;
  std::weak_ptr<AdsManagerDelegate> delegate_;
  AdMediaFactory makeMedia_;
  std::unique_ptr<AdMedia> media_;
  std::shared_ptr<AdView> view_;
  State state_ = State::created;
  ClockDuration total_;
  bool lengthUnknown_ = false;         // until the media ends
  ClockDuration finalPosition_{};      // where the media was when it went
  std::size_t milestonesReached_ = 0;  // of the four quarter points
  Timer timer_;
};

}  // namespace telvora
