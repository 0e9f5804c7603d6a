#pragma once

#include <telvora/ObservationType.hpp>
#include <telvora/Privacy.hpp>
#include <telvora/SessionEvent.hpp>
#include <telvora/StreamConfig.hpp>
#include <telvora/VideoType.hpp>
#include <telvora/platform/PlatformServices.hpp>
#include <telvora/platform/RunLoop.hpp>

#include "adsdk/VastMacros.hpp"
#include "base/WallClock.hpp"
#include "playlist/AssetList.hpp"
#include "scheduling/AdBreak.hpp"
#include "scheduling/BreakPhase.hpp"
#include "scheduling/BreakSpacing.hpp"
#include "scheduling/BreakSupply.hpp"
#include "scheduling/ContentHold.hpp"
#include "scheduling/InterstitialSchedule.hpp"
#include "scheduling/PlacedBreaks.hpp"
#include "scheduling/PlaybackProgress.hpp"
#include "scheduling/PodPlan.hpp"
#include "scheduling/SchedulingBehaviour.hpp"
#include "scheduling/TimedEvent.hpp"
#include "scheduling/VmapSchedule.hpp"
#include "vast/TelvoraVast.hpp"
#include "vast/VASTLoader.hpp"
#include "vast/VASTManager.hpp"
#include "views/PodCountdownText.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace telvora {

class BeaconSender;

class AdPodPlayer;
class ContentPlayer;
class ViewsManager;
struct AdEnding;
struct BreakApproach;

// Turns the behaviour's timed events into ad breaks, and runs them. The
// session owns one and feeds it the stream configuration, the video type,
// the pod player, the behaviour and, on every playback tick, the playback
// progress; the scheduler hands each tick to the behaviour, whose events come
// back to its own handler (timedEventOccurred()). From them it:
//
// - starts a pre-roll as soon as a stream configuration that asks for one is
//   set (unless a break is under way): on-demand content is held paused,
//   live content muted;
// - on `prepare`, fetches the coming mid-roll's VAST ads into its pool;
// - on `start`, shows the break at once when the pool holds ads, or as soon
//   as enough arrive;
// - in cue mode, ends a running mid-roll on an event without a duration (the
//   playhead left the marked range): the ad under way plays to its end
//   first, a break still waiting for ads is given up; `stopAd` ends a break
//   under way at once;
// - shows the cover view during breaks and the pre-ad notice before them,
//   and asks the session for fast or slow playback polling near a break;
// - in "vmap" mode, where no behaviour runs, fetches the VMAP document the
//   stream configuration names and runs its breaks itself: before the
//   content, at its places on demand (under the seek rules, like slots) and
//   after it, each playing what its own ad tag or inline VAST gives, once;
// - shows the break's countdown over its ads when the stream configuration
//   asks for one ("podCountdown"): which ad of how many and the time left
//   of the break, planned from the pool by the pod's own rule and read
//   afresh each second, so a plan that changes (ads arrive, the break is
//   cut short) changes what it shows; a figure not known is left out.
//
// The break is one value, AdBreak: its source, phase, request, what it may
// still play, its deadline and end rule. Its phase walks the graph of
// BreakPhase, changed in one place that checks each move; the flags the
// session and tests read (adsInProgress(), showAdsAfterLoad(), ...) are views
// of it. The scheduler keeps the pool of ads ready to play and picks, ad by
// ad, the longest that fits the time left; the pod player plays each ad it is
// handed and reports how it ended, and the scheduler counts it against the
// break and goes on, or ends the break. The content is held (ContentHold)
// while a break needs it and given back as it ends.
//
// The pool stays small and fresh: at most kMostPooledAds ads, none older
// than kPooledAdLifetime, and no fetch while it can fill the break at hand
// (kFetchAheadSeconds of ads count as filling a longer one).
//
// No phase waits for ever: a due break or one that ran dry goes on with the
// ads that arrive, or is given up (as if shown, so the content resumes) once
// nothing more can bring ads: the fetch failed, kMaxEmptyFetches answers in a
// row brought none, the ad tag is missing, a skip left less than the
// threshold, or kAdLoadingTimeout has passed. A break that holds the content
// is over by its target time plus kAdLoadingTimeout: no ad that would play
// past that starts. A pre-roll that ends while the behaviour asked for a long
// break runs that break at once, or takes the cover away.
//
// The pod player may be set at any time, also again: a break under way with
// an earlier player ends first; a pending one goes on with the new player.
//
// Threading: everything runs on the main queue. The VAST loader's results
// are posted there before they touch a field; the pod player reports there.
// Callers (the session, tests) call on the main queue. Create with create();
// every callback the scheduler hands out holds it weakly.
class TelvoraScheduler : public std::enable_shared_from_this<TelvoraScheduler> {
  struct Token {};

