// The simulated player against a local HLS origin: playlists and segments
// over real HTTP, the playhead on the main loop's manual clock.
#include "testkit/player/SimulatedPlayer.hpp"

#include <telvora/platform/Clock.hpp>
#include <telvora/platform/NotificationCenter.hpp>
#include <telvora/platform/RunLoop.hpp>

#include "http/HttpClient.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>

#include "support/MainLoop.hpp"
#include "support/MainLoopEnvironment.hpp"
#include "testkit/HttpServerThread.hpp"

namespace telvora {
namespace {

using Strings = std::vector<std::string>;

// A media playlist of `count` segments of `duration` seconds from media
// sequence `first` on, named seg<sequence>.ts next to it.
std::string mediaPlaylist(std::uint64_t first, int count, double duration, bool endList) {
  // The target duration is the duration rounded up, while EXTINF uses std::to_string. For example,
  // mediaPlaylist(5, 2, 4, false) gives TARGETDURATION:4 and two lines of EXTINF:4.000000, naming
  // seg5.ts and seg6.ts.
  std::string body = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:" +
                     std::to_string(static_cast<int>(std::ceil(duration))) +
                     "\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(first) + "\n";
  for (int i = 0; i < count; ++i) {
    body += "#EXTINF:" + std::to_string(duration) + ",\nseg" + std::to_string(first + i) + ".ts\n";
  }
  // Without the end tag the playlist reads as live, and the player keeps reloading it (see
  // FollowsALiveWindow).
  if (endList) body += "#EXT-X-ENDLIST\n";
  return body;
}

// An HLS origin. Serves the playlists the test puts in place (404 for other
// playlists), a small body for any segment, and keeps the path of every
// request in order. A path can be made to fail a number of times, or held
// back until the test lets it go.
class Origin {
 public:
  // A single regex route sends every path to answer. answer runs on the server's thread, so all
  // the state it touches is guarded by mutex_.
  Origin() {
    server_.server().Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      answer(req.path, res);
    });
  }
  // Clearing the hold before the members go wakes a handler blocked in answer, so the server
  // thread can finish rather than sit out the 20 s wait.
  ~Origin() { release(); }

  void serve(const std::string& path, std::string body) {
    std::lock_guard lock(mutex_);
    bodies_[path] = std::move(body);
  }
  // The next `times` requests for `path` answer `status`.
  void fail(const std::string& path, int status, int times = 1000) {
    std::lock_guard lock(mutex_);
    failures_[path] = {status, times};
  }
  // Only one path can be held at a time, and a new hold replaces the previous one.
  void hold(const std::string& path) {
    std::lock_guard lock(mutex_);
    held_ = path;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_.clear();
    }
    // The notification comes after the lock is dropped, so a woken handler can take the mutex
    // straight away.
    released_.notify_all();
  }

  std::string url(std::string_view path) const { return server_.url(path); }
  Strings requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // This number comes from the server's own count, not from requests_. The tests poll it to see
  // that a held request has arrived.
  std::size_t count(const std::string& path) const { return server_.requestCount(path); }

 private:
  // The path is recorded before the hold wait, so a held request already shows in requests().
  // Failures are checked before bodies, so a served playlist can still be made to fail. Any
  // unserved .ts path gets 2000 bytes, and anything else gets 404.
  void answer(const std::string& path, httplib::Response& res) {
    std::unique_lock lock(mutex_);
    requests_.push_back(path);
    // wait_for releases the mutex while waiting, so the test thread can call release. After 20 s
    // the request goes on even if it is still held.
    released_.wait_for(lock, std::chrono::seconds(20), [&] { return held_ != path; });
    // times counts down to zero. The entry then stays in the map but no longer fails, and the
    // request falls through to the normal answer.
    if (auto failing = failures_.find(path); failing != failures_.end() && failing->second.times) {
      --failing->second.times;
      res.status = failing->second.status;
      return;
    }
    if (auto found = bodies_.find(path); found != bodies_.end()) {
      res.set_content(found->second, "application/vnd.apple.mpegurl");
    } else if (path.ends_with(".ts")) {
      res.set_content(std::string(2000, 'x'), "video/mp2t");
    } else {
      res.status = 404;
    }
  }

  struct Failure {
    int status;
    int times;
  };
  // The state the handler uses comes first: made before the server's
  // thread starts, it outlives it.
  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::map<std::string, std::string> bodies_;
  std::map<std::string, Failure> failures_;
  std::string held_;
  // This holds every request path in arrival order, including failed, 404 and held requests.
  Strings requests_;
  // One worker: requests are served one at a time.
  testkit::HttpServerThread server_;
};

