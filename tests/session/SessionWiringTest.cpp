/*
 * Checks that a TelvoraSession connects its local proxy, playlist reading, scheduler and playback
 * tick to one another. SessionWiringTest builds a session from an inline live configuration, runs
 * prepareURL on the main loop and plays the player's part with real HTTP requests, while origin
 * servers answer from threads of their own. PlaybackTickTest switches to a manual clock and
 * installs a fake content player before prepare and start. It then advances time one second at a
 * time, so that each tick's position, polling delay and logged value can be checked. Session
 * internals are read and set through TelvoraSessionTestPeer.
 */
#include <telvora/ConfigCoding.hpp>
#include <telvora/TelvoraLogs.hpp>
#include <telvora/TelvoraSession.hpp>
#include <telvora/platform/RunLoop.hpp>

#include "http/HttpClient.hpp"
#include "scheduling/TelvoraScheduler.hpp"
#include "session/TelvoraSessionTestPeer.hpp"
#include "support/FakeContentPlayer.hpp"
#include "support/MainLoop.hpp"
#include "support/MainLoopEnvironment.hpp"
#include "testkit/HttpServerThread.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>

namespace telvora {
namespace {

using namespace std::chrono_literals;
using Peer = TelvoraSessionTestPeer;
using SessionError = TelvoraSession::SessionError;

// Holds what a request returned; status stays 0 when no response came.
struct Fetched {
  int status = 0;
  std::string body;
};

// A GET through a client of its own, waited for.
Fetched fetch(const std::string& url) {
  // The client is local, and get() blocks without driving the main loop, so this helper only
  // returns when the client completes on a thread other than the caller's.
  HttpClient client;
  std::promise<Fetched> done;
  client.dataTask(
      url, [&done](Bytes body, std::optional<HttpResponse> response, std::optional<HttpError>) {
        // A missing response gives status 0 and an empty body; the error argument is ignored.
        done.set_value({response ? response->statusCode : 0, body ? *body : ""});
      });
  return done.get_future().get();
}

class SessionWiringTest : public testing::Test {
 protected:
  // Real time by default: the proxy and the origins answer from threads of
  // their own.
  explicit SessionWiringTest(
      test::MainLoopEnvironment::Time time = test::MainLoopEnvironment::Time::real)
      : environment(time) {}

  // Only live names a mode ("os", midrollTime 60), so a behaviour appears once the stream is found
  // to be live; port 0 lets the proxy take any free port, so tests running side by side do not
  // collide.
  void SetUp() override {
    session = TelvoraSession::create(
        SDKConfig("c", "p", "f", std::nullopt, configOf(R"({"default": {}, "onDemand": {},
                               "live": {"breakingAdsMode": "os", "midrollTime": 60}})"),
                  std::nullopt),
        nullptr);
    // Set before prepare, because prepareURL is what opens the proxy on this port.
    session->setProxyPort(0);
  }
  void TearDown() override {
    // Stopping here releases the proxy port even when a test fails midway; tests that swap in a
    // new session have that one stopped.
    if (session) session->stop();
  }

  // prepareURL, waited for; "" when it failed (`error` tells why).
  std::string prepare(const std::string& contentURL) {
    // Stays empty until the completion runs on the main loop; runMainUntil drives the loop until
    // it is filled or gives up.
    std::optional<TelvoraSession::URLResult> answer;
    session->prepareURL(contentURL, [&](TelvoraSession::URLResult result) { answer = result; });
    EXPECT_TRUE(test::runMainUntil([&] { return answer.has_value(); }));
    // Covers both a failed result and no answer at all; `error` is only set in the first case.
    if (!answer || !*answer) {
      if (answer) error = answer->error();
      return "";
    }
    return answer->value();
  }