 public:
  static constexpr int kMaxEmptyFetches = BreakSupply::kMaxEmptyFetches;
  // Seconds a due break, or one that ran dry, waits for ads; and what a
  // break may take beyond its target time for loading its ads.
  static constexpr double kAdLoadingTimeout = 10;
  // The pool: at most this many ads, none held longer than this (seconds:
  // ads fetched long ago have likely expired at the ad server), and no
  // fetch while it holds this many seconds of ads or can fill the break.
  static constexpr std::size_t kMostPooledAds = 30;
  static constexpr double kPooledAdLifetime = 1800;
  static constexpr double kFetchAheadSeconds = 120;
  // VMAP: the document's fetch time-out (seconds); how far into on-demand
  // content its start breaks may still play (a document that arrives later
  // loses them); and the error codes a VMAP break's "error" tracking
  // reports: its ads answered with none or could not be read (1006), none
  // came in time (1007), its ad tag failed (1008).
  static constexpr double kVmapTimeout = 10;
  static constexpr double kVmapStartWindow = 2;
  static constexpr int kVmapNoAds = 1006;
  static constexpr int kVmapTimedOut = 1007;
  static constexpr int kVmapAdTagFailed = 1008;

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
  // playback back, the cover and notice go) and stops the ad under way. The
  // scheduler keeps its configuration; a pod player set afterwards starts
  // afresh.
  void stop();

  // The fields whose assignment acts.
  const std::optional<StreamConfig>& streamConfig() const { return streamConfig_; }
  void setStreamConfig(std::optional<StreamConfig> streamConfig);  // may start a pre-roll
  std::optional<VideoType> videoType() const { return videoType_; }
  void setVideoType(std::optional<VideoType> videoType);
  const std::shared_ptr<AdPodPlayer>& podPlayer() const { return podPlayer_; }
  void setPodPlayer(std::shared_ptr<AdPodPlayer> podPlayer);  // connects it
  const PlaybackProgress& playbackProgress() const { return playbackProgress_; }
  void setPlaybackProgress(PlaybackProgress playbackProgress);  // one tick of the behaviour
  // Run when the viewer taps an ad's close button; without one, ads show no
  // close button.
  void setCloseCompletion(std::function<void()> closeCompletion);
  const std::function<void()>& closeCompletion() const { return closeCompletion_; }

  // Told of every timed event, of each break's start and end, of each ad's
  // start and end, and (through the views manager) of the views.
  void setEventHandler(SessionEventHandler handler);

