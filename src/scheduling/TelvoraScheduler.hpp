#pragma once

#include <telvora/ObservationType.hpp>
#include <telvora/SessionEvent.hpp>
#include <telvora/StreamConfig.hpp>
#include <telvora/VideoType.hpp>
#include <telvora/platform/PlatformServices.hpp>

#include "ads/AdsProviderState.hpp"
#include "scheduling/PlaybackProgress.hpp"
#include "scheduling/RateObservation.hpp"
#include "scheduling/TelvoraSchedulerBehaivour.hpp"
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

// Turns the behaviour's timed events into ad breaks. The session owns one
// and feeds it the stream configuration, the video type, the ads provider,
// the behaviour and, on every playback tick, the playback progress; the
// scheduler hands each tick to the behaviour, whose events come back to its
// own handler (timedEventOccured()). From them it:
//
// - starts a pre-roll as soon as a stream configuration that asks for one is
//   set: on-demand content is held paused, live content muted;
// - on `prepare`, fetches the coming mid-roll's VAST ads and hands them to
//   the ads provider;
// - on `start`, shows the break at once when the provider holds ads, or as
//   soon as it reports enough;
// - ends a running mid-roll on an event without a duration (`wait`), stops
//   every ad on `stopAd`;
// - shows the cover view during breaks and the pre-ad notice before them,
//   and asks the session for fast or slow playback polling near a break.
//
// The provider reports back through its completion: ads loaded, not enough
// ads yet (fetch again), the break has been shown, or no more loading after a
// skip. Fetching for one break stops after kMaxEmptyFetches answers in a row
// that bring no ad; a due break is then shown with what is loaded or, with
// nothing, given up as if it had been shown (so the content resumes), as is a
// due break whose fetch fails.
//
// Threading: everything runs on the main queue. The VAST loader's results
// are posted there before they touch a field; the provider reports there.
// Callers (the session, tests) call on the main queue. Create with create();
// every callback the scheduler hands out holds it weakly.
class TelvoraScheduler : public std::enable_shared_from_this<TelvoraScheduler> {
  struct Token {};

 public:
  // Fetches for one break that may bring no ad before it stops fetching.
  static constexpr int kMaxEmptyFetches = 3;

  // The VAST loader fetches through `services.http`; empty pieces are the
  // library's own.
  static std::shared_ptr<TelvoraScheduler> create(const PlatformServices& services = {});
  TelvoraScheduler(Token, PlatformServices services);
  ~TelvoraScheduler();
  TelvoraScheduler(const TelvoraScheduler&) = delete;
  TelvoraScheduler& operator=(const TelvoraScheduler&) = delete;

  // Installs the VAST loader and the event handler. Call before the
  // behaviour is made: it is given timedEventOccured().
  void start();
  // Stops the ads provider; the scheduler keeps its state.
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
  std::shared_ptr<TelvoraSchedulerBehaivour> behavaiour;
  std::function<void(ObservationType)> changeObservationType;

  // The event handler start() installed; empty before.
  const TimedEventHandler& timedEventOccured() const { return timedEventOccured_; }

  // Where the current break stands, for the session, tests and diagnostics.
  const std::shared_ptr<ViewsManager>& viewsManager() const { return viewsManager_; }
  bool adsInProgress() const { return adsInProgress_; }
  bool preparationStarted() const { return preparationStarted_; }
  bool showAdsAfterLoad() const { return showAdsAfterLoad_; }
  bool isPrerollActive() const { return isPrerollActive_; }
  bool startEventRecived() const { return startEventRecived_; }
  std::optional<std::int64_t> minimumLoadingTime() const { return minimumLoadingTime_; }
  const std::optional<TimedEvent>& currentEvent() const { return currentEvent_; }
  const std::optional<TimedEvent>& reserveEvent() const { return reserveEvent_; }
  const TelvoraVastList& loadedVast() const { return loadedVast_; }
  const TelvoraVastList& reserveVast() const { return reserveVast_; }
  // Answers in a row for the current break that brought no ad.
  int emptyFetches() const { return emptyFetches_; }
  // VAST fetches (reserve ones included) whose answer has not been handled.
  int fetchesInFlight() const { return fetchesInFlight_ + reserveFetchesInFlight_; }

 private:
  void setupVastLoader();
  void vastLoaded(VASTLoader::LoadResult result);
  void reserveLoaded(VASTLoader::LoadResult result);
  void appendVast();
  void setupTimedEventOccured();
  void handle(const TimedEvent& event);
  void typePrepareSetupWith(const TimedEvent& event);
  void typeStartSetupWith(const TimedEvent& event);
  void prepareReserveAds(const std::string& url);
  void prepareADS();
  void requestVAST(const std::string& url, bool reserve);

  void strimConfigDidSet();
  void pausePrerollContent();
  void adsProviderDidSet();
  void providerReported(const ProviderResult& result);
  void adsProviderAdsLoaded();
  void adsProviderAdsShowed();

  void addCoverView();
  void addPreAdNotificationView(double duration);
  void showBreakNow();
  void startNewBreak();
  bool providerHoldsAds() const;
  void resumeBreakThatRanDry();
  void settleWithoutMoreAds();
  void giveUpBreak();

  PlatformServices services_;
  std::shared_ptr<ViewsManager> viewsManager_;
  RateObservation observer;
  std::optional<StreamConfig> streamConfig_;
  std::optional<VideoType> videoType_;
  std::shared_ptr<AdsProvider> adsProvider_;
  PlaybackProgress playbackProgress_;
  std::unique_ptr<VASTLoader> vastLoader_;
  std::unique_ptr<VASTLoader> reserveLoader_;  // made on first use
  std::optional<TimedEvent> currentEvent_;
  std::optional<TimedEvent> reserveEvent_;
  TelvoraVastList loadedVast_;
  TelvoraVastList reserveVast_;
  TimedEventHandler timedEventOccured_;
  std::function<void()> closeCompletion_;
  bool adsInProgress_ = false;
  bool preparationStarted_ = false;
  bool showAdsAfterLoad_ = false;
  bool isPrerollActive_ = false;
  bool startEventRecived_ = false;
  std::optional<std::int64_t> minimumLoadingTime_;
  SessionEventHandler eventHandler_;
  bool breakStarted_ = false;  // told as started, not yet as ended

  // The supply of the current break.
  int emptyFetches_ = 0;
  int fetchesInFlight_ = 0;  // for the current break
  int reserveFetchesInFlight_ = 0;
  bool breakRanDry_ = false;  // the provider waits for ads in the middle of a break
};

}  // namespace telvora
