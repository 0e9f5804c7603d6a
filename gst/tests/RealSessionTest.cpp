// A whole session played for real: real HLS through the proxy, real ads
// decoded from the VAST response's media files, the overlay views drawn
// over the picture. What the viewer sees is checked on snapshots.
#include <telvora/ConfigCoding.hpp>
#include <telvora/gst/VideoOutput.hpp>
#include <telvora/platform/RunLoop.hpp>

#include <gtest/gtest.h>

#include "Picture.hpp"
#include "base/ReplaceAll.hpp"
#include "support/MainLoopEnvironment.hpp"
#include "testkit/AdServer.hpp"
#include "testkit/GstPlayback.hpp"
#include "testkit/HlsOrigin.hpp"
#include "testkit/RealMedia.hpp"
#include "testkit/SessionRun.hpp"
#include "testkit/ViewerActions.hpp"
#include "views/CloseView.hpp"
#include "views/PodCountdownView.hpp"
#include "views/PreAdNoticeView.hpp"
#include "views/SkipView.hpp"

#include <algorithm>
#include <filesystem>
#include <map>

namespace telvora::gst {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// The {{ADS}} placeholder is replaced with the ad server's base URL before decoding. The pre-roll
// asks for a 3-second ad, the mid-roll at 12 s for a 6-second ad with its skip button after 2 s,
// and a notice with a 3-step timer sits bottom-left.
constexpr const char* kConfig = R"({"data": {
  "default": {
    "breakingAdsMode": "os",
    "preAdNotification": {"showTimer": true, "position": "bottom-left", "text": "Ad break in",
                          "timerCount": 3}
  },
  "live": {},
  "onDemand": {
    "prerollPods": 1, "maxPrerollTime": 5,
    "midrollPods": 1, "maxMidrollTime": 8, "midrollTime": 12,
    "prerollAdConfig": {"vastUrl": "{{ADS}}/vast?ads=3"},
    "midrollAdConfig": {"skip": true, "skipTimer": 2, "vastUrl": "{{ADS}}/vast?ads=6"}
  }
}})";

// A view's frame in the coordinates of the tree's root.
Rect onScreen(const std::shared_ptr<View>& view) {
  // Parent offsets are added up to but not including the root, whose own frame is left out: a view
  // at (10, 5) in a parent at (100, 50) under the root gives (110, 55).
  Rect frame = view->frame;
  for (auto parent = view->superview(); parent && parent->superview();
       parent = parent->superview()) {
    frame.x += parent->frame.x;
    frame.y += parent->frame.y;
  }
  return frame;
}

template <class T>
std::shared_ptr<T> find(const std::shared_ptr<View>& view) {
  // Depth first, the view itself before its subviews; the first match wins, null when none.
  if (auto found = std::dynamic_pointer_cast<T>(view)) return found;
  for (const auto& child : view->subviews())
    if (auto found = find<T>(child)) return found;
  return nullptr;
}

std::array<int, 3> colourOf(std::int64_t adSeconds) {
  // Dereferenced unchecked: only lengths that have a clip (3, 4, 6 here) may be passed.
  const testkit::AdClip& clip = *testkit::findAdClip(adSeconds);
  return {clip.red, clip.green, clip.blue};
}

// 60 % black over `colour`, as the controls' boxes are drawn.
std::array<int, 3> underBox(std::array<int, 3> colour) {
  // 60 % black leaves 40 % of each channel, truncated by integer division: 200 gives 80, 255 gives
  // 102.
  return {colour[0] * 4 / 10, colour[1] * 4 / 10, colour[2] * 4 / 10};
}