// What the notification centre posted for failing items.
struct FailureLog {
  FailureLog()
      : observation(NotificationCenter::defaultCenter().addObserver(
            std::string(ContentPlayer::failedToPlayToEndTimeNotification),
            [this](const Notification& n) {
              // The error text is read from userInfo under the player's error key. std::any_cast
              // throws unless the value is a std::string.
              const auto& info =
                  n.userInfo.at(std::string(ContentPlayer::failedToPlayToEndTimeErrorKey));
              posted.push_back({n.object, std::any_cast<std::string>(info)});
            })) {}
  // Each entry pairs the posted object, which the tests compare with the item pointer, with its
  // error text.
  std::vector<std::pair<const void*, std::string>> posted;
  NotificationCenter::Observation observation;
};

class SimulatedPlayerTest : public testing::Test {
 protected:
  void SetUp() override {
    http = std::make_shared<HttpClient>();
    player = SimulatedPlayer::create(http);
    // Rates are cut to int before printing, so a change from 1.0f to 0.0f is logged as "1->0".
    player->addRateObserver([this](float from, float to) {
      rates.push_back(std::to_string(static_cast<int>(from)) + "->" +
                      std::to_string(static_cast<int>(to)));
    });
  }

  // Tests move the playhead only through this call: while playing, time() advances by exactly the
  // seconds given.
  void run(double seconds) { RunLoop::main().runFor(fromSeconds(seconds)); }
  // Because ASSERT_TRUE sits inside a void helper, a timeout returns only from the helper. The
  // calling test then goes on with its next checks.
  void waitFor(const std::function<bool()>& done) { ASSERT_TRUE(test::runMainUntil(done)); }
  // Waits until the player has taken in the answers to what it asked for.
  void settle() {
    waitFor([this] { return !player->loading(); });
  }
  void waitForSegments(std::size_t count) {
    // Waiting for no pending load as well means the next checks see the player after it has
    // handled what it received.
    waitFor([&] { return player->segmentsDownloaded() >= count && !player->loading(); });
  }
  // The requests for segments, in order ("seg3").
  Strings segmentRequests() const {
    Strings out;
    for (const std::string& path : origin.requests()) {
      if (!path.ends_with(".ts")) continue;
      // The directory and the ".ts" suffix are dropped, so "/vod/seg12.ts" becomes "seg12".
      std::string name = path.substr(path.rfind('/') + 1);
      name.resize(name.size() - 3);
      out.push_back(name);
    }
    return out;
  }
  std::vector<TimeRange> seekable() const { return player->currentItem()->seekableTimeRanges(); }
  double time() const { return player->currentItem()->currentTime(); }

  test::MainLoopEnvironment environment;
  Origin origin;
  std::shared_ptr<HttpClient> http;
  std::shared_ptr<SimulatedPlayer> player;
  Strings rates;
};

// Exactly one range is required; anything else stops the caller's checks.
void expectRange(const std::vector<TimeRange>& ranges, double start, double duration) {
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_DOUBLE_EQ(ranges[0].start, start);
  EXPECT_DOUBLE_EQ(ranges[0].duration, duration);
}

