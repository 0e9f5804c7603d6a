#pragma once

#include <telvora/AdConfig.hpp>
#include <telvora/SessionEvent.hpp>
#include <telvora/TelvoraAVPlayer.hpp>
#include <telvora/platform/AdSdk.hpp>
#include <telvora/platform/NotificationCenter.hpp>
#include <telvora/platform/PlatformServices.hpp>
#include <telvora/platform/RunLoop.hpp>

#include "vast/TelvoraVast.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace telvora {

class ViewsManager;

// One ad the scheduler hands the pod player, and how it may show.
struct AdPlay {
  std::shared_ptr<const TelvoraVast> ad;
  // The skip button's settings for this ad (none: no skip button).
  std::optional<AdConfig> adConfig;
  // Whether it shows a close button (the host has a close callback).
  bool closeButton = false;
  // Not started when, at its real length (known once loaded), it would still
  // be playing then; on the clock of the player's services.
  std::optional<ClockDuration> mustEndBy;
  // Passed over, as if it had failed to load, when it turns out longer than
  // it declared and at least this many seconds long.
  std::optional<double> passOverFrom;
  // Seconds the skip button stays once skipping is allowed; then it goes,
  // and the ad can no longer be skipped (none: to the ad's end).
  std::optional<double> skipFor;
  // Where it plays and what the viewer allows, handed on to the ad SDK for
  // its tracking.
  AdPlacement placement;
  PrivacySettings privacy;
};

// How an ad the pod player was handed came to its end.
struct AdEnding {
  enum class How {
    completed,     // played to its end
    skipped,       // the viewer tapped skip
    failedToLoad,  // the SDK could not load it
    failed,        // loaded, but its media could not play (an error of the SDK's)
    passedOver,    // loaded longer than it said and than AdPlay::passOverFrom
    wouldOverrun,  // loaded, but it would play past AdPlay::mustEndBy: not started
    cut,           // ended by its break before its end (cut())
  };
  How how;
  // Its length as the SDK knows it once loaded (the declared one when the SDK
  // says none); none when it never loaded.
  std::optional<double> seconds;
  // Clock seconds from the request to the end.
  double taken = 0;
};