TEST(RealSession, BreaksPlayForRealWithTheirViewsDrawnOverThePicture) {
  // Real time, since the pipelines play real media at their own pace.
  test::MainLoopEnvironment environment{test::MainLoopEnvironment::Time::real};
  testkit::HlsOrigin origin;
  // 12 segments of 2 s, 24 s of content, so the 12 s mid-roll falls in its middle.
  origin.addStream("bars", testkit::StreamSettings{2, 12, 0, false, {}},
                   testkit::loadContentSegments());
  origin.start();
  testkit::AdServer ads(testkit::AdServer::AdMedia::real);
  ads.start();
  std::string text = kConfig;
  // An empty path gives the server's base URL for the placeholder.
  replaceAll(text, "{{ADS}}", ads.server().url(""));
  auto config = decodeConfigData(text);
  ASSERT_TRUE(config) << config.detail();

  const std::filesystem::path dir = ::testing::TempDir();
  auto output = VideoOutput::create();
  std::shared_ptr<View> videoView;
  testkit::RunOptions options;
  options.contentURL = origin.masterURL("bars");
  options.config = config.value().data;
  // A steady clock to match real time; the run gives up after 120 s.
  options.clock = std::make_shared<SteadyClock>();
  options.realTimeLimit = 120s;
  const testkit::PlaybackFactory playback = testkit::gstPlayback(output);
  // Keeps the view the session plays into, so event handlers can search its tree for the overlay
  // views.
  options.playback = [&](const std::shared_ptr<View>& view) {
    videoView = view;
    return playback(view);
  };

  // Snapshots at the moments that show something, and the frames of the
  // views in them, read off the live tree as the snapshot is taken.
  std::map<std::string, std::string> pictures;
  std::map<std::string, Rect> frames;
  int adsStarted = 0;
  // Runs on the main run loop after `delay`: `look` first, so the frames come from the same moment
  // as the picture, then the snapshot, kept only when it was written. A missing key fails the
  // ASSERT after the run.
  const auto snapshotAfter = [&](std::chrono::milliseconds delay, std::string name,
                                 std::function<void()> look = nullptr) {
    RunLoop::main().asyncAfter(delay, [&, name, look] {
      if (look) look();
      const std::string path = (dir / ("session-" + name + ".png")).string();
      if (output->snapshot(path)) pictures[name] = path;
    });
  };
  const testkit::RunOutcome outcome = testkit::SessionRun::run(options, [&](const Json& event) {
    const std::string kind = event["event"];
    // adsStarted goes up on every adStarted, since the increment runs whenever the kind matches:
    // the first is the pre-roll and the later one falls through to the mid-roll branch.
    if (kind == "adStarted" && ++adsStarted == 1) {
      snapshotAfter(1s, "preroll", [&] {
        if (auto close = find<CloseView>(videoView))
          frames["preroll-close"] = onScreen(close->contentView.lock());
      });
    } else if (kind == "adStarted") {
      // 3.5 s in, past the 2 s skip timer, so the skip button is up.
      snapshotAfter(3500ms, "midroll", [&] {  // the skip button is up from 2 s
        if (auto close = find<CloseView>(videoView))
          frames["midroll-close"] = onScreen(close->contentView.lock());
        // The skip frame is recorded only while it is shown.
        if (auto skip = find<SkipView>(videoView); skip && !skip->hidden)
          frames["skip"] = onScreen(skip->contentView.lock());
      });
    } else if (kind == "breakEnded" && adsStarted == 1) {
      snapshotAfter(1s, "content");
    } else if (kind == "viewShown" && event["view"] == "notice") {
      snapshotAfter(500ms, "notice", [&] {
        if (auto notice = find<PreAdNoticeView>(videoView))
          frames["notice"] = onScreen(notice->contentView.lock());
      });
    }
  });

  ASSERT_FALSE(outcome.error) << *outcome.error;
  EXPECT_TRUE(outcome.reachedEnd);
  // Where the breaks came: the pre-roll before the content, the mid-roll at
  // its time; the content paused for each and went on after it.
  std::vector<double> breakPositions;
  // The pre-roll must start at the content's beginning and the mid-roll within 1.5 s of its 12 s
  // time.
  for (const Json& event : outcome.events)
    if (event["event"] == "breakStarted") breakPositions.push_back(event["pos"].get<double>());
  ASSERT_EQ(breakPositions.size(), 2u);
  EXPECT_LT(breakPositions[0], 0.5);
  EXPECT_NEAR(breakPositions[1], 12, 1.5);
  EXPECT_EQ(outcome.counts.at("adCompleted"), 2u);
  EXPECT_GE(outcome.counts.at("contentPaused"), 2u);
  EXPECT_GE(outcome.counts.at("contentResumed"), 2u);

  // What was on screen.
  ASSERT_TRUE(pictures.contains("preroll") && pictures.contains("midroll") &&
              pictures.contains("content") && pictures.contains("notice"));
  const test::Picture preroll(pictures["preroll"]);
  // (320, 180) is taken as a point clear of the overlays.
  EXPECT_TRUE(preroll.is(320, 180, colourOf(3))) << "the pre-roll's own frames";
  ASSERT_TRUE(frames.contains("preroll-close"));
  const Rect close = frames["preroll-close"];
  // Two pixels inside the close button's corner show the box's darkening; six pixels past its
  // right edge show the ad unchanged.
  EXPECT_TRUE(preroll.is(int(close.x + 2), int(close.y + 2), underBox(colourOf(3))))
      << "the close button where its frame is";
  EXPECT_TRUE(preroll.is(int(close.x + close.width + 6), int(close.y + 2), colourOf(3)));

  const test::Picture midroll(pictures["midroll"]);
  EXPECT_TRUE(midroll.is(320, 180, colourOf(6))) << "the mid-roll's own frames";
  ASSERT_TRUE(frames.contains("skip"));
  const Rect skip = frames["skip"];
  // Three pixels inside the skip box's left edge at mid-height are darkened; six to its left are
  // the plain ad.
  EXPECT_TRUE(midroll.is(int(skip.x + 3), int(skip.y + skip.height / 2), underBox(colourOf(6))))
      << "the skip button where its frame is";
  EXPECT_TRUE(midroll.is(int(skip.x - 6), int(skip.y + skip.height / 2), colourOf(6)));

  const test::Picture content(pictures["content"]);
  const testkit::MediaColour bars = testkit::kContentCentreColour;
  EXPECT_TRUE(content.is(320, 180, {bars.red, bars.green, bars.blue})) << "the content is back";
  const test::Picture notice(pictures["notice"]);
  ASSERT_TRUE(frames.contains("notice"));
  const Rect box = frames["notice"];
  // Right edge left of 320 and top below 180 put the notice in the bottom-left quarter.
  EXPECT_LT(box.x + box.width, 320) << "in the bottom-left corner";
  EXPECT_GT(box.y, 180);
  // Over the content's static bottom row, between the ring and the text.
  const int x = int(box.x + 42);
  const int y = int(box.y + box.height - 4);
  EXPECT_TRUE(notice.is(x, y, underBox(content.rgb(x, y)), 20));
}

