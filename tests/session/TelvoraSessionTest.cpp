/*
 * Checks where a TelvoraSession gets its ads configuration: the host's object, a downloaded
 * document, setConfig or setConfigURL. It also checks what error and detail a failed prepareURL
 * reports, how consent and privacy settings reach the scheduler, and on which thread a released
 * session is destroyed. The fixture's prepare forces an ephemeral proxy port and drives the main
 * queue until the answer arrives. It requires the completion to come after prepareURL returns and
 * on the thread that drives the queue. HTTP servers answer from their own threads while main-loop
 * time is real.
 */
#include <telvora/ConfigCoding.hpp>
#include <telvora/TelvoraSession.hpp>
#include <telvora/platform/RunLoop.hpp>

#include "session/BehaviourChoice.hpp"
#include "session/TelvoraSessionTestPeer.hpp"
#include "support/MainLoop.hpp"
#include "support/MainLoopEnvironment.hpp"
#include "testkit/HttpServerThread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace telvora {

namespace {

using Peer = TelvoraSessionTestPeer;
using SessionError = TelvoraSession::SessionError;

// Wrapped in "data" as a served document is; default.midrollTime 120 is expected to be completed
// into the stream sections, and onDemand's "os" mode later yields the interval behaviour.
const char kServedDocument[] =
    R"({"data": {"default": {"midrollTime": 120}, "live": {"breakingAdsMode": "cue"},
                 "onDemand": {"breakingAdsMode": "os"}}})";

// Fixes the channel, publisher and configuration ids as "chan", "pub" and "cfg"; the download test
// checks that they arrive as query parameters.
SDKConfig identity(std::optional<std::string> configURL, std::shared_ptr<Config> adsConfig) {
  return SDKConfig("chan", "pub", "cfg", std::move(configURL), std::move(adsConfig), std::nullopt);
}

class TelvoraSessionTest : public ::testing::Test {
 protected:
  // Prepares `contentURL` and runs the main queue until the answer is there.
  TelvoraSession::URLResult prepare(
      TelvoraSession& session, const std::string& contentURL = "https://cdn.example.com/a.m3u8") {
    std::optional<TelvoraSession::URLResult> answer;
    std::thread::id answeredOn;
    session.setProxyPort(0);  // tests run side by side: never the fixed port
    session.prepareURL(contentURL, [&](TelvoraSession::URLResult result) {
      answeredOn = std::this_thread::get_id();
      answer.emplace(std::move(result));
    });
    // A completion that ran synchronously inside prepareURL would already have filled `answer`
    // here.
    EXPECT_FALSE(answer) << "the completion must come after prepareURL has returned";
    EXPECT_TRUE(test::runMainUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(answeredOn, std::this_thread::get_id());  // this thread drives the main queue
    // Dereferencing an empty optional below would be undefined, so the test run is ended instead.
    if (!answer) std::abort();
    return std::move(*answer);
  }

  static void runUntil(const std::function<bool()>& done) { EXPECT_TRUE(test::runMainUntil(done)); }

  test::MainLoopEnvironment environment{test::MainLoopEnvironment::Time::real};
};

// With no URL, the host's object is used and completed in place: each stream section gets
// prerollPods 2 from default, and the session keeps that same pointer.
TEST_F(TelvoraSessionTest, PreparesWithTheConfigurationObjectCompletedInPlace) {
  auto adsConfig = configOf(R"({"default": {"prerollPods": 2}, "live": {}, "onDemand": {}})");
  auto session = TelvoraSession::create(identity(std::nullopt, adsConfig), nullptr);

  auto result = prepare(*session, "https://cdn.example.com/live/a.m3u8?x=1");
  ASSERT_TRUE(result.ok());
  ASSERT_TRUE(session->proxyPort());
  EXPECT_EQ(result.value(),
            "http://localhost:" + std::to_string(*session->proxyPort()) + "/live/a.m3u8?x=1");
  session->stop();
  EXPECT_EQ(session->config(), adsConfig);
  EXPECT_EQ(adsConfig->live.prerollPods, 2);  // the host's own object was completed
  EXPECT_EQ(adsConfig->onDemand.prerollPods, 2);
}

// Without either a configuration URL or an object, prepare fails, and no configuration is
// installed.
TEST_F(TelvoraSessionTest, WithoutAnyConfigurationSourcePreparingFails) {
  auto session = TelvoraSession::create(identity(std::nullopt, nullptr), nullptr);
  auto result = prepare(*session);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), TelvoraSession::Error(SessionError::noConfigProvided));
  EXPECT_EQ(TelvoraSession::describe(result.error()), "noConfigProvided");
  EXPECT_FALSE(session->config());
}