  // The HLS interstitials of the latest media playlist, and what places
  // them on the ticks' axis. Given for every media playlist read; ignored
  // when the stream configuration says "interstitials": false.
  struct Interstitials {
    std::vector<hls::Interstitial> list;  // placed on the playlist's timeline
    // Added to a playlist time to make a content position: 0 on demand, the
    // playlist's start on the stream's timeline for live content.
    double offset = 0;
    // Live: where the playlist ends on the stream's timeline (a live tick's
    // position counts back from there). On demand: the content's duration.
    double end = 0;
    // The playlist's URL at its origin: relative asset URIs resolve
    // against it.
    std::string playlistURL;
    // The segment boundary nearest a playlist time.
    std::function<double(double)> nearestBoundary;
  };
  void setInterstitials(Interstitials interstitials);
  // The length of on-demand content, once a playlist tells it: its
  // post-roll plays at its end, and the session is told of the end.
  void setContentDuration(double seconds);
  // The breaks the stream marks, handed on to the behaviour; on demand they
  // are also placed for the seek rules. Positions as the behaviour reads
  // them (see SchedulingBehaviour::cuePointsChanged()).
  void cuePointsChanged(const std::vector<CuePoint>& cuePoints, double streamEnd);
  // Breaks a viewer's seek made due and that wait for the break under way,
  // at most.
  static constexpr std::size_t kMostQueuedBreaks = 16;
  // Seconds before an interstitial's start when its asset lists are
  // fetched; how long each fetch may take.
  static constexpr double kAssetListLead = 10;
  static constexpr double kAssetListTimeout = 8;
  // Asset lists fetched ahead and kept for their interstitial, at most.
  static constexpr std::size_t kMostAssetLists = 64;
  // Interstitial groups waiting for the break under way, at most.
  static constexpr std::size_t kMostPendingInterstitials = 16;

  // Plain storage.
  std::shared_ptr<SchedulingBehaviour> behaviour;
  std::function<void(ObservationType)> changeObservationType;

  // The spacing and caps of breaks, and what they have counted; a session
  // hands them on to the scheduler of its next stream.
  const BreakSpacing& spacing() const { return spacing_; }
  void continueSpacing(const BreakSpacing& earlier) {
    spacing_ = earlier;
    spacing_.newStream();
  }

  // What the ad server is told of the viewer's privacy choices: in the
  // ad-tag URLs the scheduler requests, and handed to the ad SDK with each
  // ad for its tracking.
  void setPrivacy(PrivacySettings privacy) { privacy_ = std::move(privacy); }
  const PrivacySettings& privacy() const { return privacy_; }
  // Told what became of each tracking request the scheduler sends itself
  // (a VMAP break's).
  void setBeaconReporter(BeaconReporter report) { reportBeacon_ = std::move(report); }

  // The section's seek rules, with their defaults.
  SeekPolicy seekPolicy() const;
  bool replayAfterSeekBack() const;

  // The event handler start() installed; empty before.
  const TimedEventHandler& timedEventOccurred() const { return timedEventOccurred_; }

  // The break under way, or the last one (phase idle).
  const AdBreak& currentBreak() const { return break_; }
  BreakPhase breakPhase() const { return break_.phase; }
  // Changes when a break begins and when it ends.
  std::uint64_t breakNumber() const { return supply_.breakNumber(); }
  bool isPrerollActive() const { return break_.preroll() && break_.underWay(); }
  // The flags of the break, as views of it: a break is being shown; ads for
  // a break are being fetched, loaded or shown; the break is due and shows
  // as soon as ads arrive; a `start` was acted upon for it (during a
  // pre-roll: the reserve fetch was made).
  bool adsInProgress() const { return break_.onScreen(); }
  bool preparationStarted() const { return break_.underWay(); }
  bool showAdsAfterLoad() const { return break_.phase == BreakPhase::due; }
  bool startEventReceived() const;

  const std::shared_ptr<ViewsManager>& viewsManager() const { return viewsManager_; }
  std::optional<std::int64_t> minimumLoadingTime() const { return minimumLoadingTime_; }
  const std::optional<TimedEvent>& currentEvent() const { return break_.request; }
  const std::optional<TimedEvent>& reserveEvent() const { return reserveEvent_; }
  // Ads ready to play; the next one first once a break picks it.
  const VASTManager& pool() const { return pool_; }
  // Ads fetched while no pod player was there, waiting for one.
  const TelvoraVastList& loadedVast() const { return loadedVast_; }
  const TelvoraVastList& reserveVast() const { return reserveVast_; }
  // Answers in a row for the current break that brought no ad.
  int emptyFetches() const { return supply_.emptyFetches(); }
  // VAST fetches (reserve ones included) whose answer has not been handled.
  int fetchesInFlight() const { return supply_.outstanding(); }

