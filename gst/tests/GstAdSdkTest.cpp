// The ad SDK that plays ads for real: the ad server's VAST points at real
// clips, which must be prerolled, shown, tracked from their real position
// and taken down, and whose failures must reach the ad player.
#include <telvora/gst/GstAdSdk.hpp>
#include <telvora/gst/VideoOutput.hpp>
#include <telvora/platform/AdView.hpp>
#include <telvora/platform/RunLoop.hpp>

#include <gtest/gtest.h>

#include "Picture.hpp"
#include "VideoOutputImpl.hpp"
#include "support/MainLoopEnvironment.hpp"
#include "testkit/AdServer.hpp"
#include "testkit/HlsOrigin.hpp"
#include "testkit/RealMedia.hpp"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>

namespace telvora::gst {
namespace {

using namespace std::chrono_literals;

// Records what the loader and the manager say, with the real time of each.
struct Recorder : AdsLoaderDelegate, AdsManagerDelegate {
  // Set from the loader's success callback; `loadDocument` waits until either this or `loadError`
  // is set.
  std::shared_ptr<AdsManager> manager;
  std::optional<AdError> loadError;
  // Errors the manager reports while the ad plays, kept apart from `loadError`, which the loader
  // reports.
  std::optional<AdError> adError;
  // Every event kind in the order it arrived, so a test can compare the whole sequence, including
  // repeats.
  std::vector<AdEventKind> events;
  std::map<AdEventKind, double> eventPosition;  // the ad's time when it was reported
  // Counts of the manager's content pause and resume requests; a full ad is expected to raise each
  // exactly once.
  int pauseRequests = 0;
  int resumeRequests = 0;

  void adsLoaderDidLoad(AdsLoader&, const AdsLoadedData& data) override {
    manager = data.adsManager;
  }
  void adsLoaderDidFail(AdsLoader&, const AdError& error) override { loadError = error; }
  void adsManagerDidReceiveAdEvent(AdsManager& m, const AdEvent& event) override {
    events.push_back(event.kind);
    // The manager is asked for its position at the moment of the callback. For a kind reported
    // twice, the map keeps the later position.
    eventPosition[event.kind] = m.adPlaybackInfo().currentMediaTime;
  }
  void adsManagerDidReceiveAdError(AdsManager&, const AdError& error) override { adError = error; }
  void adsManagerDidRequestContentPause(AdsManager&) override { ++pauseRequests; }
  void adsManagerDidRequestContentResume(AdsManager&) override { ++resumeRequests; }
  // True if `kind` was reported at least once, wherever it falls in the sequence.
  bool saw(AdEventKind kind) const {
    return std::find(events.begin(), events.end(), kind) != events.end();
  }
};

// Each test gets a fresh ad server, loader and recorder. The video output is shared by the SDK and
// the test, so the test can watch frames and take snapshots of what the SDK shows.
class GstAdSdkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server must be running before any test asks it for VAST or reads its tracking hits.
    ads_.start();
    loader_ = sdk_->makeAdsLoader(AdsSettings{});
    loader_->setDelegate(recorder_);
  }

  // Requests the ad server's answer for `query` and waits for its manager,
  // set up and initialised.
  void load(const std::string& path) {
    // Fetches the VAST from the local ad server at its bound port, then hands the body to
    // `loadDocument` as an inline response.
    httplib::Client client("127.0.0.1", ads_.server().port());
    const auto answer = client.Get(path);
    ASSERT_TRUE(answer && answer->status == 200);
    loadDocument(answer->body);
  }

  // Loads the VAST document `vast` and waits for its manager, set up and
  // initialised.
  void loadDocument(const std::string& vast) {
    AdsRequest request;
    request.adsResponse = vast;
    // The ad's picture is expected to appear as a subview of `videoView_`, which the tests check
    // after `started` and after the end.
    request.adDisplayContainer = std::make_shared<AdDisplayContainer>(videoView_);
    loader_->requestAds(std::move(request));
    // Runs the main loop until the loader answers either way, for at most 10 s.
    ASSERT_TRUE(waitFor([&] { return recorder_->manager || recorder_->loadError; }));
    ASSERT_TRUE(recorder_->manager) << recorder_->loadError->message;
    // The delegate is set before `initialize`, so events reported once the manager is initialised,
    // such as `loaded`, reach the recorder.
    recorder_->manager->setDelegate(recorder_);
    recorder_->manager->initialize(AdsRenderingSettings{});
  }

  bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    // The repeating 10 ms timer does nothing itself. It keeps the loop waking so that `done` is
    // looked at again while the pipeline moves without posting to the main queue. Holding it in
    // `look` keeps it alive for the wait. The call returns false if `limit` passes first.
    Timer look = RunLoop::main().scheduleTimer(10ms, true, [] {});
    return RunLoop::main().runUntil(done, limit);
  }

  // Snapshots go to the test framework's temporary directory.
  std::string png(const char* name) { return (dir_ / name).string(); }

  // Declared first, so it is built before the other members and torn down after them. The clock is
  // real because the tests measure real frame times and positions.
  test::MainLoopEnvironment environment_{test::MainLoopEnvironment::Time::real};
  testkit::AdServer ads_{testkit::AdServer::AdMedia::real};
  std::shared_ptr<VideoOutput> output_ = VideoOutput::create();
  std::shared_ptr<GstAdSdk> sdk_ = std::make_shared<GstAdSdk>(output_);
  std::shared_ptr<AdsLoader> loader_;
  // 640 x 360. Its centre, at 320, 180, is where the snapshots are checked.
  std::shared_ptr<View> videoView_ = std::make_shared<View>(Rect{0, 0, 640, 360});
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  std::filesystem::path dir_ = std::filesystem::path(::testing::TempDir());
};

TEST_F(GstAdSdkTest, PrerollsShowsAndTracksAnAdFromItsRealPosition) {
  // `ads=3` selects the 3 s clip: `findAdClip(3)` gives its colour, and its quartiles fall at
  // 0.75, 1.5 and 2.25 s.
  load("/vast?ads=3");
  ASSERT_TRUE(waitFor([&] { return recorder_->saw(AdEventKind::loaded); }));
  // Prerolled: the real length is known before it starts.
  EXPECT_NEAR(recorder_->manager->adPlaybackInfo().totalMediaTime, 3, 0.1);

  // Written from the frame listener and read from the test body. A value of -1 means no first
  // frame has arrived yet.
  std::atomic<std::int64_t> firstFrameAfter{-1};
  // Taken just before `start()`, so the delay measured runs from start to the first frame shown.
  const auto startedAt = std::chrono::steady_clock::now();
  output_->impl().setFrameListener([&](VideoOutputImpl::InputId, bool first) {
    // Only the first frame counts, and only once. Later inputs' first frames leave the first value
    // in place.
    if (first && firstFrameAfter < 0)
      firstFrameAfter = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - startedAt)
                            .count();
  });
  recorder_->manager->start();
  ASSERT_TRUE(waitFor([&] { return recorder_->saw(AdEventKind::started); }));
  // The content is asked to pause once, by the time the ad has started.
  EXPECT_EQ(recorder_->pauseRequests, 1);
  ASSERT_GE(firstFrameAfter.load(), 0);
  EXPECT_LT(firstFrameAfter.load(), 100) << "the prerolled frame shows at once";
  // The ad shows as exactly one `AdView` added to the video view.
  ASSERT_EQ(videoView_->subviews().size(), 1u);
  EXPECT_TRUE(std::dynamic_pointer_cast<AdView>(videoView_->subviews()[0]));

  // Waits until more than 1 s of the ad has played, so the snapshot catches its picture mid-ad
  // rather than the preroll.
  ASSERT_TRUE(waitFor([&] { return recorder_->manager->adPlaybackInfo().currentMediaTime > 1; }));
  ASSERT_TRUE(output_->snapshot(png("ad.png")));
  const testkit::AdClip& clip = *testkit::findAdClip(3);
  const test::Picture picture(png("ad.png"));
  EXPECT_TRUE(picture.is(320, 180, {clip.red, clip.green, clip.blue}));

  // If the ad never finishes, the message gives how far it got and how many events came.
  ASSERT_TRUE(waitFor([&] { return recorder_->saw(AdEventKind::allAdsCompleted); }))
      << "at " << recorder_->manager->adPlaybackInfo().currentMediaTime << " of "
      << recorder_->manager->adPlaybackInfo().totalMediaTime << " after "
      << recorder_->events.size() << " events";
  // Cleared before `firstFrameAfter` and `startedAt`, which the listener captures by reference, go
  // out of scope.
  output_->impl().setFrameListener(nullptr);
  // Exact order, and each kind once. No pause, resume or error events are expected in between.
  EXPECT_EQ(recorder_->events,
            (std::vector<AdEventKind>{AdEventKind::loaded, AdEventKind::started,
                                      AdEventKind::firstQuartile, AdEventKind::midpoint,
                                      AdEventKind::thirdQuartile, AdEventKind::complete,
                                      AdEventKind::allAdsCompleted}));
  // Each quartile when the picture got there, give or take a few frames.
  EXPECT_NEAR(recorder_->eventPosition[AdEventKind::firstQuartile], 0.75, 0.15);
  EXPECT_NEAR(recorder_->eventPosition[AdEventKind::midpoint], 1.5, 0.15);
  EXPECT_NEAR(recorder_->eventPosition[AdEventKind::thirdQuartile], 2.25, 0.15);
  EXPECT_EQ(recorder_->resumeRequests, 1);
  EXPECT_TRUE(videoView_->subviews().empty());
  // Leaving the view tree is not enough; the output must show nothing as well.
  EXPECT_EQ(output_->impl().shown(), 0u) << "the ad's picture is off the screen";
  for (const char* event :
       {"impression", "start", "firstQuartile", "midpoint", "thirdQuartile", "complete"}) {
    // Hits reach the server some time after the events, so each one is waited for. Each must be
    // counted exactly once.
    EXPECT_TRUE(waitFor([&] { return ads_.trackingHits(event) == 1; }, 3s)) << event;
  }
}