  test::MainLoopEnvironment environment;
  std::shared_ptr<TelvoraSession> session;
  std::optional<TelvoraSession::Error> error;
};

TEST_F(SessionWiringTest, TheURLNamesTheProxyAndTheProxyServesTheOrigin) {
  testkit::HttpServerThread origin;
  origin.server().Get("/live/index.m3u8", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(
        "#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXTINF:6,\na.ts\n#EXTINF:6,\nb.ts\n"
        "# asked for " +
            req.target + "\n",
        "application/vnd.apple.mpegurl");
  });
  // The URL keeps the content's path and query but names localhost at the proxy's port.
  const std::string played = prepare(origin.url("/live/index.m3u8?token=1"));
  ASSERT_TRUE(session->proxyPort());
  EXPECT_EQ(played, "http://localhost:" + std::to_string(*session->proxyPort()) +
                        "/live/index.m3u8?token=1");

  // The player's request reaches the origin; the body reaches the session,
  // which learns the stream is live and sets up its behaviour.
  const Fetched answer = fetch(played);
  EXPECT_EQ(answer.status, 200);
  EXPECT_NE(answer.body.find("# asked for /live/index.m3u8?token=1"), std::string::npos);
  // The session learns the type only after the proxied body has been processed on the main loop,
  // so the loop is run until then.
  EXPECT_TRUE(test::runMainUntil([&] { return Peer::videoType(*session).has_value(); }));
  EXPECT_EQ(Peer::videoType(*session), VideoType::live);
  EXPECT_TRUE(Peer::behaviour(*session));
  // 12 is the two 6 s EXTINF entries of the served playlist added together.
  EXPECT_EQ(Peer::totalManifestDuration(*session), 12);

  // Stopped, the port is free again, and stopping again is harmless.
  const int port = *session->proxyPort();
  session->stop();
  // A second stop on an already stopped session must change nothing.
  session->stop();
  EXPECT_FALSE(session->proxyPort());
  // The new session reuses the configuration and the port just freed; a prepare that succeeds
  // shows the port could be bound again.
  auto next = TelvoraSession::create(session->sdkConfig(), nullptr);
  next->setProxyPort(port);
  // After the swap, TearDown stops the new session.
  std::swap(session, next);
  EXPECT_NE(prepare(origin.url("/live/index.m3u8")), "");
}

TEST_F(SessionWiringTest, TheFirstMediaPlaylistThatTellsDecidesTheVideoType) {
  testkit::HttpServerThread origin;
  origin.server().Get("/master.m3u8", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nvod.m3u8\n", "audio/mpegurl");
  });
  origin.server().Get("/vod.m3u8", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        "#EXTM3U\n#EXTINF:6,\na.ts\n#EXT-X-CUE-OUT:6\n#EXTINF:6,\nb.ts\n"
        "#EXT-X-ENDLIST\n",
        "audio/mpegurl");
  });
  origin.server().Get("/live.m3u8", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("#EXTM3U\n#EXTINF:6,\na.ts\n", "audio/mpegurl");
  });
  // Every playlist read is reported as the player asked for it, with what
  // that playlist itself says.
  std::vector<std::string> read;
  session->setEventHandler([&read](const SessionEvent& event) {
    if (event.kind != SessionEvent::Kind::playlistRead) return;
    const bool master = event.playlistKind == SessionEvent::PlaylistKind::master;
    const auto& type = event.playlistVideoType;
    read.push_back(event.playlistTarget + (master ? " master " : " media ") +
                   (!type                      ? "-"
                    : *type == VideoType::live ? "live"
                                               : "vod") +
                   " " + std::to_string(event.cuePointCount));
  });
  const std::string played = prepare(origin.url("/master.m3u8"));
  const std::string proxy = played.substr(0, played.rfind('/'));
  fetch(played);  // a master playlist tells nothing
  // Lets the event from the master read be processed before checking that it decided nothing.
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(Peer::videoType(*session), std::nullopt);
  // With #EXT-X-ENDLIST this playlist reads as vod, and its one #EXT-X-CUE-OUT gives a cue count
  // of 1.
  fetch(proxy + "/vod.m3u8?v=2");
  EXPECT_TRUE(test::runMainUntil([&] { return Peer::videoType(*session).has_value(); }));
  // Without ENDLIST this one is reported as live, yet the type already chosen stays vod.
  fetch(proxy + "/live.m3u8");
  EXPECT_TRUE(test::runMainUntil([&] { return read.size() == 3; }));
  EXPECT_EQ(Peer::videoType(*session), VideoType::vod);
  EXPECT_EQ(read, (std::vector<std::string>{"/master.m3u8 master - 0", "/vod.m3u8?v=2 media vod 1",
                                            "/live.m3u8 media live 0"}));
}