// The break's countdown, drawn over the ads in the corner the configuration
// names: the ad of how many and the break's time left, not the ad's.
TEST(RealSession, ThePodCountdownIsDrawnOverTheAds) {
  test::MainLoopEnvironment environment{test::MainLoopEnvironment::Time::real};
  testkit::HlsOrigin origin;
  // 3 segments of 2 s, 6 s of content.
  origin.addStream("bars", testkit::StreamSettings{2, 3, 0, false, {}},
                   testkit::loadContentSegments());
  origin.start();
  testkit::AdServer ads(testkit::AdServer::AdMedia::real);
  ads.start();
  // Two pre-roll ads of 4 and 3 s, 7 s in all, with the countdown in the top-right corner.
  std::string text = R"({"data": {"default": {}, "live": {},
    "onDemand": {"prerollPods": 2, "maxPrerollTime": 12,
                 "prerollAdConfig": {"vastUrl": "{{ADS}}/vast?ads=4,3"},
                 "podCountdown": {"position": "top-right"}}}})";
  replaceAll(text, "{{ADS}}", ads.server().url(""));
  auto config = decodeConfigData(text);
  ASSERT_TRUE(config) << config.detail();

  const std::filesystem::path dir = ::testing::TempDir();
  auto output = VideoOutput::create();
  std::shared_ptr<View> videoView;
  testkit::RunOptions options;
  options.contentURL = origin.masterURL("bars");
  options.config = config.value().data;
  options.clock = std::make_shared<SteadyClock>();
  options.realTimeLimit = 60s;
  const testkit::PlaybackFactory playback = testkit::gstPlayback(output);
  options.playback = [&](const std::shared_ptr<View>& view) {
    videoView = view;
    return playback(view);
  };

  std::string picture;
  std::optional<Rect> box;
  std::optional<Rect> label;
  std::vector<std::string> texts;  // shown and announced
  const testkit::RunOutcome outcome = testkit::SessionRun::run(options, [&](const Json& event) {
    const std::string kind = event["event"];
    if ((kind == "viewShown" || kind == "viewAnnounced") && event["view"] == "podCountdown")
      texts.push_back(kind + " " + event["text"].get<std::string>());
    if (kind == "viewShown" && event["view"] == "podCountdown") {
      // 1 s after it shows, the countdown's box and label frames are read while it is visible,
      // then the picture is taken.
      RunLoop::main().asyncAfter(1s, [&] {
        if (auto countdown = find<PodCountdownView>(videoView); countdown && !countdown->hidden) {
          box = onScreen(countdown->contentView.lock());
          label = onScreen(countdown->textLabel.lock());
        }
        const std::string path = (dir / "session-countdown.png").string();
        if (output->snapshot(path)) picture = path;
      });
    }
  });
  ASSERT_FALSE(outcome.error) << *outcome.error;
  EXPECT_TRUE(outcome.reachedEnd);
  EXPECT_EQ(outcome.counts.at("adCompleted"), 2u);

  // Told once as it went up and once per ad; the break's 7 s, not the ad's
  // 4 (give or take the real media's length beyond its whole seconds).
  ASSERT_EQ(texts.size(), 3u);
  // The first text carries the break's time left, such as "0:07" or "0:08"; its last digit must be
  // at least 7.
  EXPECT_TRUE(texts[0].starts_with("viewShown Ad 1 of 2 \u00B7 0:0")) << texts[0];
  EXPECT_GE(texts[0].back(), '7');
  // The first announcement repeats the shown text: the substring from the first space keeps its
  // leading space, so "viewShown Ad 1 of 2 · 0:07" becomes "viewAnnounced Ad 1 of 2 · 0:07".
  EXPECT_EQ(texts[1], "viewAnnounced" + texts[0].substr(texts[0].find(' ')));
  EXPECT_TRUE(texts[2].starts_with("viewAnnounced Ad 2 of 2 \u00B7 0:0")) << texts[2];
  const auto removed = std::find_if(outcome.events.begin(), outcome.events.end(), [](auto& e) {
    return e["event"] == "viewRemoved" && e["view"] == "podCountdown";
  });
  EXPECT_NE(removed, outcome.events.end()) << "gone with the break";

  ASSERT_FALSE(picture.empty());
  ASSERT_TRUE(box && label);
  EXPECT_GT(box->x, 320) << "in the top-right corner";
  EXPECT_LT(box->y, 180);
  const test::Picture drawn(picture);
  EXPECT_TRUE(drawn.is(320, 180, colourOf(4))) << "the first ad's own frames";
  EXPECT_TRUE(drawn.is(int(box->x + 3), int(box->y + box->height / 2), underBox(colourOf(4))))
      << "the countdown's box where its frame is";
  EXPECT_TRUE(drawn.is(int(box->x - 6), int(box->y + box->height / 2), colourOf(4)));
  // Label pixels within 60 steps of white are counted; more than 60 of them show the text was
  // drawn.
  int white = 0;  // its text, drawn in white over the box
  for (int y = int(label->y); y < int(label->y + label->height); ++y)
    for (int x = int(label->x); x < int(label->x + label->width); ++x)
      if (drawn.is(x, y, {255, 255, 255}, 60)) ++white;
  EXPECT_GT(white, 60);
}

