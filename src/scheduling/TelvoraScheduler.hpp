#pragma once

#include <telvora/ObservationType.hpp>
#include <telvora/SessionEvent.hpp>
#include <telvora/StreamConfig.hpp>
#include <telvora/VideoType.hpp>
#include <telvora/platform/PlatformServices.hpp>
#include <telvora/platform/RunLoop.hpp>

#include "ads/AdsProviderState.hpp"
#include "scheduling/BreakPhase.hpp"
#include "scheduling/BreakSupply.hpp"
#include "scheduling/PlaybackProgress.hpp"
#include "scheduling/RateObservation.hpp"
#include "scheduling/SchedulingBehaviour.hpp"
#include "scheduling/TimedEvent.hpp"
#include "vast/TelvoraVast.hpp"
#include "vast/VASTLoader.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace telvora {

class AdsProvider;
class ViewsManager;
struct BreakApproach;

// Turns the behaviour's timed events into ad breaks. The session owns one
// and feeds it the stream configuration, the video type, the ads provider,
// the behaviour and, on every playback tick, the playback progress; the
// scheduler hands each tick to the behaviour, whose events come back to its
// own handler (timedEventOccurred()). From them it:
//
// - starts a pre-roll as soon as a stream configuration that asks for one is
//   set (unless a break is under way): on-demand content is held paused,
//   live content muted;
// - on `prepare`, fetches the coming mid-roll's VAST ads and hands them to
//   the ads provider;
// - on `start`, shows the break at once when the provider holds ads, or as
//   soon as it reports enough;
// - in cue mode, ends a running mid-roll on an event without a duration (the
//   playhead left the marked range): the ad under way plays to its end
//   first, a break still waiting for ads is given up; `stopAd` ends a break
//   under way at once;
// - shows the cover view during breaks and the pre-ad notice before them,
//   and asks the session for fast or slow playback polling near a break.
//
// A break walks through the phases of BreakPhase, changed in one place that
// checks each move; the flags the session and tests read (adsInProgress(),
// showAdsAfterLoad(), ...) are views of it. No phase waits for ever: a due
// break or one that ran dry goes on with the ads that arrive, or is given up
// (as if shown, so the content resumes) once nothing more can bring ads:
// the fetch failed, kMaxEmptyFetches answers in a row brought none, the ad
// tag is missing, the provider says no more are needed after a skip, or
// kAdLoadingTimeout has passed. A break that holds the content is over by
// its target time plus kAdLoadingTimeout: no ad that would play past that
// starts. A pre-roll that ends while the behaviour asked for a long break
// runs that break at once, or takes the cover away.
//
// The ads provider may be set at any time, also again: it receives the
// stream configuration, video type and close callback in force, and the
// break that is pending. A break under way with an earlier provider ends
// first.
//
// Threading: everything runs on the main queue. The VAST loader's results
// are posted there before they touch a field; the provider reports there.
// Callers (the session, tests) call on the main queue. Create with create();
// every callback the scheduler hands out holds it weakly.
class TelvoraScheduler : public std::enable_shared_from_this<TelvoraScheduler> {
  struct Token {};

 public:
  static constexpr int kMaxEmptyFetches = BreakSupply::kMaxEmptyFetches;
  // Seconds a due break, or one that ran dry, waits for ads; and what a
  // break may take beyond its target time for loading its ads.
  static constexpr double kAdLoadingTimeout = 10;

  // The VAST loader fetches through `services.http`; empty pieces are the
  // library's own.
  static std::shared_ptr<TelvoraScheduler> create(const PlatformServices& services = {});
  TelvoraScheduler(Token, PlatformServices services);
  ~TelvoraScheduler();
  TelvoraScheduler(const TelvoraScheduler&) = delete;
  TelvoraScheduler& operator=(const TelvoraScheduler&) = delete;

  // Installs the event handler and lets the scheduler fetch ads. Call before
  // the behaviour is made: it is given timedEventOccurred().
  void start();
  // Ends any break under way or pending (the content gets its sound and
  // playback back, the cover and notice go) and stops the ads provider. The
  // scheduler keeps its configuration; a provider set afterwards starts
  // afresh.
  void stop();

  // The fields whose assignment acts.
  const std::optional<StreamConfig>& streamConfig() const { return streamConfig_; }
  void setStreamConfig(std::optional<StreamConfig> streamConfig);  // may start a pre-roll
  std::optional<VideoType> videoType() const { return videoType_; }
  void setVideoType(std::optional<VideoType> videoType);  // copied to the provider
  const std::shared_ptr<AdsProvider>& adsProvider() const { return adsProvider_; }
  void setAdsProvider(std::shared_ptr<AdsProvider> adsProvider);  // connects it
  const PlaybackProgress& playbackProgress() const { return playbackProgress_; }
  void setPlaybackProgress(PlaybackProgress playbackProgress);     // one tick of the behaviour
  void setCloseCompletion(std::function<void()> closeCompletion);  // copied to the provider
  const std::function<void()>& closeCompletion() const { return closeCompletion_; }