TEST_F(SessionWiringTest, ATakenPortFailsAndASecondPrepareFreesTheFirstProxyPort) {
  testkit::HttpServerThread taken;
  // The port is already held by that server, so the proxy cannot bind and prepare fails.
  session->setProxyPort(taken.port());
  EXPECT_EQ(prepare("http://cdn.example.com/a.m3u8"), "");
  EXPECT_EQ(error, TelvoraSession::Error(SessionError::proxyUnavailable));
  EXPECT_EQ(TelvoraSession::describe(*error), "proxyUnavailable");

  const int port = testkit::unusedLocalPort();
  session->setProxyPort(port);
  EXPECT_NE(prepare("http://cdn.example.com/a.m3u8"), "");
  // Succeeds only if the first prepare's proxy let the port go before the second one bound it.
  EXPECT_NE(prepare("http://cdn.example.com/b.m3u8"), "");  // the same port again
  EXPECT_EQ(session->proxyPort(), port);
}

// The playback tick, over a fake content player on a manual clock.
class PlaybackTickTest : public SessionWiringTest {
 protected:
  // A manual clock makes runFor(1s) advance exactly one tick at the 1 s polling interval.
  PlaybackTickTest() : SessionWiringTest(test::MainLoopEnvironment::Time::manual) {}

  void SetUp() override {
    SessionWiringTest::SetUp();
    player = std::make_shared<test::FakeContentPlayer>();
    // The player must be installed before prepare and start, so the tick has something to poll.
    session->player = std::make_shared<TelvoraAVPlayer>(player, nullptr);
    prepare("http://cdn.example.com/a.m3u8");
    // Read after prepare, because prepare is what creates the scheduler.
    scheduler = Peer::scheduler(*session);
    session->start();
  }

  std::shared_ptr<test::FakeContentPlayer> player;
  std::shared_ptr<TelvoraScheduler> scheduler;
};

TEST_F(PlaybackTickTest, TurnsThePlayheadIntoThePositionOfLiveAndOnDemandContent) {
  struct Row {
    std::optional<VideoType> videoType;
    std::vector<TimeRange> ranges;
    std::optional<double> manifestDuration;
    double playhead;
    double position;  // what the scheduler gets
    std::int64_t logged;
  };
  // The on-demand rows expect the log to hold the playhead rounded and negated (12.5 gives -13,
  // 12.4 gives -12). The live rows expect the position itself. The live rows fit S being the start
  // of the last range: without a duration S - C = 100 - 125 = -25, and with 40 it is 40 + (100 -
  // 125) = 15.
  const Row rows[] = {
      {std::nullopt, {{0, 600}}, {}, 12.5, 12.5, -13},  // not known yet: as on demand
      {VideoType::vod, {{0, 600}}, {}, 10, 10, -10},
      {VideoType::vod, {}, {}, 12.4, 12.4, -12},
      {VideoType::live, {{0, 20}, {100, 30}}, 40, 125, 15, 15},
      {VideoType::live, {{100, 30}}, {}, 125, -25, -25},  // S - C without a duration
  };
  for (const Row& row : rows) {
    // The type is only ever set forward, so the first row runs while the session has none.
    if (row.videoType) Peer::setVideoType(*session, *row.videoType);
    Peer::setTotalManifestDuration(*session, row.manifestDuration);
    // A fresh item for each row, so no earlier range or time carries over.
    player->item = std::make_shared<test::FakePlayerItem>();
    player->item->ranges = row.ranges;
    player->item->time = row.playhead;
    RunLoop::main().runFor(1s);
    EXPECT_DOUBLE_EQ(scheduler->playbackProgress().position(), row.position) << row.playhead;
    EXPECT_EQ(scheduler->playbackProgress().pollingDelay(), 1.0);
    EXPECT_EQ(TelvoraLogs::shared()->pos(), row.logged) << row.playhead;
  }
}