// When a URL is given, the download wins: the session holds a new object, completed from the
// served defaults, and the host's object stays untouched.
TEST_F(TelvoraSessionTest, DownloadsTheConfigurationAndIgnoresTheObject) {
  testkit::HttpServerThread server;
  std::string query;
  server.server().Get("/config", [&](const httplib::Request& req, httplib::Response& res) {
    query = req.get_param_value("TL_CFGID") + "|" + req.get_param_value("TL_PUBLISHERID") + "|" +
            req.get_param_value("TL_CHANNELID");
    res.set_content(kServedDocument, "application/json");
  });
  auto adsConfig = configOf(R"({"default": {"prerollPods": 2}, "live": {}, "onDemand": {}})");
  auto session = TelvoraSession::create(identity(server.url("/config"), adsConfig), nullptr);

  auto result = prepare(*session);
  ASSERT_TRUE(result.ok()) << result.detail();
  EXPECT_EQ(query, "cfg|pub|chan");
  ASSERT_TRUE(session->config());
  EXPECT_NE(session->config(), adsConfig);
  EXPECT_EQ(session->config()->onDemand.midrollTime, 120);  // completed after the download
  EXPECT_FALSE(adsConfig->live.prerollPods);                // the object was not touched
}

TEST_F(TelvoraSessionTest, ReportsWhyTheConfigurationCouldNotBeObtained) {
  testkit::HttpServerThread server;
  server.server().Get("/missing",
                      [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  server.server().Get("/garbage", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"data": {"default": {}, "live": {"prerollPods": "1"}, "onDemand": {}}})",
                    "application/json");
  });
  struct Case {
    std::string configURL;
    std::string contentURL;
    TelvoraSession::Error error;
  };
  // Each way a download can fail maps to its own error: a 404 is httpError, a wrongly typed field
  // is decodeFailed, a port with no listener is unknownError, an unparseable URL is urlNotFound
  // and a missing file is fileNotFound.
  const Case cases[] = {
      {server.url("/missing"), "https://cdn/a.m3u8", ConfigProvider::Error::httpError},
      {server.url("/garbage"), "https://cdn/a.m3u8", ConfigProvider::Error::decodeFailed},
      {"http://127.0.0.1:" + std::to_string(testkit::unusedLocalPort()) + "/c",
       "https://cdn/a.m3u8", ConfigProvider::Error::unknownError},
      {"not a base url", "https://cdn/a.m3u8", ConfigProvider::Error::urlNotFound},
      {"file:///nonexistent/telvora/config.json", "https://cdn/a.m3u8",
       ConfigProvider::Error::fileNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.configURL);
    auto session = TelvoraSession::create(identity(c.configURL, nullptr), nullptr);
    auto result = prepare(*session, c.contentURL);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.error) << TelvoraSession::describe(result.error());
    // Each failure also carries a non-empty human-readable detail.
    EXPECT_FALSE(result.detail().empty());
  }
  auto garbage = TelvoraSession::create(identity(server.url("/garbage"), nullptr), nullptr);
  // The detail names the JSON path of the field that failed to decode.
  EXPECT_EQ(prepare(*garbage).detail(), "data.live.prerollPods: expected an integer, got a string");
}

TEST_F(TelvoraSessionTest, AContentURLThatIsNotAURLFailsClearly) {
  auto adsConfig = configOf(R"({"default": {}, "live": {}, "onDemand": {}})");
  auto session = TelvoraSession::create(identity(std::nullopt, adsConfig), nullptr);
  auto result = prepare(*session, "not a url");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), TelvoraSession::Error(SessionError::invalidContentURL));
}

TEST_F(TelvoraSessionTest, SetConfigInstallsTheObjectUnchangedAndChoosesForTheVideoType) {
  auto session = TelvoraSession::create(identity(std::nullopt, nullptr), nullptr);
  auto config = configOf(R"({"default": {"midrollTime": 60, "breakingAdsMode": "cue"},
                             "live": {"breakingAdsMode": "default"}, "onDemand": {}})");
  session->setConfig(config);
  EXPECT_EQ(session->config(), config);
  EXPECT_FALSE(config->live.midrollTime);  // not completed from the defaults
  // Before the video type is known the on-demand settings count, and they
  // name no mode here.
  EXPECT_EQ(Peer::chosen(*session), BehaviourKind::none);
  Peer::setVideoType(*session, VideoType::live);
  EXPECT_EQ(Peer::chosen(*session), BehaviourKind::liveSlots);
}

