#pragma once

#include <telvora/Config.hpp>
#include <telvora/ConfigProvider.hpp>
#include <telvora/ObservationType.hpp>
#include <telvora/Result.hpp>
#include <telvora/SDKConfig.hpp>
#include <telvora/SessionEvent.hpp>
#include <telvora/TelvoraAVPlayer.hpp>
#include <telvora/VideoType.hpp>
#include <telvora/platform/Beacon.hpp>
#include <telvora/platform/ContentPlayer.hpp>
#include <telvora/platform/PlatformServices.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace telvora {

struct TelvoraSessionTestPeer;
struct BehaviourChoice;
struct CuePoint;
class ManifestParser;
class TelvoraScheduler;

// The one object a host app drives to put ads into its content.
//
// The app creates it with its identity and a close callback, asks it to
// prepare the content URL, plays the URL it gets back in its own player and
// hands the session that player and its video view:
//
//   auto session = TelvoraSession::create(sdkConfig, [] { /* ad closed */ });
//   session->prepareURL("https://cdn.example.com/live.m3u8", [&](auto result) {
//     if (result) player->load(result.value());
//   });
//
// The URL it delivers points at a local proxy on the loopback address
// (port 8080 unless setProxyPort() says otherwise), which fetches the stream
// from its origin and lets the session read every playlist: the first media
// playlist tells live from on demand, which picks the stream configuration
// and the scheduling behaviour (and starts a configured pre-roll). From
// start() on, a playback tick on the content player feeds the scheduler.
//
// Threading: every public operation is called on the main queue
// (RunLoop::main()), and every completion is delivered there. Work that
// finishes on other threads (configuration downloads, file loads, the
// proxy's requests) is posted to the main queue before it touches the
// session, so the session needs no lock. Always held by std::shared_ptr;
// callbacks it installs elsewhere hold it weakly, except the two completions
// of prepareURL and setConfigURL, which keep it alive until they have run.
// Call stop() before letting go of it.
class TelvoraSession : public std::enable_shared_from_this<TelvoraSession> {
 public:
  enum class SessionError {
    noConfigProvided,   // the identity has neither a configuration URL nor object
    invalidContentURL,  // the content URL (or its rewrite) is not a URL
    proxyUnavailable,   // the local proxy cannot listen on its port
  };
  // What prepareURL can fail with: a session error, or the loader's error
  // when the configuration could not be obtained.
  using Error = std::variant<SessionError, ConfigProvider::Error>;
  using URLResult = Result<std::string, Error>;
  using ConfigResult = Result<std::shared_ptr<Config>, Error>;

  // `services`: the platform pieces the session works with (HTTP fetching,
  // the ad SDK, files, the clock, the local proxy); whatever is left empty is
  // the library's own.
  static std::shared_ptr<TelvoraSession> create(SDKConfig sdkConfig,
                                                std::function<void()> closeCompletion,
                                                PlatformServices services = {});

  // Starts the local proxy for `videoURL`'s origin (stopping an earlier
  // one), obtains the configuration (downloaded from sdkConfig.configURL,
  // else the identity's adsConfig completed from its defaults) and delivers,
  // on the main queue and always after this call has returned, the URL the
  // app must play instead of `videoURL`, or the error that stopped it.
  //
  // Called again (new content in the same screen), it starts over: the
  // earlier stream's break ends, and its video type, playlists and breaks are
  // forgotten. A session already started goes on ticking with the new
  // stream; start() need not be called again.
  void prepareURL(std::string videoURL, std::function<void(URLResult)> completion);

  // Installs `config` as it is (not completed from its defaults) and sets up
  // the behaviour for it.
  void setConfig(std::shared_ptr<Config> config);
  // Downloads the configuration from this base URL and, on success, installs
  // it and sets up the behaviour. A failure is dropped; the configuration in
  // force stays.
  void setConfigURL(std::string configURL);
  void setConsentString(std::string consentString);
  // What the ad server is told of the viewer's privacy choices from now on,
  // in every ad-tag and tracking URL (see PrivacySettings). With
  // limitAdTracking the advertising ID is never sent.
  void setPrivacy(PrivacySettings privacy);

  // Creates the ad player over `player` and starts the playback tick. Call
  // it after prepareURL's completion and before the player loads the URL.
  // Called again, it makes a new ad player (a break under way with the
  // earlier one ends) and keeps one tick.
  void start();
  // Ends the playback tick, stops the proxy (start() opens it again on the
  // same port) and any break under way or
  // pending: no ad, overlay view, timer or observer of the session is left,
  // and the content gets back its sound and playback. The session keeps its
  // configuration; start() starts it again. Calling it again does nothing
  // more. Destroying the session does the same (on the main queue).
  void stop();

