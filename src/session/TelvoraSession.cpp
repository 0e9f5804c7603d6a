#include <telvora/TelvoraLogs.hpp>
#include <telvora/TelvoraSession.hpp>
#include <telvora/platform/MainQueue.hpp>
#include <telvora/platform/RunLoop.hpp>

#include "ads/AdPodPlayer.hpp"
#include "base/Url.hpp"
#include "config/TelvoraConfigURL.hpp"
#include "playlist/ManifestParser.hpp"
#include "playlist/Playlist.hpp"
#include "scheduling/TelvoraScheduler.hpp"
#include "session/BehaviourChoice.hpp"
#include "session/ContentURLRewrite.hpp"

#include <utility>

namespace telvora {
namespace {

// Cue points counted from the playlist's start, as the position of
// on-demand content is: a break then runs from timeStart up to timeEnd.
std::vector<CuePoint> fromPlaylistStart(const std::vector<CuePoint>& cuePoints, double total) {
  std::vector<CuePoint> turned;
  turned.reserve(cuePoints.size());
  for (const CuePoint& c : cuePoints)
    turned.emplace_back(total - c.timeStart, total - c.timeEnd, c.type);
  return turned;
}

// Master or media for a body that is a playlist (one that names neither a
// variant nor a segment is a media playlist without segments yet); none for
// anything else. `type` is what checkVideoType() made of the same body.
std::optional<SessionEvent::PlaylistKind> playlistKind(std::string_view body,
                                                       std::optional<VideoType> type) {
  if (type) return SessionEvent::PlaylistKind::media;
  if (hls::Playlist::startsAsPlaylist(body, true) != hls::Playlist::Start::yes) return std::nullopt;
  const auto kind = hls::Playlist::classify(body);
  return kind && kind.value() == hls::Playlist::Kind::master ? SessionEvent::PlaylistKind::master
                                                             : SessionEvent::PlaylistKind::media;
}

}  // namespace

std::shared_ptr<TelvoraSession> TelvoraSession::create(SDKConfig sdkConfig,
                                                       std::function<void()> closeCompletion,
                                                       PlatformServices services) {
  auto session = std::make_shared<TelvoraSession>(Token{}, std::move(sdkConfig),
                                                  std::move(closeCompletion), services.completed());
  session->watchManifests();
  return session;
}

TelvoraSession::TelvoraSession(Token, SDKConfig sdkConfig, std::function<void()> closeCompletion,
                               PlatformServices services)
    : services_(std::move(services)),
      sdkConfig_(std::move(sdkConfig)),
      closeCompletion_(std::move(closeCompletion)),
      manifestParser_(std::make_shared<ManifestParser>()) {}

TelvoraSession::~TelvoraSession() {
  // Everything the session owns goes with it, here: its tick, its proxy, its
  // ads and views, and its hold on the content.
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  stop();
}

void TelvoraSession::watchManifests() {
  manifestParser_->manifestParsed = [weak = weak_from_this()](
                                        const std::vector<CuePoint>& cuePoints, double total) {
    if (auto self = weak.lock()) self->manifestParsed(cuePoints, total);
  };
}

void TelvoraSession::prepareURL(std::string videoURL, std::function<void(URLResult)> completion) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  // A clean state for the new stream: the earlier one's break ends, and its
  // type, playlists and position are forgotten.
  // The breaks and ads the viewer saw still count against the caps.
  std::optional<BreakSpacing> spacing;
  if (scheduler_) {
    scheduler_->stop();
    spacing = scheduler_->spacing();
  }
  ++stream_;
  videoType_.reset();
  totalManifestDuration_.reset();
  oldTime_ = 0;
  lastChoice_.reset();
  manifestParser_ = std::make_shared<ManifestParser>();
  watchManifests();
  scheduler_ = TelvoraScheduler::create(services_);
  if (spacing) scheduler_->continueSpacing(*spacing);
  scheduler_->setPrivacy(privacy());
  scheduler_->setBeaconReporter(beaconReporter());
  scheduler_->setEventHandler(eventHandler_);
  scheduler_->start();
  if (started_) attachPodPlayer();