TEST_F(TelvoraSessionTest, SetConfigURLReplacesTheConfigurationOnlyOnSuccess) {
  testkit::HttpServerThread server;
  server.server().Get("/good", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kServedDocument, "application/json");
  });
  server.server().Get("/bad",
                      [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  auto session = TelvoraSession::create(identity(std::nullopt, nullptr), nullptr);
  auto first = configOf(R"({"default": {}, "live": {}, "onDemand": {"breakingAdsMode": "cue"}})");
  session->setConfig(first);

  session->setConfigURL(server.url("/bad"));
  // Waits until the server has seen the request, then runs 200 ms more so that a late replacement
  // would have had time to show.
  runUntil([&] { return server.requestCount("/bad") == 1; });
  RunLoop::main().runFor(std::chrono::milliseconds(200));
  EXPECT_EQ(session->config(), first);
  EXPECT_EQ(Peer::chosen(*session), BehaviourKind::cue);

  session->setConfigURL(server.url("/good"));
  // On success the downloaded configuration is completed (onDemand.midrollTime 120 from default),
  // and its "os" mode gives the interval behaviour.
  runUntil([&] { return session->config() != first; });
  EXPECT_EQ(session->config()->onDemand.midrollTime, 120);
  EXPECT_EQ(Peer::chosen(*session), BehaviourKind::interval);
}

// A host that lets go of the session while setConfigURL's download is under
// way: the download keeps the session alive until it ends, and when it fails
// the session dies on the main queue all the same, not on the HTTP client's
// thread (where it once did, tearing down everything it owned there).
TEST_F(TelvoraSessionTest, ASessionLetGoDuringAFailedDownloadDiesOnTheMainQueue) {
  testkit::HttpServerThread server;
  server.server().Get("/bad",
                      [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
  // Destroyed with the session: tells on which thread that was.
  struct Witness {
    Witness(std::atomic<bool>* destroyed, std::thread::id* on) : destroyed(destroyed), on(on) {}
    std::atomic<bool>* destroyed;
    std::thread::id* on;
    ~Witness() {
      *on = std::this_thread::get_id();
      *destroyed = true;
    }
  };
  // Atomic because the destructor might run on another thread while the main thread polls the
  // flag.
  std::atomic<bool> destroyed = false;
  std::thread::id destroyedOn;
  auto witness = std::make_shared<Witness>(&destroyed, &destroyedOn);
  // After witness.reset(), this callback's copy is the only owner, so the Witness dies together
  // with the session.
  auto session = TelvoraSession::create(identity(std::nullopt, nullptr), [witness] {});
  witness.reset();
  session->setConfigURL(server.url("/bad"));
  session.reset();  // the host lets go; the download holds the session
  EXPECT_FALSE(destroyed);
  runUntil([&] { return destroyed.load(); });
  EXPECT_EQ(destroyedOn, std::this_thread::get_id());
}

// The consent string is kept on the session's SDK configuration.
TEST_F(TelvoraSessionTest, ConsentStringIsStored) {
  auto session = TelvoraSession::create(identity(std::nullopt, nullptr), nullptr);
  session->setConsentString("CPX-consent");
  EXPECT_EQ(session->sdkConfig().consentString, "CPX-consent");
}

TEST_F(TelvoraSessionTest, ThePrivacySettingsReachTheSchedulerOfEveryStream) {
  SDKConfig config =
      identity(std::nullopt, configOf(R"({"default": {}, "live": {}, "onDemand": {}})"));
  config.privacy.advertisingId = "ifa-1";
  config.privacy.limitAdTracking = true;
  auto session = TelvoraSession::create(config, nullptr);
  ASSERT_TRUE(prepare(*session, "https://cdn.example.com/a.m3u8"));
  auto scheduler = TelvoraSessionTestPeer::scheduler(*session);
  EXPECT_EQ(scheduler->privacy().advertisingId, "ifa-1");
  EXPECT_TRUE(scheduler->privacy().limitAdTracking);
  EXPECT_FALSE(scheduler->privacy().gdprConsent);

  // The consent string stands in for a consent the settings do not name...
  session->setConsentString("CPX-consent");
  EXPECT_EQ(scheduler->privacy().gdprConsent, "CPX-consent");
  // ...and the host's new settings hold from now on, also for the next stream.
  PrivacySettings changed;
  changed.gdprConsent = "CPY-consent";
  changed.gdprApplies = true;
  // setPrivacy replaces the whole settings, so the earlier advertisingId is gone, not merged.
  session->setPrivacy(changed);
  EXPECT_EQ(scheduler->privacy().gdprConsent, "CPY-consent");
  EXPECT_FALSE(scheduler->privacy().advertisingId);
  ASSERT_TRUE(prepare(*session, "https://cdn.example.com/b.m3u8"));
  // prepare made a new scheduler, so it is fetched again to check that the settings carried over.
  scheduler = TelvoraSessionTestPeer::scheduler(*session);
  EXPECT_EQ(scheduler->privacy().gdprConsent, "CPY-consent");
  EXPECT_EQ(scheduler->privacy().gdprApplies, true);
  session->stop();
}

}  // namespace
}  // namespace telvora