// An HLS interstitial's asset, as the scheduler hands it over: one streamed
// playlist, its length unsaid, with the ad server's error URL.
std::string assetDocument(const std::string& playlistURL, const std::string& errorURL) {
  // The declared duration is zero, so the length read later has to come from the playlist. The ad
  // server's error URL carries the `[ERRORCODE]` macro, which the SDK fills in when it reports a
  // failure.
  return "<VAST version=\"4.0\"><Ad id=\"asset\"><InLine><AdSystem>HLS interstitial</AdSystem>"
         "<AdTitle>asset</AdTitle><Error><![CDATA[" +
         errorURL +
         "]]></Error><Creatives><Creative><Linear><Duration>00:00:00.000</Duration>"
         "<MediaFiles><MediaFile delivery=\"streaming\" type=\"application/x-mpegURL\" "
         "width=\"1280\" height=\"720\"><![CDATA[" +
         playlistURL + "]]></MediaFile></MediaFiles></Linear></Creative></Creatives>" +
         "</InLine></Ad></VAST>";
}

TEST_F(GstAdSdkTest, PlaysAnHlsAssetForTheLengthOfItsPlaylist) {
  testkit::HlsOrigin origin;
  origin.start();
  // Clip 4's playlist, served by a separate local HLS origin. It runs 4 s, so its midpoint is
  // expected at 2 s.
  loadDocument(assetDocument(origin.server().url("/ads/real/4/index.m3u8"),
                             ads_.server().url("/track/error?code=[ERRORCODE]")));
  ASSERT_TRUE(waitFor([&] { return recorder_->saw(AdEventKind::loaded); }))
      << (recorder_->adError ? recorder_->adError->message : "no error");
  EXPECT_NEAR(recorder_->manager->adPlaybackInfo().totalMediaTime, 4, 0.1)
      << "the playlist's length, not the declared 0";

  std::atomic<std::int64_t> firstFrameAfter{-1};
  const auto startedAt = std::chrono::steady_clock::now();
  output_->impl().setFrameListener([&](VideoOutputImpl::InputId, bool first) {
    if (first && firstFrameAfter < 0)
      firstFrameAfter = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - startedAt)
                            .count();
  });
  recorder_->manager->start();
  ASSERT_TRUE(waitFor([&] { return recorder_->saw(AdEventKind::started); }));
  ASSERT_GE(firstFrameAfter.load(), 0);
  EXPECT_LT(firstFrameAfter.load(), 100) << "the prerolled frame shows at once";
  // Past its first segment, into its second.
  ASSERT_TRUE(waitFor([&] { return recorder_->manager->adPlaybackInfo().currentMediaTime > 2.5; }));
  ASSERT_TRUE(output_->snapshot(png("asset.png")));
  const testkit::AdClip& clip = *testkit::findAdClip(4);
  EXPECT_TRUE(test::Picture(png("asset.png")).is(320, 180, {clip.red, clip.green, clip.blue}));

  // Of the ad's events, only `complete` and `allAdsCompleted` are checked here, not the full
  // sequence.
  ASSERT_TRUE(waitFor([&] { return recorder_->saw(AdEventKind::allAdsCompleted); }));
  output_->impl().setFrameListener(nullptr);
  EXPECT_TRUE(recorder_->saw(AdEventKind::complete));
  EXPECT_FALSE(recorder_->adError);
  EXPECT_NEAR(recorder_->eventPosition[AdEventKind::midpoint], 2, 0.15);
  EXPECT_EQ(output_->impl().shown(), 0u);
}