TEST_F(SimulatedPlayerTest, PlaysOnDemandContentThroughAMasterPlaylist) {
  origin.serve("/vod/master.m3u8",
               "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000\nlow/index.m3u8\n"
               "#EXT-X-STREAM-INF:BANDWIDTH=2400000\nhigh/index.m3u8\n");
  // Only the first variant is served. The test expects it to be the one picked, and expects the
  // high variant never to be requested.
  origin.serve("/vod/low/index.m3u8", mediaPlaylist(0, 6, 10, true));
  EXPECT_EQ(player->currentItem(), nullptr);

  player->load(origin.url("/vod/master.m3u8"));
  ASSERT_NE(player->currentItem(), nullptr);
  EXPECT_TRUE(seekable().empty());
  EXPECT_TRUE(std::isnan(time()));

  // Paused, it buffers 30 s ahead and no more, and the playhead stays put.
  waitForSegments(3);
  EXPECT_EQ(player->mediaPlaylistURL(), origin.url("/vod/low/index.m3u8"));
  // The seekable range is 6 segments × 10 s = 60 s, known from the playlist before any playback.
  expectRange(seekable(), 0, 60);
  run(5);
  EXPECT_EQ(time(), 0);
  EXPECT_EQ(player->rate(), 0);
  EXPECT_EQ(segmentRequests(), (Strings{"seg0", "seg1", "seg2"}));
  EXPECT_EQ(origin.count("/vod/high/index.m3u8"), 0u);

  // Playing, the playhead follows the clock exactly and the buffer keeps up.
  player->play();
  EXPECT_EQ(player->rate(), 1);
  run(2.5);
  // At 2.5 s, buffering 30 s ahead reaches 32.5 s, which lies inside seg3 (30–40 s). That makes
  // four segments.
  waitForSegments(4);
  EXPECT_EQ(time(), 2.5);
  run(10);
  waitForSegments(5);
  EXPECT_EQ(time(), 12.5);
  run(10);
  waitForSegments(6);
  EXPECT_EQ(time(), 22.5);
  EXPECT_FALSE(player->ended());

  // Running 40 s from 22.5 would reach 62.5, but the playhead stops at the 60 s end and the rate
  // drops to 0.
  run(40);
  EXPECT_EQ(time(), 60);
  EXPECT_TRUE(player->ended());
  EXPECT_EQ(player->rate(), 0);
  EXPECT_EQ(rates, (Strings{"0->1", "1->0"}));
  EXPECT_EQ(segmentRequests(), (Strings{"seg0", "seg1", "seg2", "seg3", "seg4", "seg5"}));
  EXPECT_FALSE(player->failure());

  // Ended content plays again only after a seek back.
  player->play();
  EXPECT_EQ(player->rate(), 0);
  player->seek(55);
  player->play();
  run(6);
  EXPECT_TRUE(player->ended());
  EXPECT_EQ(rates, (Strings{"0->1", "1->0", "0->1", "1->0"}));
}

TEST_F(SimulatedPlayerTest, StallsAtTheEndOfTheDownloadedContentAndGoesOnWhenMoreArrives) {
  origin.serve("/vod/index.m3u8", mediaPlaylist(0, 4, 10, true));
  // Holding seg1 leaves only seg0 (0–10 s) downloaded, so playback can reach 10 s and no further.
  origin.hold("/vod/seg1.ts");
  player->load(origin.url("/vod/index.m3u8"));
  waitFor([this] { return player->segmentsDownloaded() == 1 && origin.count("/vod/seg1.ts"); });

  player->play();
  run(15);
  EXPECT_EQ(time(), 10);
  EXPECT_EQ(player->rate(), 1);  // waiting for data, not paused
  EXPECT_EQ(rates, (Strings{"0->1"}));

  // When seg1 arrives the playhead is still at 10. It moves again only when the clock runs.
  origin.release();
  waitForSegments(2);
  EXPECT_EQ(time(), 10);
  run(3);
  EXPECT_EQ(time(), 13);
}

TEST_F(SimulatedPlayerTest, FollowsALiveWindow) {
  const std::string path = "/live/index.m3u8";
  origin.serve(path, mediaPlaylist(0, 5, 4, false));  // 0-20 s
  player->load(origin.url(path));
  waitForSegments(3);

  // Three target durations before the live edge, buffered up to it.
  expectRange(seekable(), 0, 20);
  EXPECT_EQ(time(), 8);
  EXPECT_EQ(segmentRequests(), (Strings{"seg2", "seg3", "seg4"}));

  player->play();
  for (int step = 1; step <= 5; ++step) {
    SCOPED_TRACE(step);
    // Each step slides the window by one 4 s segment, so the seekable start is 4 × step and the
    // length stays 20.
    origin.serve(path, mediaPlaylist(step, 5, 4, false));
    run(4);  // one target duration: one reload
    waitForSegments(3 + step);
    EXPECT_EQ(origin.count(path), 1u + step);
    expectRange(seekable(), 4 * step, 20);
    EXPECT_EQ(time(), 8 + 4 * step);
  }
  EXPECT_EQ(segmentRequests(),
            (Strings{"seg2", "seg3", "seg4", "seg5", "seg6", "seg7", "seg8", "seg9"}));
  EXPECT_EQ(player->rate(), 1);
  EXPECT_FALSE(player->ended());

  // The stream ends: no more reloads, and the playhead stops at its end.
  origin.serve(path, mediaPlaylist(5, 5, 4, true));
  run(4);
  settle();
  run(100);
  EXPECT_EQ(origin.count(path), 7u);
  EXPECT_EQ(time(), 40);
  EXPECT_TRUE(player->ended());
}

