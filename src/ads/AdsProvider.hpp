#pragma once

#include <telvora/AdConfig.hpp>
#include <telvora/SessionEvent.hpp>
#include <telvora/StreamConfig.hpp>
#include <telvora/TelvoraAVPlayer.hpp>
#include <telvora/VideoType.hpp>
#include <telvora/platform/AdSdk.hpp>
#include <telvora/platform/NotificationCenter.hpp>
#include <telvora/platform/PlatformServices.hpp>
#include <telvora/platform/RunLoop.hpp>

#include "ads/AdsProviderState.hpp"
#include "vast/VASTManager.hpp"

#include <functional>
#include <memory>
#include <optional>

namespace telvora {

class ViewsManager;

// Plays the ads of one break (a pod), one single-ad VAST document after
// another, through the video-ad SDK over the host's video view, and reports
// to the scheduler how far the break's supply and the break itself have got.
//
// The scheduler configures it before each break (the public fields below),
// hands it every batch of ads (addNewVast), asks it to show the break
// (showAds) and may end it (stopAllAds). During a break it picks, for the
// time left, the longest ad that fits, plays it with the content paused (on
// demand) or muted (live), shows the close button and, as the ad
// configuration says, the skip button with its countdown, and accounts for
// the ad when it ends, is skipped or fails to load; it goes on until time,
// allowed ads or the pool run out, then reports adsShowed.
//
// Everything runs on the main queue: the scheduler posts the loader's
// results there before calling addNewVast, the SDK calls back there, and the
// two notifications it observes (the app coming to the foreground, the
// content item failing) are moved there. Timers run on the main run loop and
// the ad's request time reads its clock. Create with create(); callbacks it
// hands out hold it weakly.
class AdsProvider : public AdsLoaderDelegate,
                    public AdsManagerDelegate,
                    public std::enable_shared_from_this<AdsProvider> {
  struct Token {};

 public:
  using Completion = std::function<void(ProviderResult)>;

  // Plays through `services.adSdk` and reads `services.clock`; empty pieces
  // are the library's own.
  static std::shared_ptr<AdsProvider> create(std::shared_ptr<TelvoraAVPlayer> telvoraAVPlayer,
                                             const PlatformServices& services = {});
  AdsProvider(Token, std::shared_ptr<TelvoraAVPlayer> telvoraAVPlayer, PlatformServices services);
  ~AdsProvider() override;

  // Set by the scheduler before a break. The provider itself lowers
  // targetDuration and maxPods while it plays.
  std::weak_ptr<ViewsManager> viewsManager;
  Completion completion;
  std::optional<StreamConfig> streamConfig;
  std::optional<VideoType> videoType;
  std::optional<AdConfig> adConfig;
  double targetDuration = 0;  // seconds of the break still to fill
  std::int64_t maxPods = 0;   // ads the break may still play
  bool isPreroll = false;
  // When the break must be over, on the clock of `services.clock`: no ad is
  // requested from then on, and an ad that would still be playing then is
  // not started (it stays in the pool). None: no limit.
  std::optional<ClockDuration> breakDeadline;
  std::function<void()> closeCompletion;
  // Told when an ad starts, completes, is skipped or closed.
  SessionEventHandler eventHandler;

  // Appends the ads to the pool, then checkAds().
  void addNewVast(const TelvoraVastList& ads);
  // Reports adsLoaded when the pool fills the break, stopAdsLoadingAfterSkip
  // after a skip that left less than the threshold, else notEnoughAds.
  void checkAds();
  // Starts the break, unless one is already in progress.
  void showAds();
  // Goes on with a break that ran out of ads in the middle (see
  // waitingForAds()), with what the pool holds now. Does nothing otherwise.
  void resumeBreak();
  // Lets the ad that is playing finish, then ends the break; with none
  // playing (one may be loading), ends it now. For a break whose time is up:
  // an ad that has started is not cut off.
  void finishAfterCurrentAd();
  // Ends the break at once and reports adsShowed (also with no break).
  void stopAllAds();
  // Stops the skip tick and the current ad; reports nothing.
  void stop();

  // The break's steps: request the next ad or end the break; account for
  // the ad just shown and go on; end the break.
  void showAd();
  void showNextAd();
  void allAdsShowed();

  // The content volume around a live break; setVolume() also resumes
  // on-demand content, except right after a pre-roll.
  void saveVolume();
  void setVolume();

  // One tick of the skip countdown.
  void fireTimer();

  // For the scheduler and tests.
  const std::shared_ptr<TelvoraAVPlayer>& telvoraAVPlayer() const { return telvoraAVPlayer_; }
  bool adInProgress() const { return adInProgress_; }
  // The break is in progress with no ad to play: it ran out in the middle
  // and waits for more (it reported notEnoughAds(0, 0)).
  bool waitingForAds() const { return waitingForAds_; }
  // An ad of the break is requested or playing.
  bool adUnderWay() const { return adUnderWay_; }
  // An ad has started and not yet ended.
  bool adPlaying() const { return adPlaying_; }
  bool stopAds() const { return stopAds_; }
  bool skipActivated() const { return skipActivated_; }
  std::optional<float> oldVolume() const { return oldVolume_; }
  double playedTime() const { return playedTime_; }
  const VASTManager& vastManager() const { return vastManager_; }
  const std::shared_ptr<AdsManager>& adsManager() const { return adsManager_; }

  // Video-ad SDK callbacks.
  void adsLoaderDidLoad(AdsLoader& loader, const AdsLoadedData& data) override;
  void adsLoaderDidFail(AdsLoader& loader, const AdError& error) override;
  void adsManagerDidReceiveAdEvent(AdsManager& manager, const AdEvent& event) override;
  void adsManagerDidReceiveAdError(AdsManager& manager, const AdError& error) override;
  void adsManagerDidRequestContentPause(AdsManager& manager) override;
  void adsManagerDidRequestContentResume(AdsManager& manager) override;

 private:
  void start();  // what create() finishes after construction
  bool cueMode() const;
  std::int64_t remainingThreshold() const;
  void report(ProviderResult result);
  void tell(SessionEvent::Kind kind, double adDuration = 0) const;
  void requestAd();
  void adLoaded(AdsManager& manager);
  void adStarted(AdsManager& manager);
  bool pastDeadline(double seconds = 0) const;
  void addSkipView();
  void addCloseView();
  void skip(std::uint64_t ad);
  void close(std::uint64_t ad);
  void appMovedToBackground();
  void playerItemFailedToPlay(const Notification& notification);
  std::shared_ptr<ViewsManager> views() const { return viewsManager.lock(); }
  std::shared_ptr<ContentPlayer> contentPlayer() const;
  AdConfig::SkipDisplay displayMode() const;
  std::optional<float> skipTime() const;

  std::shared_ptr<TelvoraAVPlayer> telvoraAVPlayer_;
  std::shared_ptr<AdSdk> adSdk_;
  std::shared_ptr<Clock> clock_;
  AdsRenderingSettings adsRenderingSettings_;
  std::shared_ptr<AdsLoader> adsLoader_;
  std::shared_ptr<AdsManager> adsManager_;
  std::optional<float> oldVolume_;
  double playedTime_ = 0;
  bool stopAds_ = false;
  bool adInProgress_ = false;
  bool waitingForAds_ = false;
  bool adUnderWay_ = false;
  bool adPlaying_ = false;
  bool finishAfterCurrentAd_ = false;
  // The length of the ad under way, once its manager has loaded.
  std::optional<double> adSeconds_;
  // Each ad requested gets the next number; skip and close act once per ad.
  std::uint64_t adNumber_ = 0;
  std::uint64_t skippedAd_ = 0;
  std::uint64_t closedAd_ = 0;
  ClockDuration startDate_{};
  Timer skipTimer_;
  VASTManager vastManager_;
  bool skipActivated_ = false;
  NotificationCenter::Observation foregroundObservation_;
  NotificationCenter::Observation failureObservation_;
};

}  // namespace telvora