TEST_F(PlaybackTickTest, NoItemOrAnInvalidTimeWritesNothing) {
  player->item = std::make_shared<test::FakePlayerItem>();
  player->item->time = 7;
  RunLoop::main().runFor(1s);
  ASSERT_EQ(scheduler->playbackProgress().position(), 7);
  // NaN and infinity each leave the last written position, 7, in place.
  for (double invalid : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    player->item->time = invalid;
    RunLoop::main().runFor(1s);
    EXPECT_EQ(scheduler->playbackProgress().position(), 7);
  }
  // With no item at all the tick also writes nothing.
  player->item.reset();
  RunLoop::main().runFor(1s);
  EXPECT_EQ(scheduler->playbackProgress().position(), 7);
}

TEST_F(PlaybackTickTest, TimeSpentStoppedIsNotCountedAsPlayed) {
  Peer::setVideoType(*session, VideoType::vod);
  player->setRate(1);
  player->item = std::make_shared<test::FakePlayerItem>();
  for (double at : {28.0, 29.0, 30.0}) {
    player->item->time = at;
    RunLoop::main().runFor(1s);
  }
  ASSERT_TRUE(scheduler->playbackProgress().clockTime());
  const double played = scheduler->spacing().now();
  // Three ticks at 28, 29 and 30 count 2 s of viewing: the first tick has no earlier one to
  // measure from.
  EXPECT_NEAR(played, 2, 1e-9);

  // A minute stopped, and the host loads the content again from its start:
  // neither the minute nor the jump back is content the viewer watched.
  session->stop();
  RunLoop::main().runFor(60s);
  player->item->time = 0;
  session->start();
  RunLoop::main().runFor(1s);
  // The first tick after the restart has no clock time, so the minute stopped and the jump from 30
  // back to 0 are not added to the viewing total.
  EXPECT_FALSE(scheduler->playbackProgress().clockTime());
  EXPECT_LE(scheduler->spacing().now() - played, 1.0);
  player->item->time = 1;
  RunLoop::main().runFor(1s);
  EXPECT_TRUE(scheduler->playbackProgress().clockTime());  // timed again from then on
}

TEST_F(PlaybackTickTest, PollsFasterWhenAskedAndStopsOnce) {
  // A value over a timescale: 1e9/1e9 is 1 s, and 5e7/1e9 is 0.05 s.
  const MediaTime slow{1'000'000'000, 1'000'000'000};
  const MediaTime fast{50'000'000, 1'000'000'000};
  EXPECT_EQ(player->observerIntervals(), std::vector<MediaTime>{slow});
  scheduler->changeObservationType(ObservationType::fast);
  // The switch replaces the time observer, so only the fast one is still listed.
  EXPECT_EQ(player->observerIntervals(), std::vector<MediaTime>{fast});
  scheduler->changeObservationType(ObservationType::fast);  // the same: nothing
  EXPECT_EQ(player->observerIntervals(), std::vector<MediaTime>{fast});
  player->item = std::make_shared<test::FakePlayerItem>();
  RunLoop::main().runFor(1s);
  // 0.05 is the fast interval in seconds, now reported as the polling delay.
  EXPECT_EQ(scheduler->playbackProgress().pollingDelay(), 0.05);

  session->stop();
  session->stop();
  EXPECT_EQ(player->timeObserverCount(), 0u);
  EXPECT_EQ(
      std::count_if(player->calls.begin(), player->calls.end(),
                    [](const std::string& call) { return call.starts_with("removeTimeObserver"); }),
      2);  // once for the switch to fast, once for stop()
  // Once stopped, changing the observation type must not register a new observer.
  scheduler->changeObservationType(ObservationType::slow);  // stopped: no tick comes back
  EXPECT_EQ(player->timeObserverCount(), 0u);
}

}  // namespace
}  // namespace telvora