  // Told of every timed event and of each break's start and end; handed on
  // to the views manager and the ads provider for theirs.
  void setEventHandler(SessionEventHandler handler);

  // Plain storage.
  std::shared_ptr<SchedulingBehaviour> behaviour;
  std::function<void(ObservationType)> changeObservationType;

  // The event handler start() installed; empty before.
  const TimedEventHandler& timedEventOccurred() const { return timedEventOccurred_; }

  // Where the current break stands.
  BreakPhase breakPhase() const { return phase_; }
  // Changes when a break begins and when it ends.
  std::uint64_t breakNumber() const { return supply_.breakNumber(); }
  bool isPrerollActive() const { return isPrerollActive_; }
  // The flags of the break, as views of its phase: a break is being shown;
  // ads for a break are being fetched, loaded or shown; the break is due and
  // shows as soon as ads arrive; a `start` was acted upon for it (during a
  // pre-roll: the reserve fetch was made).
  bool adsInProgress() const {
    return phase_ == BreakPhase::showing || phase_ == BreakPhase::ranDry;
  }
  bool preparationStarted() const { return phase_ != BreakPhase::idle; }
  bool showAdsAfterLoad() const { return phase_ == BreakPhase::due; }
  bool startEventReceived() const;

  const std::shared_ptr<ViewsManager>& viewsManager() const { return viewsManager_; }
  std::optional<std::int64_t> minimumLoadingTime() const { return minimumLoadingTime_; }
  const std::optional<TimedEvent>& currentEvent() const { return currentEvent_; }
  const std::optional<TimedEvent>& reserveEvent() const { return reserveEvent_; }
  const TelvoraVastList& loadedVast() const { return loadedVast_; }
  const TelvoraVastList& reserveVast() const { return reserveVast_; }
  // Answers in a row for the current break that brought no ad.
  int emptyFetches() const { return supply_.emptyFetches(); }
  // VAST fetches (reserve ones included) whose answer has not been handled.
  int fetchesInFlight() const { return supply_.outstanding(); }

 private:
  // Fetching.
  void requestVAST(const std::string& url, bool reserve);
  void vastLoaded(BreakSupply::Ticket ticket, VASTLoader::LoadResult result);
  void reserveLoaded(VASTLoader::LoadResult result);
  void appendVast();
  void prepareADS();
  void prepareReserveAds(const std::string& url);

  // Timed events.
  void setupTimedEventOccurred();
  void handle(const TimedEvent& event);
  void tellTimedEvent(const TimedEvent& event) const;
  void showOrRemoveNotice(const BreakApproach& approach, std::optional<double> timeToNextAd);
  void typePrepareSetupWith(const TimedEvent& event);
  void typeStartSetupWith(const TimedEvent& event);

  // The pre-roll.
  void streamConfigDidSet();
  void holdContentForPreroll();
  void pausePrerollContent();

  // The provider.
  void adsProviderDidSet();
  void armProvider();
  void providerReported(const ProviderResult& result);
  void adsProviderAdsShowed();
  void prerollShowed();

  // The break.
  void moveTo(BreakPhase next);
  void waitUntil(ClockDuration when);
  void waitedTooLong();
  void showBreakNow();
  void endBreakEarly();
  void settleWithoutMoreAds();
  void giveUpBreak();
  void abandonBreak();
  bool cueMode() const;
  bool providerHoldsAds() const;

  // Views.
  void addCoverView();
  void addPreAdNotificationView(double duration);

  PlatformServices services_;
  std::shared_ptr<ViewsManager> viewsManager_;
  RateObservation observer;
  std::optional<StreamConfig> streamConfig_;
  std::optional<VideoType> videoType_;
  std::shared_ptr<AdsProvider> adsProvider_;
  PlaybackProgress playbackProgress_;
  bool fetchingEnabled_ = false;  // start() was called
  std::optional<TimedEvent> currentEvent_;
  std::optional<TimedEvent> reserveEvent_;
  TelvoraVastList loadedVast_;
  TelvoraVastList reserveVast_;
  TimedEventHandler timedEventOccurred_;
  std::function<void()> closeCompletion_;
  std::optional<std::int64_t> minimumLoadingTime_;
  SessionEventHandler eventHandler_;

  BreakPhase phase_ = BreakPhase::idle;
  bool isPrerollActive_ = false;
  bool reserveRequested_ = false;  // during a pre-roll: the reserve fetch was made
  bool breakTold_ = false;         // told as started, not yet as ended
  bool contentHeld_ = false;       // the break follows a pre-roll that paused or muted the content
  BreakSupply supply_;
  std::optional<ClockDuration> breakDeadline_;  // of the break that is due or on screen
  Timer waitTimer_;
};

}  // namespace telvora