// HLS interstitials on real content, one before it and one inside it: each
// asset a real HLS clip that the ad SDK plays in a pipeline of its own, and
// the content picked up again where the stream says.
TEST(RealSession, InterstitialsPlayTheirHlsAssetsWhereTheStreamSchedulesThem) {
  test::MainLoopEnvironment environment{test::MainLoopEnvironment::Time::real};
  testkit::HlsOrigin origin;
  // 3 segments of 2 s, 6 s of content.
  testkit::StreamSettings settings{2, 3, 0, false, {}};  // 6 s
  // Each asset URI names one of the origin's own real ad assets, 3 and 4 s long; X-RESUME-OFFSET=0
  // resumes the content where it stopped.
  settings.interstitials = {
      {"pre", 0, 0, R"(X-ASSET-URI="/ads/real/3/index.m3u8",CUE="PRE")"},
      {"mid", 1, 0, R"(X-ASSET-URI="/ads/real/4/index.m3u8",X-RESUME-OFFSET=0)"},
  };
  origin.addStream("bars", settings, testkit::loadContentSegments());
  origin.start();
  // No break is configured, so every break comes from the stream.
  auto config = decodeConfigData(R"({"data": {"default": {}, "live": {}, "onDemand": {}}})");
  ASSERT_TRUE(config) << config.detail();

  const std::filesystem::path dir = ::testing::TempDir();
  auto output = VideoOutput::create();
  testkit::RunOptions options;
  options.contentURL = origin.masterURL("bars");
  options.config = config.value().data;
  options.clock = std::make_shared<SteadyClock>();
  options.realTimeLimit = 60s;
  options.playback = testkit::gstPlayback(output);

  std::map<std::string, std::string> pictures;
  int adsStarted = 0;
  int breaksEnded = 0;
  const auto snapshotAfter = [&](std::chrono::milliseconds delay, std::string name) {
    RunLoop::main().asyncAfter(delay, [&, name] {
      const std::string path = (dir / ("interstitial-" + name + ".png")).string();
      if (output->snapshot(path)) pictures[name] = path;
    });
  };
  const testkit::RunOutcome outcome = testkit::SessionRun::run(options, [&](const Json& event) {
    const std::string kind = event["event"];
    if (kind == "adStarted") {
      // The mid-stream one well into its second segment.
      ++adsStarted == 1 ? snapshotAfter(1s, "pre") : snapshotAfter(2500ms, "mid");
    } else if (kind == "breakEnded" && ++breaksEnded == 2) {
      snapshotAfter(1s, "content");
    }
  });

  ASSERT_FALSE(outcome.error) << *outcome.error;
  EXPECT_TRUE(outcome.reachedEnd);
  std::vector<Json> breaks;
  std::vector<Json> resumed;
  for (const Json& event : outcome.events) {
    if (event["event"] == "breakStarted") breaks.push_back(event);
    if (event["event"] == "contentResumed") resumed.push_back(event);
  }
  ASSERT_EQ(breaks.size(), 2u);
  for (std::size_t i = 0; i < breaks.size(); ++i) {
    EXPECT_EQ(breaks[i]["source"], "interstitial");
    EXPECT_EQ(breaks[i]["id"], i == 0 ? "pre" : "mid");
    // Only the first break is a pre-roll.
    EXPECT_EQ(breaks[i]["preroll"], i == 0);
  }
  EXPECT_NEAR(breaks[1]["pos"].get<double>(), 2, 0.5);
  EXPECT_EQ(outcome.counts.at("adCompleted"), 2u);
  EXPECT_EQ(outcome.counts.count("adFailed"), 0u);
  ASSERT_FALSE(resumed.empty());
  // With a resume offset of 0 the last resume is where the content stopped, about 2 s.
  EXPECT_NEAR(resumed.back()["position"].get<double>(), 2, 0.5) << "where the content stopped";

  ASSERT_TRUE(pictures.contains("pre") && pictures.contains("mid") && pictures.contains("content"));
  EXPECT_TRUE(test::Picture(pictures["pre"]).is(320, 180, colourOf(3)));
  EXPECT_TRUE(test::Picture(pictures["mid"]).is(320, 180, colourOf(4)));
  const testkit::MediaColour bars = testkit::kContentCentreColour;
  EXPECT_TRUE(test::Picture(pictures["content"]).is(320, 180, {bars.red, bars.green, bars.blue}))
      << "the content is back";
}