TEST_F(GstAdSdkTest, MediaThatCannotPlayIsAnAdErrorWithItsVastCode) {
  // `brokenMediaVastURL` returns a full URL. Cutting off the length of the server's base URL
  // leaves the path and query that `load` fetches.
  load(ads_.brokenMediaVastURL({4}).substr(ads_.server().url("").size()));
  ASSERT_TRUE(waitFor([&] { return recorder_->adError.has_value(); }));
  EXPECT_EQ(recorder_->adError->code, AdErrorCode::playbackFailed);
  // The ad is over: the ad player hears its end and goes on with the break.
  EXPECT_EQ(recorder_->events, std::vector<AdEventKind>{AdEventKind::allAdsCompleted});
  EXPECT_EQ(recorder_->resumeRequests, 1);
  // The error URL's hit arrives asynchronously, so the code it carried is waited for.
  ASSERT_TRUE(waitFor([&] { return ads_.lastErrorCode().has_value(); }, 3s));
  EXPECT_EQ(*ads_.lastErrorCode(), "405");
  // Starting a manager whose ad failed must not produce `started` within 300 ms.
  recorder_->manager->start();  // nothing to start
  EXPECT_FALSE(waitFor([&] { return recorder_->saw(AdEventKind::started); }, 300ms));
}

TEST_F(GstAdSdkTest, AnHlsAssetThatCannotPlayIsAnAdErrorWithItsVastCode) {
  testkit::HlsOrigin origin;
  origin.start();
  struct Case {
    const char* name;
    const char* path;
    const char* code;
  };
  const Case cases[] = {
      {"no such playlist", "/ads/real/7/index.m3u8", "401"},
      {"segments of bytes no demuxer reads", "/ads/4s.m3u8", "405"},
  };
  for (const Case& c : cases) {
    // A fresh recorder for each case, so the errors and events of one case do not carry into the
    // next. The same loader is reused and pointed at it.
    recorder_ = std::make_shared<Recorder>();
    loader_->setDelegate(recorder_);
    // Error hits accumulate across cases, so each case waits for the count to rise above its value
    // before the load.
    const std::size_t errorsBefore = ads_.trackingHits("error");
    loadDocument(assetDocument(origin.server().url(c.path),
                               ads_.server().url("/track/error?code=[ERRORCODE]")));
    ASSERT_TRUE(waitFor([&] { return recorder_->adError.has_value(); })) << c.name;
    EXPECT_EQ(recorder_->adError->code, AdErrorCode::playbackFailed) << c.name;
    // Both failures surface before `loaded` is ever reported.
    EXPECT_FALSE(recorder_->saw(AdEventKind::loaded)) << c.name;
    ASSERT_TRUE(waitFor([&] { return ads_.trackingHits("error") > errorsBefore; }, 3s)) << c.name;
    EXPECT_EQ(ads_.lastErrorCode(), c.code) << c.name << ": " << recorder_->adError->message;
    EXPECT_EQ(output_->impl().shown(), 0u) << c.name;
  }
}

TEST_F(GstAdSdkTest, DestroyMidAdTakesThePictureDownAndSilencesTheAd) {
  // `ads=5` selects a 5 s clip. The 5 s wait after destroy runs past where it would have ended.
  load("/vast?ads=5");
  ASSERT_TRUE(waitFor([&] { return recorder_->saw(AdEventKind::loaded); }));
  recorder_->manager->start();
  ASSERT_TRUE(waitFor([&] { return recorder_->manager->adPlaybackInfo().currentMediaTime > 1; }));
  EXPECT_NE(output_->impl().shown(), 0u);
  recorder_->manager->pause();
  const double paused = recorder_->manager->adPlaybackInfo().currentMediaTime;
  // A predicate that is never true turns `waitFor` into a 400 ms pause that keeps the loop
  // running. It returns false when the time runs out.
  EXPECT_FALSE(waitFor([] { return false; }, 400ms));
  // While paused, the position may drift by no more than 0.05 s.
  EXPECT_NEAR(recorder_->manager->adPlaybackInfo().currentMediaTime, paused, 0.05);
  recorder_->manager->resume();
  EXPECT_TRUE(waitFor(
      [&] { return recorder_->manager->adPlaybackInfo().currentMediaTime > paused + 0.3; }));

  const std::size_t before = recorder_->events.size();
  recorder_->manager->destroy();
  // Right after `destroy` returns, with no loop run in between, the picture is already gone and
  // the view removed.
  EXPECT_EQ(output_->impl().shown(), 0u);
  EXPECT_TRUE(videoView_->subviews().empty());
  EXPECT_FALSE(waitFor([] { return false; }, 5s));  // past where the ad would have ended
  // No event is reported after `destroy`, not even `complete`.
  EXPECT_EQ(recorder_->events.size(), before);
}

}  // namespace
}  // namespace telvora::gst
