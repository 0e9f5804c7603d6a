#include <telvora/TelvoraSession.hpp>

#include <telvora/platform/RunLoop.hpp>

#include <telvora/TelvoraLogs.hpp>

#include "ads/AdsProvider.hpp"
#include "config/TelvoraConfigURL.hpp"
#include "manifest/ManifestParser.hpp"
#include "platform/runloop/MainQueue.hpp"
#include "platform/url/Url.hpp"
#include "scheduling/TelvoraScheduler.hpp"
#include "session/BehaviourChoice.hpp"
#include "session/ContentURLRewrite.hpp"

#include <utility>

namespace telvora {

std::shared_ptr<TelvoraSession> TelvoraSession::create(SDKConfig sdkConfig,
                                                       std::function<void()> closeCompletion,
                                                       PlatformServices services) {
  return std::make_shared<TelvoraSession>(Token{}, std::move(sdkConfig), std::move(closeCompletion),
                                          services.completed());
}

TelvoraSession::TelvoraSession(Token, SDKConfig sdkConfig, std::function<void()> closeCompletion,
                               PlatformServices services)
    : services_(std::move(services)),
      sdkConfig_(std::move(sdkConfig)),
      closeCompletion(std::move(closeCompletion)),
      manifestParser(std::make_shared<ManifestParser>()) {}

TelvoraSession::~TelvoraSession() = default;

void TelvoraSession::prepareURL(std::string videoURL, std::function<void(URLResult)> completion) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  telvoraScheduler = TelvoraScheduler::create(services_);
  telvoraScheduler->setEventHandler(eventHandler_);
  telvoraScheduler->start();

  const auto fail = [&completion](Error error, std::string detail) {
    RunLoop::main().async([completion = std::move(completion), error, detail = std::move(detail)] {
      completion(URLResult::failure(error, detail));
    });
  };
  const std::optional<Url> url = Url::parse(videoURL);
  if (!url) return fail(SessionError::invalidContentURL, "not a URL: " + videoURL);
  const std::optional<int> port = startWebserver(url->scheme + "://" + url->hostPort());
  if (!port) {
    return fail(SessionError::proxyUnavailable,
                "the local proxy cannot listen on port " + std::to_string(proxyPort_));
  }

  // Holds the session until the completion has run.
  getStreamConfig([self = shared_from_this(), videoURL = std::move(videoURL),
                   completion = std::move(completion),
                   authority = server->authority()](ConfigResult result) mutable {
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

std::optional<int> TelvoraSession::startWebserver(const std::string& proxyHost) {
  // An earlier proxy would keep the port.
  if (server) server->stop();
  server.reset();
  std::unique_ptr<ServerInstanse> proxy = services_.makeProxy(
      [weak = weak_from_this()](const Bytes& body) {
        // On a proxy worker thread: pure work only, then to the main queue.
        const std::optional<VideoType> type = ManifestParser::checkVideoType(*body);
        RunLoop::main().async([weak, body, type] {
          if (auto self = weak.lock()) self->manifestDataArrived(body, type);
        });
      },
      proxyPort_);
  if (!proxy) return std::nullopt;
  const std::optional<int> port = proxy->start(proxyHost);
  if (port) server = std::move(proxy);
  return port;
}

void TelvoraSession::manifestDataArrived(const Bytes& data, std::optional<VideoType> type) {
  // The first body that tells decides; the behaviour it sets up is in place
  // before the parser reads the body (a cue behaviour takes its cue points
  // from it).
  if (!videoType && type) setVideoType(type);
  manifestParser->setPlayListData(data);
}

std::optional<int> TelvoraSession::proxyPort() const {
  return server ? server->port() : std::nullopt;
}

void TelvoraSession::setConfig(std::shared_ptr<Config> config) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  config_ = std::move(config);
  setUpBehaviur();
}

void TelvoraSession::setConfigURL(std::string configURL) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  downloadStreamConfig(configURL, [self = shared_from_this()](ConfigResult result) mutable {
    if (!result) return;  // dropped: the configuration in force stays
    RunLoop::main().async([self = std::move(self), config = std::move(result).value()]() mutable {
      self->config_ = std::move(config);
      self->setUpBehaviur();
    });
  });
}

void TelvoraSession::setConsentString(std::string consentString) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  sdkConfig_.consentString = std::move(consentString);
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
  configProvider = std::make_shared<ConfigProvider>(*requestURL, services_.http, services_.files);
  configProvider->load([completion = std::move(completion)](ConfigProvider::LoadResult result) {
    if (!result) {
      completion(ConfigResult::failure(result.error(), result.detail()));
      return;
    }
    std::shared_ptr<Config> config = std::move(result).value();
    config->mergeConfigs();  // not yet shared with anyone: safe off the main queue
    completion(ConfigResult::success(std::move(config)));
  });
}

void TelvoraSession::setUpBehaviur() {
  if (!config_) return;
  TelvoraLogs::shared()->setLive(false);
  auto choice = std::make_shared<const BehaviourChoice>(chooseBehaviour(*config_, videoType));
  const auto storeTotalDuration = [weak = weak_from_this()](double total) {
    if (auto self = weak.lock()) self->totalManifestDuration = total;
  };
  if (videoType == VideoType::live) {
    TelvoraLogs::shared()->setLive(true);
    manifestParser->manifestParsed = [storeTotalDuration](const std::vector<CuePoint>&,
                                                          double total) {
      storeTotalDuration(total);
    };
  } else if (choice->stream.prerollPods.value_or(0) > 0 && player && player->contentPlayer) {
    player->contentPlayer->pause();  // the pre-roll comes first
  }

  lastChoice_ = choice;
  if (!telvoraScheduler) return;
  if (choice->behaviour != BehaviourKind::none) {  // else an earlier behaviour stays
    TelvoraLogs::shared()->setAdMode(std::string(adModeName(choice->behaviour)));
    telvoraScheduler->behavaiour = makeBehaviour(*choice, telvoraScheduler->timedEventOccured(),
                                                 manifestParser, storeTotalDuration);
  }
  // In this order: the scheduler reads the video type when the stream
  // configuration arrives, and that may start the pre-roll.
  telvoraScheduler->setCloseCompletion(closeCompletion);
  telvoraScheduler->setVideoType(videoType);
  telvoraScheduler->setStreamConfig(choice->stream);
}

void TelvoraSession::start() {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  if (telvoraScheduler) {
    telvoraScheduler->setAdsProvider(AdsProvider::create(player, services_));
    telvoraScheduler->changeObservationType = [weak = weak_from_this()](ObservationType type) {
      if (auto self = weak.lock()) self->setObservationType(type);
    };
  }
  removeObserver();  // one tick, also when started again
  addObserver();
  TelvoraLogs::clearLogs();
}

void TelvoraSession::stop() {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  removeObserver();
  if (server) server->stop();
  if (telvoraScheduler) telvoraScheduler->stop();
}

void TelvoraSession::setVideoType(std::optional<VideoType> type) {
  videoType = type;
  setUpBehaviur();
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