 private:
  // Fetching.
  void requestVAST(const std::string& url, bool reserve);
  void vastLoaded(BreakSupply::Ticket ticket, const std::string& url,
                  VASTLoader::LoadResult result);
  void reserveLoaded(const std::string& url, VASTLoader::LoadResult result);
  void appendVast();
  void prepareADS();
  void prepareReserveAds(const std::string& url);

  // The polling the ticks should have: within a tick the fastest asked for
  // wins, told once at its end (the behaviour, the interstitials, VMAP and
  // the content's end each ask); outside one, told at once.
  void wantPolling(ObservationType type);

  // Timed events.
  void setupTimedEventOccurred();
  void handle(const TimedEvent& event);
  void tellTimedEvent(const TimedEvent& event) const;
  void showOrRemoveNotice(const BreakApproach& approach, std::optional<double> timeToNextAd);
  void typePrepareSetupWith(const TimedEvent& event);
  void typeStartSetupWith(const TimedEvent& event);
  // A break of the behaviour's that was placed and played, and may not play
  // again: its events are passed by.
  bool passedBy(const TimedEvent& event) const;
  // The viewer's time for the spacing and caps: content played.
  void countViewing(const PlaybackProgress& progress);
  // Whether the section's spacing or caps refuse a mid-roll now: an
  // interval break waits for them; any other is dropped, as if shown (the
  // behaviour that asked is told so), and never squeezed in later.
  bool spacingRefuses(AdBreak::Source source, bool behaviourAsked);
  // Begins the break `event` asks for: shown at once when the pool holds
  // ads, else due while its ads are fetched. `behaviourAsked`: the
  // behaviour sent it, and is told it was taken up.
  void beginBreak(const TimedEvent& event, AdBreak::Source source, bool behaviourAsked);

  // On-demand breaks at places of the content, and the viewer's seeks across
  // them.
  void placeSlots();
  void checkPlacedBreaks(const PlaybackProgress& progress);
  // Begins the next break a seek made due, when none is under way.
  bool startQueuedBreak();

  // The break.
  void arm(const TimedEvent& request, AdBreak::Source source);
  void moveTo(BreakPhase next);
  void waitUntil(ClockDuration when);
  void waitedTooLong();
  void showBreakNow();
  void endBreakEarly();
  void settleWithoutMoreAds();
  // Ends the break as if it had been shown. `followUp`: a pre-roll may be
  // followed by the mid-roll the behaviour asked for meanwhile; false when
  // the break is abandoned.
  void giveUpBreak(bool followUp = true);
  void abandonBreak();
  void breakOver(bool followUp);
  bool poolHoldsAds() const;
  // The pool can fill what the break has left, or holds all it may hold.
  bool poolFillsBreak() const;
  // Drops the pool's stale and surplus ads, unless an ad of it is under way.
  void trimPool();
  std::int64_t remainingThreshold() const;

  // Interstitials (TelvoraSchedulerInterstitials.cpp).
  bool interstitialsWanted() const;
  double contentPosition(const PlaybackProgress& progress) const;
  void checkInterstitials(const PlaybackProgress& progress);
  // Plays `due` now, or once the break under way is over.
  void interstitialDue(InterstitialSchedule::Due due);
  bool startPendingInterstitial();
  void startInterstitial(InterstitialSchedule::Due due);
  void fetchAssetLists(const InterstitialSchedule::Due& due, double startOffset);
  void assetListArrived(const std::string& id, std::optional<hls::AssetList> list);
  void interstitialAssetsKnown();
  void playNextAsset();
  void assetEnded(const AdEnding& ending);
  void playoutLimitReached();
  // The schedule learns the interstitial played and, unless the break was
  // abandoned (stop(), a new pod player), the content goes where it says;
  // once per interstitial break.
  void returnFromInterstitial(bool moveContent);
  std::string assetListURL(const hls::Interstitial& interstitial, double startOffset) const;