  const auto fail = [&completion](Error error, std::string detail) {
    RunLoop::main().async([completion = std::move(completion), error, detail = std::move(detail)] {
      completion(URLResult::failure(error, detail));
    });
  };
  const std::optional<Url> url = Url::parse(videoURL);
  if (!url) return fail(SessionError::invalidContentURL, "not a URL: " + videoURL);
  const std::optional<int> port = startProxy(url->scheme + "://" + url->hostPort(), proxyPort_);
  if (!port) {
    return fail(SessionError::proxyUnavailable,
                "the local proxy cannot listen on port " + std::to_string(proxyPort_));
  }

  // Holds the session until the completion has run.
  getStreamConfig([self = shared_from_this(), videoURL = std::move(videoURL),
                   completion = std::move(completion),
                   authority = proxy_->authority()](ConfigResult result) mutable {
    RunLoop::main().async([self = std::move(self), videoURL = std::move(videoURL),
                           completion = std::move(completion), authority = std::move(authority),
                           result = std::move(result)]() mutable {
      if (!result) {
        completion(result.forwardFailure<std::string>());
        return;
      }
      self->config_ = std::move(result).value();
      auto rewrite = rewriteContentURL(videoURL, authority);
      if (!rewrite) {
        completion(URLResult::failure(SessionError::invalidContentURL, "not a URL: " + videoURL));
        return;
      }
      completion(URLResult::success(std::move(rewrite->url)));
    });
  });
}

std::optional<int> TelvoraSession::startProxy(const std::string& proxyHost, int port) {
  // An earlier proxy would keep the port.
  if (proxy_) proxy_->stop();
  proxy_.reset();
  servedOrigin_.reset();
  std::unique_ptr<StreamProxy> proxy = services_.makeProxy(
      [weak = weak_from_this(), stream = stream_](const std::string& target, const Bytes& body) {
        // On the proxy's event-loop thread: pure work only, then to the main
        // queue.
        const std::optional<VideoType> type = ManifestParser::checkVideoType(*body);
        const std::optional<SessionEvent::PlaylistKind> kind = playlistKind(*body, type);
        RunLoop::main().async([weak, stream, target, body, type, kind] {
          if (auto self = weak.lock()) self->manifestDataArrived(stream, target, body, type, kind);
        });
      },
      port);
  if (!proxy) return std::nullopt;
  const std::optional<int> bound = proxy->start(proxyHost);
  if (!bound) return std::nullopt;
  proxy_ = std::move(proxy);
  servedOrigin_ = std::make_pair(proxyHost, *bound);
  return bound;
}

void TelvoraSession::manifestDataArrived(std::uint64_t stream, const std::string& target,
                                         const Bytes& data, std::optional<VideoType> type,
                                         std::optional<SessionEvent::PlaylistKind> kind) {
  if (stream != stream_) return;  // from the stream before the last prepareURL
  // The first body that tells decides; the behaviour it sets up is in place
  // before the parser reads the body (a cue behaviour takes its cue points
  // from it).
  if (!videoType_ && type) setVideoType(type);
  manifestParser_->playlistLoaded(target, data);
  if (manifestParser_->playListData() == data) handOnInterstitials(target);
  if (!kind || !eventHandler_) return;
  SessionEvent read(SessionEvent::Kind::playlistRead);
  read.playlistTarget = target;
  read.playlistKind = *kind;
  read.playlistVideoType = type;
  const auto& cuePoints = manifestParser_->cuePoints();
  if (*kind == SessionEvent::PlaylistKind::media && cuePoints)
    read.cuePointCount = cuePoints->size();
  const SessionEventHandler handler = eventHandler_;  // the host may replace it from inside
  handler(read);
}

BeaconReporter TelvoraSession::beaconReporter() {
  return [weak = weak_from_this()](const BeaconReport& report) {
    if (auto self = weak.lock()) self->beaconReported(report);
  };
}