  // The host's content player and video view. Set it before the player loads
  // the URL prepareURL delivered.
  std::shared_ptr<TelvoraAVPlayer> player;

  const SDKConfig& sdkConfig() const { return sdkConfig_; }
  // The configuration in force; null until one is obtained.
  std::shared_ptr<Config> config() const { return config_; }

  // The port of the local proxy, 8080 unless set; 0 lets the system pick a
  // free one. The URL prepareURL delivers carries the port bound. Set it
  // before prepareURL.
  void setProxyPort(int port) { proxyPort_ = port; }
  // The port the proxy listens on; none before prepareURL or after stop().
  std::optional<int> proxyPort() const;

  // Receives what happens in the session (events, breaks, ads, overlay
  // views, the playlists it reads), on the main queue, for a host's
  // diagnostics or analytics. Set it before prepareURL.
  void setEventHandler(SessionEventHandler handler) { eventHandler_ = std::move(handler); }

  static std::string_view describe(const Error& error);

 private:
  struct Token {};

 public:
  TelvoraSession(Token, SDKConfig sdkConfig, std::function<void()> closeCompletion,
                 PlatformServices services);
  ~TelvoraSession();

 private:
  friend struct TelvoraSessionTestPeer;

  void getStreamConfig(std::function<void(ConfigResult)> completion);
  void downloadStreamConfig(const std::string& url, std::function<void(ConfigResult)> completion);
  void setUpBehaviour();
  void setVideoType(std::optional<VideoType> videoType);
  void attachPodPlayer();
  // Where the ad SDK and the scheduler tell what became of each tracking
  // request: the debug record counts it and the event handler is told, while
  // the session is started.
  BeaconReporter beaconReporter();
  // The privacy settings with the consent string where they name none,
  // handed to the scheduler.
  PrivacySettings privacy() const;
  void beaconReported(const BeaconReport& report);
  // The manifest analysis reports; cue points go on to the behaviour.
  void watchManifests();
  void manifestParsed(const std::vector<CuePoint>& cuePoints, double totalDuration);
  void handOnCuePoints(const std::vector<CuePoint>& cuePoints, double totalDuration);
  // The interstitials of the media playlist just read at `target`.
  void handOnInterstitials(const std::string& target);
  std::optional<int> startProxy(const std::string& proxyHost, int port);
  // The manifest hand-off, on the main queue: one body the proxy served
  // (the player's request target and the body), what it tells of the video
  // type, and whether it is a master or a media playlist (none: no
  // playlist). Reads it and reports it to the event handler.
  void manifestDataArrived(std::uint64_t stream, const std::string& target,
                           const std::shared_ptr<const std::string>& data,
                           std::optional<VideoType> videoType,
                           std::optional<SessionEvent::PlaylistKind> kind);

  // The playback tick.
  void addObserver();
  void removeObserver();
  void setObservationType(ObservationType type);
  void tick();

  const PlatformServices services_;  // completed
  SDKConfig sdkConfig_;
  std::function<void()> closeCompletion_;
  std::shared_ptr<Config> config_;
  std::shared_ptr<ConfigProvider> configProvider_;
  std::optional<double> totalManifestDuration_;
  double oldTime_ = 0;
  std::optional<ContentPlayer::TimeObserverToken> timeObserver_;
  std::weak_ptr<ContentPlayer> observedPlayer_;  // where timeObserver_ is registered
  ObservationType observationType_ = ObservationType::slow;
  std::optional<VideoType> videoType_;
  int proxyPort_ = 8080;
  SessionEventHandler eventHandler_;
  bool started_ = false;  // start() called, stop() not since
  // The first tick after start() does not say when it was taken: whatever
  // the content did while the session was stopped is no playing seen.
  bool resumedTick_ = false;
  // Counts prepareURL calls, so a body of an earlier stream still on its way
  // is told apart.
  std::uint64_t stream_ = 0;

  // The local proxy; made (anew) by every prepareURL, and by start() after
  // stop(). What it serves: the origin and the port bound.
  std::unique_ptr<StreamProxy> proxy_;
  std::optional<std::pair<std::string, int>> servedOrigin_;

  // Made (anew) by every prepareURL.
  std::shared_ptr<TelvoraScheduler> scheduler_;
  // Reads every playlist the proxy serves; made anew by every prepareURL.
  std::shared_ptr<ManifestParser> manifestParser_;
  // What the last setUpBehaviour() chose.
  std::shared_ptr<const BehaviourChoice> lastChoice_;
};

}  // namespace telvora