  // The end of on-demand content: the post-roll and the VMAP document's
  // end breaks, one after the other, then the end is told.
  bool postrollWanted() const;
  void checkContentEnd(const PlaybackProgress& progress);
  bool endBreakAhead() const;
  // Starts the next break at the content's end; false when none is left.
  bool startEndBreak();
  // A break at the end whose ads have not come yet, and what becomes of it
  // when the viewer seeks away from the end.
  bool endBreakLoading() const;
  void endBreakGivesWay();
  void startPostroll();
  void tellContentEnded();

  // VMAP (TelvoraSchedulerVmap.cpp): the document the stream configuration
  // names, fetched once; its breaks before, at places of and after the
  // content.
  enum class VmapPlace { start, mid, end };
  void fetchVmap();
  // The document and its breaks not yet played go (its fetch too).
  void forgetVmap();
  // An ad tag at `url` answered with a VMAP document: its breaks are
  // scheduled as the section's own VMAP document's would be (the same one
  // again changes nothing).
  void adoptVmap(const std::string& url, std::vector<vmap::Break> breaks);
  void vmapArrived(const std::string& url, std::optional<std::vector<vmap::Break>> breaks,
                   const std::string& why);
  void placeVmap();
  void checkVmap(const PlaybackProgress& progress);
  // Starts the next pending start break, when nothing else runs.
  bool startVmapStart();
  // Begins the break at `index` of the document; false when it cannot (its
  // inline VAST holds no ad).
  bool startVmapBreak(std::size_t index, VmapPlace place);
  // The answer to the ad tag of the VMAP break under way: failed (null) or
  // with these ads; the break is sized to what it brought.
  void vmapAdsAnswered(const TelvoraVastList* ads);
  void vmapBreakShown(SessionEvent& told);
  using VmapTracking = std::vector<std::pair<std::string, std::string>>;
  // Fires the `event` URLs of `tracking`, macros filled (fillMacros): as
  // error URLs when given an error code, as tracking URLs otherwise.
  void sendVmapTracking(const VmapTracking& tracking, std::string_view event,
                        std::optional<int> errorCode = std::nullopt) const;

  // The pre-roll.
  void streamConfigDidSet();
  void holdContentForPreroll();
  void pausePrerollContent();
  void prerollShowed();

  // The pod: its ads one by one through the pod player (TelvoraSchedulerPod.cpp).
  void podPlayerDidSet();
  void startPod();
  void playNextAd();
  void adEnded(const AdEnding& ending);
  // A break that ran dry goes on with what the pool holds now.
  void resumePod();
  void finishAfterCurrentAd();
  void stopPod(bool followUp = true);
  void endPod(bool followUp);
  bool pastDeadline() const;
  // What the pod's next ad is measured against.
  PodStanding podStanding() const;
  // Measures the pool against what the break has left.
  void checkSupply();
  void supplyEnough();
  void supplyStopsAfterSkip(std::int64_t threshold);
  void supplyShort(std::int64_t count);
  void tellAd(const SessionEvent& event);
  // The countdown over the break's ads: shown, or brought up to date and
  // announced, as each ad starts; its figures, read each second.
  void podAdStarted();
  PodCountdownFigures podCountdownFigures() const;
  // Where the next ad plays, for its tracking.
  AdPlacement adPlacement() const;
  // 1 before the content, 3 after it, 2 in between.
  int breakPosition() const;
  // What every URL the scheduler fills shares: the time now, the content's
  // playhead, the break's position and the privacy settings.
  MacroValues macroValues(MacroContext context) const;
  // `url` (an ad tag, a VMAP document's URL) with its macros filled for a
  // request made now (for the break under way, if any), one transaction of
  // its own.
  std::string adTagURL(const std::string& url) const;
  PodCountdownFigures interstitialCountdownFigures(PodCountdownFigures figures, bool underWay,
                                                   bool playing) const;
  std::shared_ptr<ContentPlayer> contentPlayer() const;

  // Views.
  void addCoverView();
  void addPreAdNotificationView(double duration);