// A viewer's seek across two slots plays the last of them where the viewer
// landed, and a post-roll plays after the content's last frame, the end
// told after it.
TEST(RealSession, ASeekAcrossSlotsPlaysTheLastAndAPostRollFollowsTheLastFrame) {
  test::MainLoopEnvironment environment{test::MainLoopEnvironment::Time::real};
  testkit::HlsOrigin origin;
  // 4 segments of 2 s, 8 s of content.
  origin.addStream("bars", testkit::StreamSettings{2, 4, 0, false, {}},  // 8 s
                   testkit::loadContentSegments());
  origin.start();
  testkit::AdServer ads(testkit::AdServer::AdMedia::real);
  ads.start();
  // Two slots at 2 s and 4 s, one pod each, with a 3-second mid-roll ad, and a 4-second post-roll.
  auto config = decodeConfigData(R"({"data": {"default": {}, "live": {}, "onDemand": {
      "breakingAdsMode": "default",
      "slots": [{"time": 2, "maxPods": 1, "maxDuration": 10},
                {"time": 4, "maxPods": 1, "maxDuration": 10}],
      "midrollAdConfig": {"vastUrl": ")" +
                                 ads.vastURL({3}) + R"("},
      "postrollPods": 1, "maxPostrollTime": 10,
      "postrollAdConfig": {"vastUrl": ")" +
                                 ads.vastURL({4}) + R"("}}}})");
  ASSERT_TRUE(config) << config.detail();
  // After the first tick, which finds the content at its start.
  auto actions = testkit::parseActions("seek@1.5=5");
  ASSERT_TRUE(actions) << actions.detail();

  const std::filesystem::path dir = ::testing::TempDir();
  auto output = VideoOutput::create();
  testkit::RunOptions options;
  options.contentURL = origin.masterURL("bars");
  options.config = config.value().data;
  options.clock = std::make_shared<SteadyClock>();
  options.realTimeLimit = 60s;
  options.playback = testkit::gstPlayback(output);
  options.actions = std::move(actions).value();

  std::map<std::string, std::string> pictures;
  int adsStarted = 0;
  const testkit::RunOutcome outcome = testkit::SessionRun::run(options, [&](const Json& event) {
    // Only ad starts matter: the first is the slot's, the second the post-roll's, each shot 1.5 s
    // in.
    if (event["event"] != "adStarted") return;
    const std::string name = ++adsStarted == 1 ? "slot" : "postroll";
    RunLoop::main().asyncAfter(1500ms, [&, name] {
      const std::string path = (dir / ("road-" + name + ".png")).string();
      if (output->snapshot(path)) pictures[name] = path;
    });
  });

  ASSERT_FALSE(outcome.error) << *outcome.error;
  EXPECT_TRUE(outcome.reachedEnd);
  std::vector<Json> breaks;
  std::vector<std::string> road;
  for (const Json& event : outcome.events) {
    const std::string kind = event["event"];
    if (kind == "breakStarted") breaks.push_back(event);
    // The post-roll's break must end before contentEnded is told.
    if (kind == "breakStarted" || kind == "breakEnded" || kind == "contentEnded")
      road.push_back(kind);
  }
  EXPECT_EQ(road, (std::vector<std::string>{"breakStarted", "breakEnded", "breakStarted",
                                            "breakEnded", "contentEnded"}));
  ASSERT_EQ(breaks.size(), 2u);
  EXPECT_EQ(breaks[0]["source"], "slot");
  // Only one slot break plays, at the landing point rather than at either slot's time.
  EXPECT_NEAR(breaks[0]["pos"].get<double>(), 5, 0.75) << "where the viewer landed";
  EXPECT_EQ(breaks[1]["source"], "postroll");
  EXPECT_TRUE(breaks[1]["postroll"].get<bool>());
  EXPECT_NEAR(breaks[1]["pos"].get<double>(), 8, 0.5);
  EXPECT_EQ(outcome.counts.at("adCompleted"), 2u);
  ASSERT_TRUE(pictures.contains("slot") && pictures.contains("postroll"));
  EXPECT_TRUE(test::Picture(pictures["slot"]).is(320, 180, colourOf(3)));
  EXPECT_TRUE(test::Picture(pictures["postroll"]).is(320, 180, colourOf(4)));
}