// Plays the ads of a break one at a time, each as the scheduler hands it
// over, through the video-ad SDK over the host's video view: it requests the
// ad, starts it once loaded (unless its limits say no), shows the close
// button and, as the ad's configuration says, the skip button with its
// countdown, and reports how the ad ended. It keeps nothing of the break:
// which ad comes next, how the break's time and ads are counted, when the
// break is over and what happens to the content are the scheduler's.
//
// The scheduler connects it once (connect()), then calls play() for each ad
// and stop() when the break ends under an ad. Reports come synchronously
// from inside the SDK's callbacks and the viewer's taps; the scheduler may
// call play() or stop() from inside a report.
//
// Everything runs on the main queue: the SDK calls back there, and the two
// notifications it observes (the app coming to the foreground, the content
// item failing) are moved there. Create with create(); callbacks it hands
// out hold it weakly.
class AdPodPlayer : public AdsLoaderDelegate,
                    public AdsManagerDelegate,
                    public std::enable_shared_from_this<AdPodPlayer> {
  struct Token {};

 public:
  struct Reports {
    // The ad handed over has ended; the player has taken its buttons away.
    std::function<void(const AdEnding&)> adEnded;
    // adStarted (with the ad's length), adCompleted, adFailed (with why),
    // adSkipped, adClosed.
    std::function<void(const SessionEvent& event)> told;
    // The SDK asks for the content to pause before the ad shows.
    std::function<void()> contentPauseRequested;
    // The viewer tapped the close button.
    std::function<void()> closeTapped;
  };

  // Plays through `services.adSdk` and reads `services.clock`; empty pieces
  // are the library's own. The ad SDK tells `reportBeacon` what became of
  // its ads' tracking requests, where it can.
  static std::shared_ptr<AdPodPlayer> create(std::shared_ptr<TelvoraAVPlayer> avPlayer,
                                             const PlatformServices& services = {},
                                             BeaconReporter reportBeacon = nullptr);
  AdPodPlayer(Token, std::shared_ptr<TelvoraAVPlayer> avPlayer, PlatformServices services,
              BeaconReporter reportBeacon);
  ~AdPodPlayer() override;

  // Where it draws its buttons, and where it reports. Once, before play().
  void connect(std::weak_ptr<ViewsManager> views, Reports reports);

  // Requests `play.ad` (in a task of its own) and plays it; any ad still
  // under way is stopped first, unreported.
  void play(AdPlay play);
  // Stops the ad under way, if any: its manager is destroyed, its buttons
  // and skip tick go. Reports nothing; an SDK answer still on its way for it
  // is destroyed when it comes.
  void stop();
  // Ends the ad under way now, as its break says (an interstitial's playout
  // limit): one that plays is told as adStopped; either way it is reported
  // as cut. Nothing without an ad under way.
  void cut();

  const std::shared_ptr<TelvoraAVPlayer>& avPlayer() const { return avPlayer_; }
  // An ad is requested, loading or playing.
  bool adUnderWay() const { return stage_ != Stage::none; }
  // An ad has started and not yet ended.
  bool adPlaying() const { return stage_ == Stage::playing; }
  const std::shared_ptr<AdsManager>& adsManager() const { return adsManager_; }

  // Video-ad SDK callbacks.
  void adsLoaderDidLoad(AdsLoader& loader, const AdsLoadedData& data) override;
  void adsLoaderDidFail(AdsLoader& loader, const AdError& error) override;
  void adsManagerDidReceiveAdEvent(AdsManager& manager, const AdEvent& event) override;
  void adsManagerDidReceiveAdError(AdsManager& manager, const AdError& error) override;
  void adsManagerDidRequestContentPause(AdsManager& manager) override;
  void adsManagerDidRequestContentResume(AdsManager& manager) override;

 private:
  enum class Stage { none, requested, loaded, playing };

  void observeNotifications();
  void request(std::uint64_t ad);
  void loaded(AdsManager& manager);
  void started(AdsManager& manager);
  // Takes the ad's buttons, tick and manager away and reports how it ended.
  void end(AdEnding::How how);
  void tell(const SessionEvent& event);
  void tickSkip();
  void addSkipView();
  void addCloseView();
  void skip(std::uint64_t ad);
  void close(std::uint64_t ad);
  void appMovedToForeground();
  void playerItemFailedToPlay(const Notification& notification);
  std::shared_ptr<ViewsManager> views() const { return views_.lock(); }
  AdConfig::SkipDisplay displayMode() const;
  std::optional<float> skipTime() const;

  std::shared_ptr<TelvoraAVPlayer> avPlayer_;
  std::shared_ptr<AdSdk> adSdk_;
  std::shared_ptr<Clock> clock_;
  std::weak_ptr<ViewsManager> views_;
  Reports reports_;
  AdsRenderingSettings adsRenderingSettings_;
  std::shared_ptr<AdsLoader> adsLoader_;
  std::shared_ptr<AdsManager> adsManager_;

  // The ad under way.
  AdPlay play_;
  Stage stage_ = Stage::none;
  ClockDuration requestedAt_{};
  std::optional<double> seconds_;  // its length, once loaded
  // Each ad handed over gets the next number; skip and close act once per ad.
  std::uint64_t adNumber_ = 0;
  std::uint64_t skippedAd_ = 0;
  std::uint64_t skipShownFor_ = 0;   // the ad whose skip button is on screen
  std::uint64_t skipClosedFor_ = 0;  // the ad whose skip window has closed
  std::uint64_t closedAd_ = 0;
  Timer skipTimer_;
  NotificationCenter::Observation foregroundObservation_;
  NotificationCenter::Observation failureObservation_;
};

}  // namespace telvora