  PlatformServices services_;
  WallClock wallClock_;
  PrivacySettings privacy_;
  std::shared_ptr<BeaconSender> beacons_;
  BeaconReporter reportBeacon_;
  std::shared_ptr<ViewsManager> viewsManager_;
  std::optional<StreamConfig> streamConfig_;
  std::optional<VideoType> videoType_;
  std::shared_ptr<AdPodPlayer> podPlayer_;
  PlaybackProgress playbackProgress_;
  bool inTick_ = false;
  std::optional<ObservationType> wantedPolling_;
  bool fetchingEnabled_ = false;  // start() was called
  TimedEventHandler timedEventOccurred_;
  std::function<void()> closeCompletion_;
  std::optional<std::int64_t> minimumLoadingTime_;
  SessionEventHandler eventHandler_;

  AdBreak break_;
  BreakSupply supply_;
  VASTManager pool_;
  TelvoraVastList loadedVast_;
  // During a pre-roll: the last event the behaviour sent, and the ads fetched
  // for the mid-roll after it.
  std::optional<TimedEvent> reserveEvent_;
  TelvoraVastList reserveVast_;
  ContentHold hold_;
  Timer waitTimer_;

  // Interstitials: the schedule, what the playlist said, those due while
  // another break ran (in the order they play), and the asset lists fetched or on their way (by
  // ID).
  BreakSpacing spacing_;
  bool spacingWaitTold_ = false;  // an interval break waiting for it is in the debug record
  std::optional<double> contentDuration_;
  bool postrollPlayed_ = false;
  bool contentEndTold_ = false;
  PlacedBreaks placed_;
  std::deque<PlacedBreaks::Placed> queuedBreaks_;
  InterstitialSchedule interstitials_;
  Interstitials interstitialSource_;
  // The last tick: its position on the content's axis, and the player's
  // time then (live seeks are counted from it).
  std::optional<std::pair<double, double>> lastInterstitialTick_;
  std::deque<InterstitialSchedule::Due> pendingInterstitials_;
  struct AssetListFetch {
    std::shared_ptr<HttpDataTask> task;
    bool answered = false;
    std::optional<hls::AssetList> list;  // none: failed
  };
  std::map<std::string, AssetListFetch> assetLists_;
  const std::string primaryId_;
  // The interstitial group being played: its members' assets, which plays
  // next, what each member played.
  struct InterstitialRun {
    struct Member {
      std::vector<hls::InterstitialAsset> assets;
      bool known = false;   // its assets are known (a URI, or an answered list)
      bool failed = false;  // its list or its one asset failed
      bool emptyList = false;
      bool limitReached = false;
      double seconds = 0;  // what its assets that played last
      // Its skip window, from its start: X-SKIP-CONTROL-OFFSET and
      // -DURATION, else its list's SKIP-CONTROL.
      std::optional<double> skipOffset;
      std::optional<double> skipDuration;
      std::size_t played = 0;
      std::size_t failedAssets = 0;
    };
    InterstitialSchedule::Due due;
    std::vector<Member> members;
    std::size_t member = 0;
    std::size_t asset = 0;
    bool returned = false;
  } interstitial_;
  Timer playoutTimer_;

  // The VMAP document: fetched from `url`, its schedule, the start and end
  // breaks still to play, and the last tick's position (a mid-roll plays as
  // normal playback crosses its place; a seek's are the placed breaks').
  struct Vmap {
    std::string url;
    std::shared_ptr<HttpDataTask> task;
    bool arrived = false;
    bool fromAdTag = false;  // an ad tag's answer, kept in any mode
    VmapSchedule schedule;
    std::deque<std::size_t> starts;
    std::deque<std::size_t> ends;
    std::vector<PlacedBreaks::Placed> places;
    std::optional<double> lastTick;
  } vmap_;
  // The VMAP break under way: where it plays, its breakId and tracking
  // (its own: a new document may come meanwhile), and the error code its
  // tracking reports when its ads do not come (none yet: a time-out).
  struct VmapRun {
    VmapPlace place = VmapPlace::mid;
    std::size_t index = 0;  // in the schedule
    std::string id;
    VmapTracking tracking;
    std::optional<int> errorCode;
  };
  std::optional<VmapRun> vmapBreak_;
};

}  // namespace telvora