TEST_F(SimulatedPlayerTest, StartsALiveStreamNearItsEdgeButInsideItsWindow) {
  struct Case {
    std::uint64_t first;
    int count;
    double expected;
  };
  // The start is the edge minus 12 s. {100,5}: 20 − 12 = 8. {7,4}: 16 − 12 = 4. {0,2}: 8 − 12 =
  // −4, which is clamped to the window start at 0. The window always starts at 0, whatever the
  // media sequence.
  const Case cases[] = {{100, 5, 8}, {7, 4, 4}, {0, 2, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    const std::string path = "/live" + std::to_string(c.first) + ".m3u8";
    origin.serve(path, mediaPlaylist(c.first, c.count, 4, false));
    player->load(origin.url(path));
    waitFor([this] { return !seekable().empty(); });
    EXPECT_EQ(time(), c.expected);
    expectRange(seekable(), 0, 4 * c.count);
  }
}

TEST_F(SimulatedPlayerTest, GoesOnFromTheWindowWhenTheLiveStreamLeftItsContentBehind) {
  const std::string path = "/live/index.m3u8";
  origin.serve(path, mediaPlaylist(0, 5, 4, false));
  player->load(origin.url(path));
  waitForSegments(3);
  EXPECT_EQ(time(), 8);

  // Paused while the window moved ten segments on.
  origin.serve(path, mediaPlaylist(10, 5, 4, false));
  run(4);
  waitForSegments(4);
  expectRange(seekable(), 40, 20);
  EXPECT_EQ(time(), 40);
  EXPECT_EQ(segmentRequests().at(3), "seg10");
}

TEST_F(SimulatedPlayerTest, SeeksWithinTheSeekableRange) {
  origin.serve("/vod/index.m3u8", mediaPlaylist(0, 10, 10, true));
  player->load(origin.url("/vod/index.m3u8"));
  waitForSegments(3);

  // Within the downloaded content: nothing is fetched again.
  player->seek(15);
  settle();
  EXPECT_EQ(time(), 15);
  EXPECT_EQ(segmentRequests(), (Strings{"seg0", "seg1", "seg2", "seg3", "seg4"}));

  // Beyond it: downloading starts again at the segment that holds the position.
  player->seek(75);
  EXPECT_EQ(time(), 75);
  waitForSegments(8);
  EXPECT_EQ(segmentRequests(),
            (Strings{"seg0", "seg1", "seg2", "seg3", "seg4", "seg7", "seg8", "seg9"}));
  player->play();
  run(2);
  EXPECT_EQ(time(), 77);

  struct Case {
    double to;
    double expected;
  };
  // Seeks are clamped to the content: −5 and NaN go to 0, and 1e9 goes to the 100 s end.
  const Case cases[] = {{-5, 0}, {NAN, 0}, {1e9, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    player->seek(c.to);
    EXPECT_EQ(time(), c.expected);
  }
  // Playing, a seek to the end has nothing left to play.
  EXPECT_TRUE(player->ended());
  EXPECT_EQ(player->rate(), 0);
}

TEST_F(SimulatedPlayerTest, PausesPlaysAndReportsEveryRateChange) {
  origin.serve("/vod/index.m3u8", mediaPlaylist(0, 10, 10, true));
  player->load(origin.url("/vod/index.m3u8"));
  waitForSegments(3);

  Strings second;
  ContentPlayer::RateObserverToken token = player->addRateObserver([&](float from, float to) {
    second.push_back(std::to_string(from) + ">" + std::to_string(to));
  });
  player->play();
  // The second play finds the rate already at 1, so no observer is called.
  player->play();  // no change, no report
  run(4);
  player->pause();
  run(4);
  // The playhead has moved 4 s: it played for 4 s and stayed put during the 4 s pause.
  EXPECT_EQ(time(), 4);
  player->removeRateObserver(token);
  player->removeRateObserver(ContentPlayer::RateObserverToken{999});  // unknown: ignored
  player->play();
  EXPECT_EQ(rates, (Strings{"0->1", "1->0", "0->1"}));
  // The second observer saw only "0->1" and "1->0" before it was removed, so the last play does
  // not reach it.
  EXPECT_EQ(second.size(), 2u);

  struct Case {
    float set;
    float expected;
  };
  // Volume is kept within 0 to 1. NaN leaves it at 1 here, where the previous value was 1.
  const Case volumes[] = {{0.5f, 0.5f}, {1.5f, 1}, {NAN, 1}, {-1, 0}};
  EXPECT_EQ(player->volume(), 1);
  for (const Case& c : volumes) {
    SCOPED_TRACE(c.set);
    player->setVolume(c.set);
    EXPECT_EQ(player->volume(), c.expected);
  }
}

TEST_F(SimulatedPlayerTest, CallsPeriodicObserversWithThePlayhead) {
  origin.serve("/vod/index.m3u8", mediaPlaylist(0, 10, 10, true));
  std::vector<double> times;
  // The interval is MediaTime{1, 2}, and the recorded ticks come half a second apart.
  const auto token = player->addPeriodicTimeObserver(MediaTime{1, 2}, RunLoop::main(),
                                                     [&](double t) { times.push_back(t); });
  run(0.5);  // before anything is loaded the time is no number
  ASSERT_EQ(times.size(), 1u);
  EXPECT_TRUE(std::isnan(times[0]));
  times.clear();

  player->load(origin.url("/vod/index.m3u8"));
  waitForSegments(3);
  player->play();
  run(2);
  player->pause();
  run(1);
  // There are four ticks during 2 s of play, then two during the 1 s pause, both reporting 2.
  EXPECT_EQ(times, (std::vector<double>{0.5, 1, 1.5, 2, 2, 2}));

  // One that removes itself is not called again; a removed one stays quiet.
  int calls = 0;
  // self is declared before the callback so the lambda can capture it by reference and see the
  // token assigned once the add returns.
  ContentPlayer::TimeObserverToken self;
  self = player->addPeriodicTimeObserver(MediaTime{1, 1}, RunLoop::main(), [&](double) {
    ++calls;
    player->removeTimeObserver(self);
  });
  player->removeTimeObserver(token);
  player->removeTimeObserver(ContentPlayer::TimeObserverToken{999});
  run(5);
  // At a 1 s interval over 5 s, only the first call happens, because the observer removes itself
  // during it.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(times.size(), 6u);
}

TEST_F(SimulatedPlayerTest, FailsWhenAPlaylistCannotBeLoaded) {
  origin.serve("/a/master.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nmissing.m3u8\n");
  origin.serve("/b/page.m3u8", "<html>Not here</html>");
  origin.serve("/c/master.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nmaster.m3u8\n");
  origin.serve("/d/index.m3u8", "#EXTM3U\n#EXTINF:abc,\nseg0.ts\n");
  origin.serve("/e/index.m3u8", "#EXTM3U\n#EXT-X-ENDLIST\n");
  origin.fail("/f/index.m3u8", 500);
  // Nothing listens on this port, so the expected transport error is cannotConnect.
  const std::string refused =
      "http://127.0.0.1:" + std::to_string(testkit::unusedLocalPort()) + "/g.m3u8";
  struct Case {
    std::string url;
    std::string description;
  };
  const Case cases[] = {
      {origin.url("/a/master.m3u8"),
       "media playlist " + origin.url("/a/missing.m3u8") + ": status 404"},
      {origin.url("/b/page.m3u8"),
       "playlist " + origin.url("/b/page.m3u8") + ": the body does not start with #EXTM3U"},
      {origin.url("/c/master.m3u8"), "media playlist " + origin.url("/c/master.m3u8") +
                                         ": a master playlist where a media playlist belongs"},
      {origin.url("/d/index.m3u8"), "playlist " + origin.url("/d/index.m3u8") +
                                        ": \"#EXTINF:abc,\": no duration from 0 to 86400 seconds"},
      {origin.url("/e/index.m3u8"),
       "playlist " + origin.url("/e/index.m3u8") + ": an on-demand playlist without segments"},
      {origin.url("/f/index.m3u8"), "playlist " + origin.url("/f/index.m3u8") + ": status 500"},
      {refused, "playlist " + refused + ": cannotConnect"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    FailureLog log;
    // Each case gets a new player and a new FailureLog, so exactly one failure notification is
    // expected per case.
    player = SimulatedPlayer::create(http);
    player->play();
    player->load(c.url);
    waitFor([this] { return player->failure().has_value(); });
    const std::string failure = *player->failure();
    // The transport's own wording follows the case, in brackets.
    EXPECT_EQ(failure.substr(0, c.description.size()), c.description);
    ASSERT_EQ(log.posted.size(), 1u);
    EXPECT_EQ(log.posted[0].first, static_cast<const void*>(player->currentItem().get()));
    EXPECT_EQ(log.posted[0].second, failure);
    EXPECT_EQ(player->rate(), 0);
    EXPECT_FALSE(player->loading());
    player->play();  // a failed item does not play
    EXPECT_EQ(player->rate(), 0);
  }
  // The 500 playlist was requested once: a failed playlist load is not retried.
  EXPECT_EQ(origin.count("/f/index.m3u8"), 1u);
}

TEST_F(SimulatedPlayerTest, RetriesASegmentTwiceAndThenFails) {
  origin.serve("/vod/index.m3u8", mediaPlaylist(0, 4, 10, true));
  // seg1 answers 503 twice and then succeeds on its third request, within the allowed retries.
  origin.fail("/vod/seg1.ts", 503, 2);  // recovers on the last retry
  origin.fail("/vod/seg2.ts", 500);
  FailureLog log;
  player->load(origin.url("/vod/index.m3u8"));
  player->play();
  waitFor([this] { return player->failure().has_value(); });

  EXPECT_EQ(*player->failure(),
            "segment " + origin.url("/vod/seg2.ts") + ": status 500 (3 attempts)");
  ASSERT_EQ(log.posted.size(), 1u);
  EXPECT_EQ(log.posted[0].second, *player->failure());
  // seg1 and seg2 each take three attempts; seg2 fails all of them. The 7 segment requests plus
  // the playlist make the 8 requests checked below.
  EXPECT_EQ(segmentRequests(), (Strings{"seg0", "seg1", "seg1", "seg1", "seg2", "seg2", "seg2"}));
  EXPECT_EQ(player->segmentsDownloaded(), 2u);
  EXPECT_EQ(player->rate(), 0);
  EXPECT_EQ(rates, (Strings{"0->1", "1->0"}));

  // It stays stopped: no more requests, the playhead frozen.
  const double frozen = time();
  run(30);
  settle();
  EXPECT_EQ(time(), frozen);
  EXPECT_EQ(origin.requests().size(), 8u);
}

TEST_F(SimulatedPlayerTest, FailsWhenLiveReloadsFailThreeTimesInARow) {
  const std::string path = "/live/index.m3u8";
  origin.serve(path, mediaPlaylist(0, 5, 4, false));
  FailureLog log;
  player->load(origin.url(path));
  waitForSegments(3);

  // Two failures, a success, then three failures: only the last one fails the stream.
  const int statuses[] = {500, 404, 200, 500, 502, 500};
  for (std::size_t i = 0; i < std::size(statuses); ++i) {
    SCOPED_TRACE(i);
    // Each failure lasts for one request, and run(4) triggers one reload. 500 and 404 make two
    // failures in a row, the 200 resets the count, and 500, 502, 500 reach three in a row.
    if (statuses[i] != 200) origin.fail(path, statuses[i], 1);
    run(4);
    settle();
    EXPECT_EQ(player->failure().has_value(), i + 1 == std::size(statuses));
  }
  // The count of 7 is the first load plus six reloads, and the failed stream stays at 7
  // afterwards. The message reports the status of the last failure.
  EXPECT_EQ(origin.count(path), 7u);
  EXPECT_EQ(*player->failure(),
            "media playlist " + origin.url(path) + ": status 500 (3 reloads failed in a row)");
  EXPECT_EQ(log.posted.size(), 1u);
  run(20);
  settle();
  EXPECT_EQ(origin.count(path), 7u);
}

TEST_F(SimulatedPlayerTest, AnItemReplacedByAnotherLetsGoOfThePlayer) {
  origin.serve("/one.m3u8", mediaPlaylist(0, 2, 10, true));
  origin.serve("/two.m3u8", mediaPlaylist(0, 3, 10, true));
  player->load(origin.url("/one.m3u8"));
  waitForSegments(2);
  const std::shared_ptr<PlayerItem> first = player->currentItem();
  expectRange(first->seekableTimeRanges(), 0, 20);

  player->load(origin.url("/two.m3u8"));
  // Loading a new URL replaces the item. The old item is expected to lose its seekable ranges and
  // report NaN time.
  EXPECT_NE(player->currentItem(), first);
  EXPECT_TRUE(first->seekableTimeRanges().empty());
  EXPECT_TRUE(std::isnan(first->currentTime()));
  waitForSegments(3);
  expectRange(seekable(), 0, 30);

  player.reset();
  // The test still holds the first item through its own shared_ptr, so it outlives the player and
  // still reports NaN.
  EXPECT_TRUE(std::isnan(first->currentTime()));
}

}  // namespace
}  // namespace telvora