void TelvoraSession::beaconReported(const BeaconReport& report) {
  // Beacons still on their way after stop() are the ad SDK's to finish;
  // the session has nothing more to say.
  if (!started_) return;
  TelvoraLogs::shared()->countBeacon(report);
  if (!eventHandler_) return;
  SessionEvent told(SessionEvent::Kind::beacon);
  told.beaconKind = report.kind;
  told.beaconStatus = std::string(toString(report.status));
  told.attempt = report.attempt;
  told.httpStatus = report.httpStatus;
  told.beaconDetail = report.detail;
  const SessionEventHandler handler = eventHandler_;  // the host may replace it from inside
  handler(told);
}

std::optional<int> TelvoraSession::proxyPort() const {
  return proxy_ ? proxy_->port() : std::nullopt;
}

void TelvoraSession::setConfig(std::shared_ptr<Config> config) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  config_ = std::move(config);
  setUpBehaviour();
}

void TelvoraSession::setConfigURL(std::string configURL) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  downloadStreamConfig(configURL, [self = shared_from_this()](ConfigResult result) mutable {
    // Also a failure goes to the main queue: the session this completion
    // holds may be the last reference, and it must die there.
    RunLoop::main().async([self = std::move(self), result = std::move(result)]() mutable {
      if (!result) return;  // dropped: the configuration in force stays
      self->config_ = std::move(result).value();
      self->setUpBehaviour();
    });
  });
}

void TelvoraSession::setConsentString(std::string consentString) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  sdkConfig_.consentString = std::move(consentString);
  if (scheduler_) scheduler_->setPrivacy(privacy());
}

void TelvoraSession::setPrivacy(PrivacySettings privacy) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  sdkConfig_.privacy = std::move(privacy);
  if (scheduler_) scheduler_->setPrivacy(this->privacy());
}

PrivacySettings TelvoraSession::privacy() const {
  PrivacySettings privacy = sdkConfig_.privacy;
  if (!privacy.gdprConsent && sdkConfig_.consentString && !sdkConfig_.consentString->empty())
    privacy.gdprConsent = sdkConfig_.consentString;
  return privacy;
}

// Answers on the calling thread when the configuration is at hand, else on
// the loader's thread.
void TelvoraSession::getStreamConfig(std::function<void(ConfigResult)> completion) {
  if (sdkConfig_.configURL) {
    downloadStreamConfig(*sdkConfig_.configURL, std::move(completion));
  } else if (sdkConfig_.adsConfig) {
    sdkConfig_.adsConfig->mergeConfigs();
    completion(ConfigResult::success(sdkConfig_.adsConfig));
  } else {
    completion(ConfigResult::failure(SessionError::noConfigProvided,
                                     "the identity has neither configURL nor adsConfig"));
  }
}

void TelvoraSession::downloadStreamConfig(const std::string& url,
                                          std::function<void(ConfigResult)> completion) {
  const std::optional<std::string> requestURL = TelvoraConfigURL(sdkConfig_, url).build();
  if (!requestURL) {
    completion(ConfigResult::failure(ConfigProvider::Error::urlNotFound, "not a URL: " + url));
    return;
  }
  configProvider_ = std::make_shared<ConfigProvider>(*requestURL, services_.http, services_.files);
  configProvider_->load([completion = std::move(completion)](ConfigProvider::LoadResult result) {
    if (!result) {
      completion(ConfigResult::failure(result.error(), result.detail()));
      return;
    }
    std::shared_ptr<Config> config = std::move(result).value();
    config->mergeConfigs();  // not yet shared with anyone: safe off the main queue
    completion(ConfigResult::success(std::move(config)));
  });
}