// An ad whose media file cannot be played must not leave the content
// stopped under the cover: the break goes on without it.
TEST(RealSession, AnAdWhoseMediaCannotPlayLeavesTheContentPlaying) {
  test::MainLoopEnvironment environment{test::MainLoopEnvironment::Time::real};
  testkit::HlsOrigin origin;
  // 5 segments of 2 s, 10 s of content.
  origin.addStream("bars", testkit::StreamSettings{2, 5, 0, false, {}},
                   testkit::loadContentSegments());
  origin.start();
  testkit::AdServer ads(testkit::AdServer::AdMedia::real);
  ads.start();
  // Two pre-roll ads whose media are the broken file, and no mid-roll.
  std::string text = R"({"data": {"default": {"breakingAdsMode": "os"}, "live": {},
    "onDemand": {"prerollPods": 2, "maxPrerollTime": 12, "midrollPods": 0,
                 "prerollAdConfig": {"vastUrl": "{{ADS}}/vast?ads=4,3&media=broken"}}}})";
  replaceAll(text, "{{ADS}}", ads.server().url(""));
  auto config = decodeConfigData(text);
  ASSERT_TRUE(config) << config.detail();

  auto output = VideoOutput::create();
  testkit::RunOptions options;
  options.contentURL = origin.masterURL("bars");
  options.config = config.value().data;
  options.clock = std::make_shared<SteadyClock>();
  options.realTimeLimit = 60s;
  options.playback = testkit::gstPlayback(output);
  const testkit::RunOutcome outcome = testkit::SessionRun::run(options);
  ASSERT_FALSE(outcome.error) << *outcome.error;
  EXPECT_TRUE(outcome.reachedEnd);
  // Neither ad ever starts.
  EXPECT_EQ(outcome.counts.count("adStarted"), 0u);
  // Both ads failed at once, so the break ended at once, not when its time
  // ran out, and the content played from there.
  double breakEnded = -1;
  double lastEvent = 0;
  for (const Json& event : outcome.events) {
    if (event["event"] == "breakEnded") breakEnded = event["t"].get<double>();
    lastEvent = event["t"].get<double>();
  }
  EXPECT_GE(breakEnded, 0);
  EXPECT_LT(breakEnded, 2);
  // The run ends within the 10 s of content plus 3 s slack after the break.
  EXPECT_LT(lastEvent, breakEnded + 10 + 3) << "10 s of content after the break";
}

}  // namespace
}  // namespace telvora::gst