void TelvoraSession::setUpBehaviour() {
  if (!config_) return;
  TelvoraLogs::shared()->setLive(false);
  auto choice = std::make_shared<const BehaviourChoice>(chooseBehaviour(*config_, videoType_));
  if (videoType_ == VideoType::live) {
    TelvoraLogs::shared()->setLive(true);
  } else if (choice->stream.prerollPods.value_or(0) > 0 && player && player->contentPlayer) {
    player->contentPlayer->pause();  // the pre-roll comes first
  }

  lastChoice_ = choice;
  if (!scheduler_) return;
  if (choice->behaviour != BehaviourKind::none) {  // else an earlier behaviour stays
    TelvoraLogs::shared()->setAdMode(std::string(adModeName(choice->behaviour)));
    scheduler_->behaviour = makeBehaviour(*choice, scheduler_->timedEventOccurred());
    // The breaks the stream marks, for a behaviour that reads them.
    if (const auto& cuePoints = manifestParser_->cuePoints())
      handOnCuePoints(*cuePoints, manifestParser_->timeCounter());
  }
  // In this order: the scheduler reads the video type when the stream
  // configuration arrives, and that may start the pre-roll.
  scheduler_->setCloseCompletion(closeCompletion_);
  scheduler_->setVideoType(videoType_);
  scheduler_->setStreamConfig(choice->stream);
}

void TelvoraSession::start() {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  started_ = true;
  resumedTick_ = true;
  // Started again after stop(): the player goes on through the same port.
  if (proxy_ && !proxy_->port() && servedOrigin_) {
    const auto [origin, port] = *servedOrigin_;
    startProxy(origin, port);
  }
  attachPodPlayer();
  removeObserver();  // one tick, also when started again
  addObserver();
  TelvoraLogs::clearLogs();
}

void TelvoraSession::attachPodPlayer() {
  if (!scheduler_) return;
  scheduler_->setPodPlayer(AdPodPlayer::create(player, services_, beaconReporter()));
  scheduler_->changeObservationType = [weak = weak_from_this()](ObservationType type) {
    if (auto self = weak.lock()) self->setObservationType(type);
  };
}

void TelvoraSession::stop() {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  started_ = false;
  removeObserver();
  if (proxy_) proxy_->stop();
  if (scheduler_) scheduler_->stop();
}

void TelvoraSession::manifestParsed(const std::vector<CuePoint>& cuePoints, double totalDuration) {
  totalManifestDuration_ = totalDuration;
  // Read only for on-demand content.
  if (scheduler_) scheduler_->setContentDuration(totalDuration);
  handOnCuePoints(cuePoints, totalDuration);
}

void TelvoraSession::handOnCuePoints(const std::vector<CuePoint>& cuePoints, double totalDuration) {
  if (!scheduler_ || !scheduler_->behaviour) return;
  // Live positions count back from the playlist's end, as the cue points
  // do; on-demand positions count from its start.
  scheduler_->cuePointsChanged(
      videoType_ == VideoType::live ? cuePoints : fromPlaylistStart(cuePoints, totalDuration),
      manifestParser_->streamEnd());
}

void TelvoraSession::handOnInterstitials(const std::string& target) {
  if (!scheduler_ || !servedOrigin_) return;
  TelvoraScheduler::Interstitials given;
  given.list = manifestParser_->interstitials();
  const double end = manifestParser_->streamEnd();
  const double duration = manifestParser_->timeCounter();
  const bool live = videoType_ == VideoType::live;
  given.offset = live ? end - duration : 0;
  given.end = live ? end : duration;
  given.playlistURL = originURL(servedOrigin_->first, target);
  given.nearestBoundary = [parser = std::weak_ptr<ManifestParser>(manifestParser_)](double time) {
    const auto held = parser.lock();
    return held ? held->nearestSegmentBoundary(time) : time;
  };
  scheduler_->setInterstitials(std::move(given));
}

void TelvoraSession::setVideoType(std::optional<VideoType> type) {
  videoType_ = type;
  setUpBehaviour();
}

std::string_view TelvoraSession::describe(const Error& error) {
  if (const auto* session = std::get_if<SessionError>(&error)) {
    switch (*session) {
      case SessionError::noConfigProvided:
        return "noConfigProvided";
      case SessionError::invalidContentURL:
        return "invalidContentURL";
      case SessionError::proxyUnavailable:
        return "proxyUnavailable";
    }
  }
  return toString(std::get<ConfigProvider::Error>(error));
}

}  // namespace telvora
