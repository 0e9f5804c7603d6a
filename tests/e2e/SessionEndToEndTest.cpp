// Whole sessions through the public API: the test kit's origin and ad
// server, the local proxy, the simulated player and the reference ad SDK,
// on a scaled clock.

#include <telvora/ConfigCoding.hpp>
#include <telvora/platform/ReferenceAdSdk.hpp>
#include <telvora/platform/RunLoop.hpp>

#include "adsdk/ClockAdMedia.hpp"

#include "e2e/EventReading.hpp"
#include "support/MainLoopEnvironment.hpp"
#include "testkit/AdServer.hpp"
#include "testkit/HlsOrigin.hpp"
#include "testkit/PlannedAdMedia.hpp"
#include "testkit/SessionRun.hpp"
#include "testkit/VastDocuments.hpp"
#include "testkit/ViewerActions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace telvora {
namespace {

using test::configOf;
using test::Json;
using test::named;
using testkit::CueBreak;
using testkit::StreamSettings;

constexpr double kSpeed = 20;

// The names of the events that tell the road of the breaks and the
// content, without ticks, views and debug records.
std::vector<std::string> road(const testkit::RunOutcome& outcome) {
  static const std::vector<std::string> kept = {"breakStarted",   "breakEnded",   "adStarted",
                                                "adCompleted",    "adSkipped",    "contentPaused",
                                                "contentResumed", "contentMuted", "contentUnmuted",
                                                "error",          "sessionEnded"};
  std::vector<std::string> names;
  for (const Json& event : outcome.events) {
    const std::string name = event["event"];
    if (std::find(kept.begin(), kept.end(), name) != kept.end()) names.push_back(name);
  }
  return names;
}

// The file names of the playlists the session read, in order.
std::vector<std::string> playlistNames(const testkit::RunOutcome& outcome) {
  std::vector<std::string> names;
  for (const Json& event : named(outcome, "playlist")) {
    const std::string path = event["path"];
    names.push_back(path.substr(path.rfind('/') + 1));
  }
  return names;
}

class SessionEndToEndTest : public testing::Test {
 protected:
  void SetUp() override {
    clock = std::make_shared<ScaledClock>(kSpeed);
    origin.emplace(clock);
  }

  testkit::RunOutcome play(const std::string& contentURL, std::shared_ptr<Config> config,
                           std::optional<double> forSeconds = std::nullopt,
                           const std::string& actions = "") {
    testkit::RunOptions options;
    options.contentURL = contentURL;
    options.config = std::move(config);
    options.clock = clock;
    options.forSeconds = forSeconds;
    options.realTimeLimit = std::chrono::seconds(120);
    if (!actions.empty()) {
      testkit::ActionsResult parsed = testkit::parseActions(actions);
      EXPECT_TRUE(parsed) << parsed.detail();
      if (parsed) options.actions = std::move(parsed).value();
    }
    return testkit::SessionRun::run(options);
  }

  // A run installs its own clock on the main loop.
  test::MainLoopEnvironment environment{test::MainLoopEnvironment::Time::real};
  std::shared_ptr<ScaledClock> clock;
  std::optional<testkit::HlsOrigin> origin;
  testkit::AdServer ads;

  void expectTheMarkedBreakInCueMode(testkit::CueMarking marking, bool audioRendition = false);
};

TEST_F(SessionEndToEndTest, OnDemandIntervalModeWithAPreRoll) {
  // The interval counts at most a second per tick, so every tick the
  // machine runs late loses a little content time; a slower clock keeps that
  // small under the sanitizers.
  clock = std::make_shared<ScaledClock>(10);
  origin.emplace(clock);
  origin->addStream("vod", StreamSettings{6, 15, 2048, false, {}});  // 90 s
  origin->start();
  ads.start();
  const auto outcome =
      play(origin->masterURL("vod"),
           configOf("{}", R"({"breakingAdsMode": "os", "prerollPods": 2, "maxPrerollTime": 20,
                              "prerollAdConfig": {"vastUrl": ")" +
                              ads.vastURL({8, 7}) + R"("},
                              "midrollTime": 30, "midrollPods": 2, "maxMidrollTime": 20,
                              "midrollAdConfig": {"vastUrl": ")" +
                              ads.vastURL({10, 8}) + R"("}})"));
  ASSERT_FALSE(outcome.error) << *outcome.error;
  EXPECT_TRUE(outcome.reachedEnd);

  // The pre-roll before any content, then two mid-rolls about 30 s of
  // content apart, each with the content paused throughout.
  const std::vector<std::string> aBreak = {"breakStarted",   "contentPaused", "adStarted",
                                           "adCompleted",    "adStarted",     "adCompleted",
                                           "contentResumed", "breakEnded"};
  std::vector<std::string> expected = {"contentPaused", "breakStarted",  "adStarted",
                                       "adCompleted",   "adStarted",     "adCompleted",
                                       "breakEnded",    "contentResumed"};
  expected.insert(expected.end(), aBreak.begin(), aBreak.end());
  expected.insert(expected.end(), aBreak.begin(), aBreak.end());
  expected.push_back("sessionEnded");
  EXPECT_EQ(road(outcome), expected);

  const std::vector<Json> started = named(outcome, "breakStarted");
  const std::vector<Json> ended = named(outcome, "breakEnded");
  ASSERT_EQ(started.size(), 3u);
  ASSERT_EQ(ended.size(), 3u);
  EXPECT_TRUE(started[0]["preroll"].get<bool>());
  EXPECT_EQ(started[0]["pos"], 0);
  EXPECT_FALSE(started[1]["preroll"].get<bool>());
  // Never early; late by what the late ticks lost.
  EXPECT_GE(started[1]["pos"].get<double>(), 29);
  EXPECT_LE(started[1]["pos"].get<double>(), 38);
  EXPECT_GE(started[2]["pos"].get<double>() - ended[1]["pos"].get<double>(), 29);
  EXPECT_LE(started[2]["pos"].get<double>(), 76);
  const std::vector<Json> paused = named(outcome, "contentPaused");
  const std::vector<Json> resumed = named(outcome, "contentResumed");
  ASSERT_EQ(paused.size(), 3u);
  ASSERT_EQ(resumed.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // Paused from its first ad's request to its end, and as long as its ads
    // (15 s, then 18 s) and their loading.
    EXPECT_NEAR(resumed[i]["pos"].get<double>(), paused[i]["pos"].get<double>(), 0.25);
    EXPECT_NEAR(ended[i]["pos"].get<double>(), started[i]["pos"].get<double>(), 2);
    const double length = ended[i]["t"].get<double>() - started[i]["t"].get<double>();
    EXPECT_GE(length, i == 0 ? 15 : 18);
    EXPECT_LE(length, i == 0 ? 25 : 28);
  }
  // The pre-roll and two mid-rolls, each fetched once; a third mid-roll,
  // which the content never reached, may have been prepared before the end.
  EXPECT_GE(ads.requestCount("/vast"), 3u);
  EXPECT_LE(ads.requestCount("/vast"), 4u);
  EXPECT_EQ(ads.trackingHits("complete"), 6u);
}

TEST_F(SessionEndToEndTest, OnDemandSlotsStartAtTheirContentPositions) {
  origin->addStream("vod", StreamSettings{4, 15, 2048, false, {}});  // 60 s
  origin->start();
  ads.start();
  const auto outcome =
      play(origin->masterURL("vod"), configOf("{}", R"({"breakingAdsMode": "default",
                         "midrollAdConfig": {"vastUrl": ")" +
                                                        ads.vastURL({6}) + R"("},
                         "slots": [{"time": 20, "maxPods": 1, "maxDuration": 10},
                                   {"time": 40, "maxPods": 1, "maxDuration": 10}]})"));
  ASSERT_FALSE(outcome.error) << *outcome.error;
  EXPECT_TRUE(outcome.reachedEnd);
  const std::vector<Json> started = named(outcome, "breakStarted");
  ASSERT_EQ(started.size(), 2u);
  EXPECT_NEAR(started[0]["pos"].get<double>(), 20, 1.5);
  EXPECT_NEAR(started[1]["pos"].get<double>(), 40, 1.5);
  EXPECT_EQ(named(outcome, "adCompleted").size(), 2u);
  EXPECT_EQ(named(outcome, "breakEnded").size(), 2u);
}

TEST_F(SessionEndToEndTest, ASeekAcrossBreaksOnDemandPlaysWhatTheSeekPolicySays) {
  struct Case {
    const char* name;
    const char* settings;  // added to the section
    const char* actions;
    std::vector<double> breaksAt;  // content positions, in order
  };
  // Slots at 20, 40 and 60 s of 90 s of content; the viewer seeks at once.
  const Case cases[] = {
      {"last (the default): the last crossed, at the target", "", "seek@3=70", {70}},
      {"all: each crossed, in order, at the target",
       R"("seekPolicy": "all",)",
       "seek@3=70",
       {70, 70, 70}},
      {"none: nothing crossed plays", R"("seekPolicy": "none",)", "seek@3=70", {}},
      {"a short seek crossing none plays them as reached", "", "seek@3=10", {20, 40, 60}},
      {"a break played once is passed by after a seek back",
       "",
       "seek@3=25,seek@+10=10",
       {25, 40, 60}},
      {"unless replays are allowed",
       R"("replayAfterSeekBack": true,)",
       "seek@3=25,seek@+10=10",
       {25, 20, 40, 60}},
  };
  origin->addStream("vod", StreamSettings{6, 15, 2048, false, {}});  // 90 s
  origin->start();
  ads.start();
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const auto outcome =
        play(origin->masterURL("vod"),
             configOf("{}", std::string(R"({"breakingAdsMode": "default",)") + test.settings +
                                R"("midrollAdConfig": {"vastUrl": ")" + ads.vastURL({4}) + R"("},
                         "slots": [{"time": 20, "maxPods": 1, "maxDuration": 10},
                                   {"time": 40, "maxPods": 1, "maxDuration": 10},
                                   {"time": 60, "maxPods": 1, "maxDuration": 10}]})"),
             std::nullopt, test.actions);
    ASSERT_FALSE(outcome.error) << *outcome.error;
    EXPECT_TRUE(outcome.reachedEnd);
    const std::vector<Json> started = named(outcome, "breakStarted");
    ASSERT_EQ(started.size(), test.breaksAt.size());
    for (std::size_t i = 0; i < started.size(); ++i) {
      EXPECT_EQ(started[i]["source"], "slot");
      EXPECT_NEAR(started[i]["pos"].get<double>(), test.breaksAt[i], 1.5) << i;
    }
    EXPECT_EQ(named(outcome, "breakEnded").size(), test.breaksAt.size());
  }
}

TEST_F(SessionEndToEndTest, ASeekIntoAMarkedRangeOnDemandPlaysItsBreakFromItsStart) {
  // Ranges at 12-20 s and 28-32 s of 40 s of content.
  origin->addStream("vod", StreamSettings{4, 10, 2048, false, {CueBreak{3, 2}, CueBreak{7, 1}}});
  origin->start();
  ads.start();
  const auto outcome = play(origin->masterURL("vod"),
                            configOf("{}", R"({"breakingAdsMode": "cue",
                        "midrollAdConfig": {"vastUrl": ")" +
                                               ads.vastURL({3, 3, 3}) + R"("}})"),
                            std::nullopt, "seek@2=16");
  ASSERT_FALSE(outcome.error) << *outcome.error;
  EXPECT_TRUE(outcome.reachedEnd);
  const std::vector<Json> started = named(outcome, "breakStarted");
  ASSERT_EQ(started.size(), 2u);
  // The whole range's 8 s, not the 4 s left of it where the viewer landed.
  EXPECT_NEAR(started[0]["pos"].get<double>(), 16, 1.5);
  EXPECT_NEAR(started[0]["targetDuration"].get<double>(), 8, 0.5);
  EXPECT_NEAR(started[1]["pos"].get<double>(), 28, 1.5);
}

TEST_F(SessionEndToEndTest, APostRollPlaysAfterTheLastFrameAndTheEndIsToldAfterIt) {
  origin->addStream("vod", StreamSettings{4, 5, 2048, false, {}});  // 20 s
  origin->start();
  ads.start();
  struct Case {
    const char* name;
    std::string section;
    std::vector<std::string> road;
  };
  // Held at its last frame from the moment the post-roll is due.
  const std::vector<std::string> postroll = {"contentPaused",  "breakStarted", "adStarted",
                                             "adCompleted",    "adStarted",    "adCompleted",
                                             "contentResumed", "breakEnded",   "sessionEnded"};
  const Case cases[] = {
      {"a post-roll of two ads",
       R"({"postrollPods": 2, "maxPostrollTime": 20, "postrollAdConfig": {"vastUrl": ")" +
           ads.vastURL({5, 4}) + R"("}})",
       postroll},
      {"its ad server failing: the content ends all the same",
       R"({"postrollPods": 2, "maxPostrollTime": 20, "postrollAdConfig": {"vastUrl": ")" +
           ads.errorURL() + R"("}})",
       {"contentPaused", "contentResumed", "sessionEnded"}},
      {"none asked for", "{}", {"sessionEnded"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const auto outcome = play(origin->masterURL("vod"), configOf("{}", test.section));
    ASSERT_FALSE(outcome.error) << *outcome.error;
    EXPECT_TRUE(outcome.reachedEnd);
    EXPECT_EQ(road(outcome), test.road);
    const std::vector<Json> started = named(outcome, "breakStarted");
    for (const Json& one : started) {
      EXPECT_EQ(one["source"], "postroll");
      EXPECT_TRUE(one["postroll"].get<bool>());
      EXPECT_FALSE(one["preroll"].get<bool>());
      EXPECT_NEAR(one["pos"].get<double>(), 20, 0.3);
    }
    // The end is told once, after the post-roll.
    const std::vector<Json> ended = named(outcome, "contentEnded");
    ASSERT_EQ(ended.size(), 1u);
    if (!started.empty()) {
      EXPECT_GE(ended[0]["t"].get<double>(),
                named(outcome, "breakEnded").back()["t"].get<double>());
    }
  }
}

TEST_F(SessionEndToEndTest, APostRollStillLoadingGivesWayWhenTheViewerSeeksBack) {
  origin->addStream("vod", StreamSettings{4, 5, 2048, false, {}});  // 20 s
  origin->start();
  ads.start();
  // Its ads take 20 s of the run's clock to come; the viewer seeks back from
  // the last frame meanwhile and watches to the end again.
  const auto outcome =
      play(origin->masterURL("vod"),
           configOf("{}", R"({"postrollPods": 1, "maxPostrollTime": 10, "postrollAdConfig":
                        {"vastUrl": ")" +
                              ads.slowURL(std::chrono::milliseconds(1000), {4}) + R"("}})"),
           std::nullopt, "seek@26=5");
  ASSERT_FALSE(outcome.error) << *outcome.error;
  EXPECT_TRUE(outcome.reachedEnd);
  const std::vector<Json> started = named(outcome, "breakStarted");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["source"], "postroll");
  EXPECT_NEAR(started[0]["pos"].get<double>(), 20, 0.5);
  EXPECT_GT(started[0]["t"].get<double>(), 38);  // at the second end, not the first
  const std::vector<Json> ended = named(outcome, "contentEnded");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_GE(ended[0]["t"].get<double>(), named(outcome, "breakEnded").back()["t"].get<double>());
}

// A VMAP document with these breaks, served at /vmap.xml by a server of
// its own.
class VmapServer {
 public:
  explicit VmapServer(const std::string& breaks)
      : document_(R"(<vmap:VMAP xmlns:vmap="http://www.iab.net/videosuite/vmap" version="1.0">)" +
                  breaks + "</vmap:VMAP>") {
    server_.route("/vmap.xml", [this](const testkit::LocalRequest&, testkit::LocalResponse& res) {
      res = {200, "application/xml", document_};
    });
  }
  std::string url() const { return server_.url("/vmap.xml"); }
  std::size_t requests() const { return server_.requestCount("/vmap.xml"); }

 private:
  const std::string document_;
  testkit::LocalServer server_;
};

// A linear VMAP break: its offset, id and ad source, with breakStart,
// breakEnd and error tracking on the ad server.
std::string vmapBreak(testkit::AdServer& ads, const std::string& offset, const std::string& id,
                      const std::string& source, bool allowMultipleAds = true) {
  std::string tracking = "<vmap:TrackingEvents>";
  for (const char* event : {"breakStart", "breakEnd"})
    tracking += std::string("<vmap:Tracking event=\"") + event + "\"><![CDATA[" +
                ads.server().url(std::string("/track/") + event) + "]]></vmap:Tracking>";
  tracking += "<vmap:Tracking event=\"error\"><![CDATA[" +
              ads.server().url("/track/error?code=[ERROR_CODE]") +
              "]]></vmap:Tracking></vmap:TrackingEvents>";
  return R"(<vmap:AdBreak timeOffset=")" + offset + R"(" breakType="linear" breakId=")" + id +
         R"("><vmap:AdSource id=")" + id + R"(" allowMultipleAds=")" +
         (allowMultipleAds ? "true" : "false") + R"(">)" + source + "</vmap:AdSource>" + tracking +
         "</vmap:AdBreak>";
}

std::string adTag(const std::string& url) {
  return "<vmap:AdTagURI templateType=\"vast3\"><![CDATA[" + url + "]]></vmap:AdTagURI>";
}

std::string vmapSection(const VmapServer& server) {
  return R"({"breakingAdsMode": "vmap", "vmapUrl": ")" + server.url() + R"("})";
}

TEST_F(SessionEndToEndTest, AVmapScheduleBreaksBeforeInsideAndAfterTheContent) {
  origin->addStream("vod", StreamSettings{4, 5, 2048, false, {}});  // 20 s
  origin->start();
  ads.start();
  const VmapServer vmap(vmapBreak(ads, "start", "pre", adTag(ads.vastURL({4, 3}))) +
                        vmapBreak(ads, "50%", "mid", adTag(ads.vastURL({5}))) +
                        vmapBreak(ads, "end", "post", adTag(ads.vastURL({4}))));
  const auto outcome = play(origin->masterURL("vod"), configOf("{}", vmapSection(vmap)));
  ASSERT_FALSE(outcome.error) << *outcome.error;
  EXPECT_TRUE(outcome.reachedEnd);
  EXPECT_EQ(vmap.requests(), 1u);
  // Held paused from before the first frame until the start break is over.
  const std::vector<std::string> opening = {"contentPaused", "breakStarted"};
  EXPECT_TRUE(std::equal(opening.begin(), opening.end(), road(outcome).begin()));
  const std::vector<Json> started = named(outcome, "breakStarted");
  ASSERT_EQ(started.size(), 3u);
  const char* ids[] = {"pre", "mid", "post"};
  const double places[] = {0, 10, 20};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(ids[i]);
    EXPECT_EQ(started[i]["source"], "vmap");
    EXPECT_EQ(started[i]["breakId"], ids[i]);
    EXPECT_NEAR(started[i]["pos"].get<double>(), places[i], 1.0);
    EXPECT_EQ(started[i]["preroll"].get<bool>(), i == 0);
    EXPECT_EQ(started[i].contains("postroll"), i == 2);
  }
  // Each break's ad tag once, and all it gave: 2 + 1 + 1 ads.
  EXPECT_EQ(ads.requestCount("/vast"), 3u);
  EXPECT_EQ(named(outcome, "adCompleted").size(), 4u);
  EXPECT_EQ(named(outcome, "breakEnded").size(), 3u);
  EXPECT_EQ(ads.trackingHits("breakStart"), 3u);
  EXPECT_EQ(ads.trackingHits("breakEnd"), 3u);
  EXPECT_EQ(ads.trackingHits("error"), 0u);
  // The end is told once, after the end break.
  const std::vector<Json> ended = named(outcome, "contentEnded");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_GE(ended[0]["t"].get<double>(), named(outcome, "breakEnded").back()["t"].get<double>());
}

TEST_F(SessionEndToEndTest, AVmapBreakPlaysInlineVastAndAFailingAdTagLosesOnlyItsBreak) {
  origin->addStream("vod", StreamSettings{4, 5, 2048, false, {}});  // 20 s
  origin->start();
  ads.start();
  const VmapServer vmap(
      vmapBreak(ads, "start", "inline",
                "<vmap:VASTAdData>" + testkit::vastResponse({4}) + "</vmap:VASTAdData>") +
      vmapBreak(ads, "00:00:06", "failing", adTag(ads.errorURL())) +
      R"(<vmap:AdBreak timeOffset="00:00:08" breakType="nonlinear" breakId="overlay">)"
      "<vmap:AdSource>" +
      adTag(ads.vastURL({5})) + "</vmap:AdSource></vmap:AdBreak>" +
      vmapBreak(ads, "00:00:12", "working", adTag(ads.vastURL({5, 4})),
                /*allowMultipleAds=*/false));
  const auto outcome = play(origin->masterURL("vod"), configOf("{}", vmapSection(vmap)));
  ASSERT_FALSE(outcome.error) << *outcome.error;
  EXPECT_TRUE(outcome.reachedEnd);
  const std::vector<Json> started = named(outcome, "breakStarted");
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0]["breakId"], "inline");
  EXPECT_NEAR(started[0]["pos"].get<double>(), 0, 1.0);
  EXPECT_EQ(started[1]["breakId"], "working");
  EXPECT_NEAR(started[1]["pos"].get<double>(), 12, 1.0);
  // The inline break asked the ad server nothing; the failing tag was
  // asked once, reported its error, and the content went on.
  EXPECT_EQ(ads.requestCount("/vast"), 1u);
  EXPECT_EQ(ads.requestCount("/error"), 1u);
  EXPECT_EQ(ads.trackingHits("error"), 1u);
  EXPECT_EQ(ads.lastErrorCode(), "1008");
  EXPECT_EQ(ads.trackingHits("breakStart"), 2u);
  // One ad each: the inline one, and the first of the tag that allows one.
  EXPECT_EQ(named(outcome, "adCompleted").size(), 2u);
}

TEST_F(SessionEndToEndTest, APrerollAdTagThatAnswersWithAVmapDocumentSchedulesItsBreaks) {
  origin->addStream("vod", StreamSettings{4, 5, 2048, false, {}});  // 20 s
  origin->start();
  ads.start();
  const auto inlineAds = [](std::vector<std::int64_t> durations) {
    return "<vmap:VASTAdData>" + testkit::vastResponse(durations) + "</vmap:VASTAdData>";
  };
  const VmapServer vmap(vmapBreak(ads, "start", "pre", inlineAds({4})) +
                        vmapBreak(ads, "50%", "mid", inlineAds({3})) +
                        vmapBreak(ads, "end", "post", inlineAds({2})));
  // A section of another mode: its pre-roll's ad tag answers with the
  // schedule.
  const auto outcome =
      play(origin->masterURL("vod"),
           configOf("{}", R"({"breakingAdsMode": "os", "prerollPods": 2, "maxPrerollTime": 30,
                              "prerollAdConfig": {"vastUrl": ")" +
                              vmap.url() + R"("}})"));
  ASSERT_FALSE(outcome.error) << *outcome.error;
  EXPECT_TRUE(outcome.reachedEnd);
  const std::vector<Json> started = named(outcome, "breakStarted");
  ASSERT_EQ(started.size(), 3u);
  const char* ids[] = {"pre", "mid", "post"};
  const double at[] = {0, 10, 20};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(started[i]["source"], "vmap");
    EXPECT_EQ(started[i]["breakId"], ids[i]);
    EXPECT_NEAR(started[i]["pos"].get<double>(), at[i], 1.0);
  }
  EXPECT_TRUE(started[0]["preroll"].get<bool>());
  EXPECT_TRUE(started[2]["postroll"].get<bool>());
  EXPECT_EQ(vmap.requests(), 1u);
  EXPECT_EQ(named(outcome, "adCompleted").size(), 3u);
}

TEST_F(SessionEndToEndTest, AVmapDocumentThatFailsLosesOnlyItsBreaks) {
  origin->addStream("vod", StreamSettings{4, 5, 2048, false, {}});  // 20 s
  origin->start();
  ads.start();
  const std::string urls[] = {ads.server().url("/missing.xml"), ads.emptyURL(), "ftp://ads/vmap",
                              ""};
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    const auto outcome = play(origin->masterURL("vod"),
                              configOf("{}", R"({"breakingAdsMode": "vmap", "vmapUrl": ")" + url +
                                                 R"(", "postrollPods": 1, "maxPostrollTime": 10,
                           "postrollAdConfig": {"vastUrl": ")" +
                                                 ads.vastURL({4}) + R"("}})"));
    ASSERT_FALSE(outcome.error) << *outcome.error;
    EXPECT_TRUE(outcome.reachedEnd);
    // The content plays through; the section's own post-roll still plays.
    const std::vector<Json> started = named(outcome, "breakStarted");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0]["source"], "postroll");
    EXPECT_EQ(named(outcome, "contentEnded").size(), 1u);
  }
}

TEST_F(SessionEndToEndTest, AVmapEndBreakAndThePostRollPlayOneAfterTheOther) {
  origin->addStream("vod", StreamSettings{4, 5, 2048, false, {}});  // 20 s
  origin->start();
  ads.start();
  const VmapServer vmap(vmapBreak(ads, "end", "post", adTag(ads.vastURL({4}))));
  const auto outcome =
      play(origin->masterURL("vod"),
           configOf("{}", R"({"breakingAdsMode": "vmap", "vmapUrl": ")" + vmap.url() +
                              R"(", "postrollPods": 1, "maxPostrollTime": 10,
                              "postrollAdConfig": {"vastUrl": ")" +
                              ads.vastURL({3}) + R"("}})"));
  ASSERT_FALSE(outcome.error) << *outcome.error;
  EXPECT_TRUE(outcome.reachedEnd);
  EXPECT_EQ(road(outcome),
            (std::vector<std::string>{"contentPaused", "breakStarted", "adStarted", "adCompleted",
                                      "contentResumed", "breakEnded", "contentPaused",
                                      "breakStarted", "adStarted", "adCompleted", "contentResumed",
                                      "breakEnded", "sessionEnded"}));
  const std::vector<Json> started = named(outcome, "breakStarted");
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0]["source"], "postroll");
  EXPECT_EQ(started[1]["source"], "vmap");
  EXPECT_TRUE(started[1]["postroll"].get<bool>());
  const std::vector<Json> ended = named(outcome, "contentEnded");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_GE(ended[0]["t"].get<double>(), named(outcome, "breakEnded").back()["t"].get<double>());
}

TEST_F(SessionEndToEndTest, RepeatedVmapBreaksFollowTheSeekPolicy) {
  struct Case {
    const char* name;
    const char* settings;  // added to the section
    const char* actions;
    std::vector<double> breaksAt;  // content positions, in order
  };
  // A break at 20 s repeated every 20 s of 90 s of content: 20, 40, 60, 80.
  const Case cases[] = {
      {"last: the last crossed, at the target, then the next as reached",
       "",
       "seek@3=70",
       {70, 80}},
      {"a break played once is passed by after a seek back",
       "",
       "seek@3=25,seek@+10=10",
       {25, 40, 60, 80}},
  };
  origin->addStream("vod", StreamSettings{6, 15, 2048, false, {}});  // 90 s
  origin->start();
  ads.start();
  const VmapServer vmap(R"(<vmap:AdBreak timeOffset="00:00:20" breakType="linear" )"
                        R"(repeatAfter="00:00:20"><vmap:AdSource>)" +
                        adTag(ads.vastURL({4})) + "</vmap:AdSource></vmap:AdBreak>");
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const auto outcome =
        play(origin->masterURL("vod"),
             configOf("{}", std::string(R"({"breakingAdsMode": "vmap",)") + test.settings +
                                R"("vmapUrl": ")" + vmap.url() + R"("})"),
             std::nullopt, test.actions);
    ASSERT_FALSE(outcome.error) << *outcome.error;
    EXPECT_TRUE(outcome.reachedEnd);
    const std::vector<Json> started = named(outcome, "breakStarted");
    ASSERT_EQ(started.size(), test.breaksAt.size());
    for (std::size_t i = 0; i < started.size(); ++i) {
      EXPECT_EQ(started[i]["source"], "vmap");
      EXPECT_NEAR(started[i]["pos"].get<double>(), test.breaksAt[i], 1.5) << i;
    }
  }
}

TEST_F(SessionEndToEndTest, LiveContentPlaysOnlyAVmapsStartBreakAtTheJoin) {
  origin->addStream("live", StreamSettings{2, 10, 2048, true, {}});
  origin->start();
  ads.start();
  const VmapServer vmap(vmapBreak(ads, "start", "pre", adTag(ads.vastURL({5}))) +
                        vmapBreak(ads, "00:00:10", "mid", adTag(ads.vastURL({5}))) +
                        vmapBreak(ads, "end", "post", adTag(ads.vastURL({5}))));
  const auto outcome = play(origin->masterURL("live"), configOf(vmapSection(vmap), "{}"), 40);
  ASSERT_FALSE(outcome.error) << *outcome.error;
  // Muted from the join, as a pre-roll mutes it, while its ads load.
  EXPECT_EQ(road(outcome),
            (std::vector<std::string>{"contentMuted", "breakStarted", "adStarted", "adCompleted",
                                      "contentUnmuted", "breakEnded", "sessionEnded"}));
  const Json started = named(outcome, "breakStarted").at(0);
  EXPECT_EQ(started["breakId"], "pre");
  EXPECT_TRUE(started["preroll"].get<bool>());
  EXPECT_LT(started["t"].get<double>(), 3);
  EXPECT_EQ(ads.requestCount("/vast"), 1u);
}

TEST_F(SessionEndToEndTest, LiveSlotsMuteTheContentWhileItPlaysOn) {
  origin->addStream("live", StreamSettings{2, 10, 2048, true, {}});
  origin->start();
  ads.start();
  const auto outcome = play(origin->masterURL("live"),
                            configOf(R"({"breakingAdsMode": "default",
                        "midrollAdConfig": {"vastUrl": ")" +
                                         ads.vastURL({8}) + R"("},
                        "slots": [{"time": 15, "maxPods": 1, "maxDuration": 10}]})",
                                     "{}"),
                            60);
  ASSERT_FALSE(outcome.error) << *outcome.error;
  EXPECT_EQ(road(outcome),
            (std::vector<std::string>{"breakStarted", "contentMuted", "adStarted", "adCompleted",
                                      "contentUnmuted", "breakEnded", "sessionEnded"}));
  const Json started = named(outcome, "breakStarted").at(0);
  const Json ended = named(outcome, "breakEnded").at(0);
  // Live content is not paused: it goes on under the ad.
  EXPECT_NEAR(ended["pos"].get<double>() - started["pos"].get<double>(), 8, 2);
  EXPECT_NEAR(started["t"].get<double>(), 15, 5);
}

// 2 s segments; the break is marked on segments 20 to 24: 40 s to 50 s on
// the player's time line (whose 0 is the first segment it read). Cue mode
// plays one break there.
void SessionEndToEndTest::expectTheMarkedBreakInCueMode(testkit::CueMarking marking,
                                                        bool audioRendition) {
  StreamSettings settings{2, 10, 2048, true, {CueBreak{20, 5}}};
  settings.marking = marking;
  settings.audioRendition = audioRendition;
  origin->addStream("live", settings);
  origin->start();
  ads.start();
  const auto outcome = play(origin->masterURL("live"),
                            configOf(R"({"breakingAdsMode": "cue", "midrollPods": 3,
                        "midrollAdConfig": {"vastUrl": ")" +
                                         ads.vastURL({4, 3}) + R"("}})",
                                     "{}"),
                            75);
  ASSERT_FALSE(outcome.error) << *outcome.error;
  const std::vector<Json> started = named(outcome, "breakStarted");
  const std::vector<Json> ended = named(outcome, "breakEnded");
  ASSERT_EQ(started.size(), 1u);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_GE(started[0]["pos"].get<double>(), 39);
  EXPECT_LE(started[0]["pos"].get<double>(), 43);
  EXPECT_LE(ended[0]["pos"].get<double>(), 51.5);
  EXPECT_GE(named(outcome, "adStarted").size(), 1u);
  if (audioRendition) {
    const std::vector<std::string> names = playlistNames(outcome);
    ASSERT_GE(names.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 5),
              (std::vector<std::string>{"master.m3u8", "index.m3u8", "audio.m3u8", "index.m3u8",
                                        "audio.m3u8"}));
  }
}

TEST_F(SessionEndToEndTest, LiveCueModeBreaksInsideTheMarkedRange) {
  expectTheMarkedBreakInCueMode(testkit::CueMarking::cueOut);
}

TEST_F(SessionEndToEndTest, LiveCueModeBreaksWhereDateRangesAloneMarkThem) {
  // Marked only with EXT-X-DATERANGE and SCTE-35 on a PROGRAM-DATE-TIME
  // timeline.
  expectTheMarkedBreakInCueMode(testkit::CueMarking::dateRange);
}

// The player loads the audio rendition's playlist (no cue tags) after the
// video's and again on each live refresh: the video's cue points stay.
TEST_F(SessionEndToEndTest, LiveCueModeBreaksWithAnAudioRenditionBesideTheVideo) {
  expectTheMarkedBreakInCueMode(testkit::CueMarking::cueOut, true);
}

TEST_F(SessionEndToEndTest, OnDemandCueModeBreaksWithAnAudioRenditionBesideTheVideo) {
  StreamSettings settings{4, 10, 2048, false, {CueBreak{3, 2}, CueBreak{7, 1}}};  // 40 s
  settings.audioRendition = true;
  origin->addStream("vod", settings);
  origin->start();
  ads.start();
  const auto outcome =
      play(origin->masterURL("vod"), configOf("{}", R"({"breakingAdsMode": "cue", "midrollPods": 1,
                        "midrollAdConfig": {"vastUrl": ")" +
                                                        ads.vastURL({3}) + R"("}})"));
  ASSERT_FALSE(outcome.error) << *outcome.error;
  EXPECT_TRUE(outcome.reachedEnd);
  EXPECT_EQ(playlistNames(outcome),
            (std::vector<std::string>{"master.m3u8", "index.m3u8", "audio.m3u8"}));
  const std::vector<Json> started = named(outcome, "breakStarted");
  ASSERT_EQ(started.size(), 2u);
  EXPECT_NEAR(started[0]["pos"].get<double>(), 12, 1.5);
  EXPECT_NEAR(started[1]["pos"].get<double>(), 28, 1.5);
  EXPECT_EQ(named(outcome, "breakEnded").size(), 2u);
}

TEST_F(SessionEndToEndTest, AnAdServerDownEmptyOrSlowNeverHoldsTheContent) {
  origin->addStream("vod", StreamSettings{5, 8, 2048, false, {}});  // 40 s
  origin->start();
  ads.start();
  const std::string down = "http://127.0.0.1:9/vast";  // the discard port: refused
  for (const std::string& tag : {down, ads.emptyURL(), ads.errorURL()}) {
    SCOPED_TRACE(tag);
    RunLoop::main().reset();
    const auto outcome =
        play(origin->masterURL("vod"),
             configOf("{}", R"({"breakingAdsMode": "os", "prerollPods": 1, "maxPrerollTime": 10,
                                "prerollAdConfig": {"vastUrl": ")" +
                                tag + R"("},
                                "midrollTime": 15, "midrollPods": 1, "maxMidrollTime": 10,
                                "midrollAdConfig": {"vastUrl": ")" +
                                tag + R"("}})"));
    ASSERT_FALSE(outcome.error) << *outcome.error;
    EXPECT_TRUE(outcome.reachedEnd);
    EXPECT_TRUE(named(outcome, "breakStarted").empty());
    // The pre-roll that never came let the content start at once.
    EXPECT_LT(named(outcome, "contentResumed").at(0)["t"].get<double>(), 3);
  }

  // An answer that takes 0.3 s of real time (6 s on this clock): the
  // pre-roll waits for it with the content paused, then plays. One that
  // takes 2 s (40 s) is waited for no longer than the ad-loading time-out:
  // the content starts without it.
  RunLoop::main().reset();
  const auto slowPreroll = [this](std::chrono::milliseconds delay) {
    return play(origin->masterURL("vod"), configOf("{}", R"({"prerollPods": 1, "maxPrerollTime": 10,
                         "prerollAdConfig": {"vastUrl": ")" + ads.slowURL(delay, {5}) +
                                                             R"("}})"));
  };
  const auto slow = slowPreroll(std::chrono::milliseconds(300));
  ASSERT_FALSE(slow.error) << *slow.error;
  EXPECT_TRUE(slow.reachedEnd);
  const std::vector<Json> started = named(slow, "breakStarted");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_GT(started[0]["t"].get<double>(), 5);
  EXPECT_EQ(started[0]["pos"], 0);

  RunLoop::main().reset();
  const auto tooSlow = slowPreroll(std::chrono::milliseconds(2000));
  ASSERT_FALSE(tooSlow.error) << *tooSlow.error;
  EXPECT_TRUE(tooSlow.reachedEnd);
  EXPECT_TRUE(named(tooSlow, "breakStarted").empty());
  const double resumed = named(tooSlow, "contentResumed").at(0)["t"].get<double>();
  EXPECT_GT(resumed, 9);
  EXPECT_LT(resumed, 13);
}

TEST_F(SessionEndToEndTest, AScriptedViewerPausesSkipsAndClosesThroughTheButtonsOnScreen) {
  // Slower than the others: the taps must land on either side of the skip
  // countdown's end.
  clock = std::make_shared<ScaledClock>(10);
  origin.emplace(clock);
  origin->addStream("vod", StreamSettings{4, 15, 2048, false, {}});  // 60 s
  origin->start();
  ads.start();
  // A pre-roll without a skip button, then a mid-roll of three skippable
  // ads (a 3 s countdown) at 20 s of content.
  const auto outcome = play(origin->masterURL("vod"),
                            configOf("{}", R"({"breakingAdsMode": "default",
                         "prerollPods": 1, "maxPrerollTime": 10,
                         "prerollAdConfig": {"vastUrl": ")" +
                                               ads.vastURL({6}) + R"("},
                         "midrollAdConfig": {"skip": true, "skipTimer": 3, "skipDisplay": 3,
                                             "vastUrl": ")" +
                                               ads.vastURL({10, 10, 10}) + R"("},
                         "slots": [{"time": 20, "maxPods": 3, "maxDuration": 40}]})"),
                            std::nullopt, "skip@+1,pause@10,play@14,skip@+1,skip@+6,close@+2");
  ASSERT_FALSE(outcome.error) << *outcome.error;
  EXPECT_TRUE(outcome.closedByViewer);
  EXPECT_FALSE(outcome.reachedEnd);
  EXPECT_EQ(outcome.actionsRun, 6u);

  const Json prepared = outcome.events.at(0);
  EXPECT_EQ(prepared["event"], "prepared");
  EXPECT_TRUE(prepared["url"].get<std::string>().starts_with("http://localhost:"));
  EXPECT_TRUE(prepared["url"].get<std::string>().ends_with("/vod/master.m3u8"));

  // The road up to the close, with the actions and the taps nothing took;
  // what stop() does after it is the session's business.
  std::vector<std::string> names;
  for (const Json& event : outcome.events) {
    const std::string name = event["event"];
    if (name == "action") {
      names.push_back(event["text"]);
    } else if (name == "tapIgnored") {
      names.push_back("ignored: " + event["reason"].get<std::string>());
    } else if (name != "timedEvent" && name != "debugInfo" && name != "viewShown" &&
               name != "viewRemoved" && name != "prepared" && name != "playlist" &&
               name != "beacon") {
      names.push_back(name);
    }
  }
  const std::vector<std::string> expected = {"contentPaused",
                                             "breakStarted",
                                             "adStarted",
                                             "skip@+1",
                                             "ignored: no skip button",
                                             "adCompleted",
                                             "breakEnded",
                                             "contentResumed",
                                             "pause@10",
                                             "play@14",
                                             "breakStarted",
                                             "contentPaused",
                                             "adStarted",
                                             "skip@+1",
                                             "ignored: the skip button is not enabled yet",
                                             "adCompleted",
                                             "adStarted",
                                             "skip@+6",
                                             "adSkipped",
                                             "adStarted",
                                             "close@+2",
                                             "adClosed",
                                             "closeCallback"};
  ASSERT_GE(names.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + expected.size()), expected);
  EXPECT_EQ(names.back(), "sessionEnded");

  // The host's pause held the content for its 4 s; the +N actions ran their
  // seconds after the ad before them started.
  const std::vector<Json> actions = named(outcome, "action");
  ASSERT_EQ(actions.size(), 6u);
  EXPECT_NEAR(actions[2]["t"].get<double>() - actions[1]["t"].get<double>(), 4, 0.3);
  EXPECT_NEAR(actions[2]["pos"].get<double>(), actions[1]["pos"].get<double>(), 0.3);
  const std::vector<Json> adsStarted = named(outcome, "adStarted");
  ASSERT_EQ(adsStarted.size(), 4u);
  const double after[] = {1, 1, 6, 2};
  const std::size_t action[] = {0, 3, 4, 5};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(actions[action[i]]["t"].get<double>() - adsStarted[i]["t"].get<double>(), after[i],
                0.3)
        << actions[action[i]]["text"];
  }
}

TEST_F(SessionEndToEndTest, AMediaPlaylistTheOriginDoesNotHaveEndsTheSessionWithAnError) {
  origin->addStream("vod", StreamSettings{6, 10, 2048, false, {}});
  origin->server().failPath("/vod/index.m3u8", 404);
  origin->start();
  ads.start();
  const auto outcome = play(origin->masterURL("vod"), configOf("{}", "{}"));
  ASSERT_TRUE(outcome.error);
  EXPECT_NE(outcome.error->find("404"), std::string::npos) << *outcome.error;
  EXPECT_FALSE(outcome.reachedEnd);
  EXPECT_EQ(road(outcome), (std::vector<std::string>{"error", "sessionEnded"}));
}

}  // namespace
}  // namespace telvora

namespace telvora {
namespace {

TEST_F(SessionEndToEndTest, AnAdWhoseMediaFailsIsAFailureAndTheContentStaysHeld) {
  origin->addStream("vod", StreamSettings{6, 10, 2048, false, {}});  // 60 s
  origin->start();
  ads.start();
  // By their declared length: 8-s ads never get ready, 7-s ads fail 2 s in,
  // the others play.
  const AdMediaFactory media = [](const LinearAd& ad, const AdsRenderingSettings& settings,
                                  const std::shared_ptr<AdDisplayContainer>& container) {
    testkit::AdMediaPlan plan;
    plan.failsToLoad = ad.duration == 8;
    if (ad.duration == 7) plan.failsAfter = 2;
    return testkit::makePlannedAdMedia(makeClockAdMedia(ad, settings, container), plan);
  };
  testkit::RunOptions options;
  options.contentURL = origin->masterURL("vod");
  options.config =
      configOf("{}", R"({"breakingAdsMode": "os", "prerollPods": 2, "maxPrerollTime": 20,
                "prerollAdConfig": {"vastUrl": ")" +
                         ads.vastURL({8, 7}) + R"("},
                "midrollTime": 30, "midrollPods": 2, "maxMidrollTime": 20,
                "midrollAdConfig": {"vastUrl": ")" +
                         ads.vastURL({10, 8}) + R"("}})");
  options.clock = clock;
  options.realTimeLimit = std::chrono::seconds(120);
  options.playback = [media](const std::shared_ptr<View>&) {
    return testkit::RunPlayback{nullptr, std::make_shared<ReferenceAdSdk>(nullptr, media)};
  };
  const testkit::RunOutcome outcome = testkit::SessionRun::run(options);
  ASSERT_FALSE(outcome.error) << *outcome.error;
  EXPECT_TRUE(outcome.reachedEnd);

  // Each failure is one, to the host and to the ad server, never a
  // completion; only the ad that played completed.
  const std::vector<Json> failed = named(outcome, "adFailed");
  ASSERT_GE(failed.size(), 3u);
  EXPECT_EQ(failed[0]["error"], "the media cannot be shown");
  EXPECT_EQ(failed[1]["error"], "the picture stood still");
  EXPECT_EQ(named(outcome, "adStarted").size(), failed.size() - 1);  // the 7-s and 10-s ones
  EXPECT_EQ(named(outcome, "adCompleted").size(), named(outcome, "breakStarted").size() - 1);
  EXPECT_EQ(ads.trackingHits("error"), failed.size());
  EXPECT_EQ(ads.trackingHits("complete"), named(outcome, "adCompleted").size());

  // The content stays held from each break's start to its end: it resumes
  // only as the break ends.
  const std::vector<std::string> events = road(outcome);
  bool inBreak = false;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i] == "breakStarted") inBreak = true;
    if (events[i] == "breakEnded") inBreak = false;
    if (inBreak && events[i] == "contentResumed") {
      ASSERT_LT(i + 1, events.size());
      EXPECT_EQ(events[i + 1], "breakEnded") << "the content resumed under a break, event " << i;
    }
  }
}

}  // namespace
}  // namespace telvora

namespace telvora {
namespace {

// The interstitials a stream schedules play where it says, from HLS assets
// the reference SDK reads: one before the content, one from an asset list
// fetched shortly before it (its failing asset passed by, the others
// played), one that may not be jumped over, which a forward seek across it
// plays first before the content lands on the viewer's target, and one
// after the content's last frame.
TEST_F(SessionEndToEndTest, OnDemandInterstitialsPlayWhereTheStreamSchedulesThem) {
  StreamSettings settings{6, 10, 2048, false, {}};  // 60 s
  settings.interstitials = {
      {"pre", 0, 0, R"(X-ASSET-URI="/ads/4s.m3u8",CUE="PRE,ONCE")"},
      {"mid", 3, 0, R"(X-ASSET-LIST="/lists/mid.json?slot=1",X-RESUME-OFFSET=0)"},
      {"jump", 6, 0, R"(X-ASSET-URI="/ads/3s.m3u8",X-RESTRICT="JUMP,SKIP",X-RESUME-OFFSET=0)"},
      {"post", 9, 0, R"(X-ASSET-URI="/ads/2s.m3u8",CUE="POST")"},
  };
  origin->addStream("vod", settings);
  std::mutex asked;
  std::vector<std::string> listTargets;
  origin->server().route("/lists/mid.json", [&](const testkit::LocalRequest& request,
                                                testkit::LocalResponse& response) {
    {
      std::lock_guard lock(asked);
      listTargets.push_back(request.target);
    }
    response = {200, "application/json",
                R"({"ASSETS": [{"URI": "/ads/4s.m3u8", "DURATION": 4},
                               {"URI": "/ads/missing.m3u8", "DURATION": 5},
                               {"URI": "../ads/6s.m3u8", "DURATION": 6}]})"};
  });
  origin->start();
  // Pre 4 s, content to 18 s, the list's 10 s: content 23 s at about 37 s.
  const auto outcome =
      play(origin->masterURL("vod"), configOf("{}", "{}"), std::nullopt, "seek@38=50");
  ASSERT_FALSE(outcome.error) << *outcome.error;
  EXPECT_TRUE(outcome.reachedEnd);

  const std::vector<Json> breaks = named(outcome, "breakStarted");
  ASSERT_EQ(breaks.size(), 4u);
  const std::vector<std::string> ids = {"pre", "mid", "jump", "post"};
  for (std::size_t i = 0; i < breaks.size(); ++i) {
    EXPECT_EQ(breaks[i]["source"], "interstitial");
    EXPECT_EQ(breaks[i]["id"], ids[i]);
    EXPECT_EQ(breaks[i]["preroll"], i == 0);
  }
  EXPECT_EQ(named(outcome, "adStarted").size(), 5u);  // 1 + the list's 2 that play + 1 + 1
  EXPECT_EQ(named(outcome, "breakEnded").size(), 4u);
  {
    std::lock_guard lock(asked);
    ASSERT_EQ(listTargets.size(), 1u);  // once, shortly before its break
    EXPECT_NE(listTargets[0].find("slot=1&_HLS_primary_id="), std::string::npos) << listTargets[0];
  }
  // The content resumed where each says: at its start (offset 0), and on
  // the viewer's target after the one the seek crossed.
  const std::vector<Json> resumed = named(outcome, "contentResumed");
  ASSERT_GE(resumed.size(), 3u);
  EXPECT_NEAR(resumed[resumed.size() - 2]["position"].get<double>(), 50, 1);
  EXPECT_NEAR(breaks[1]["pos"].get<double>(), 18, 0.5);
  EXPECT_NEAR(breaks[2]["pos"].get<double>(), 50, 0.5);
  EXPECT_NEAR(breaks[3]["pos"].get<double>(), 60, 0.5);  // at the content's end
}

// The skip button of an interstitial is open from X-SKIP-CONTROL-OFFSET for
// X-SKIP-CONTROL-DURATION of the interstitial (not of each asset), a skip
// skips the whole interstitial, and one that may not be skipped shows none.
TEST_F(SessionEndToEndTest, AnInterstitialsSkipButtonFollowsItsSkipControl) {
  StreamSettings settings{6, 10, 2048, false, {}};
  settings.interstitials = {
      {"a", 1, 0,
       R"(X-ASSET-LIST="/lists/a.json",X-RESUME-OFFSET=0,)"
       R"(X-SKIP-CONTROL-OFFSET=2,X-SKIP-CONTROL-DURATION=3)"},
      {"b", 4, 0,
       R"(X-ASSET-URI="/ads/6s.m3u8",X-RESUME-OFFSET=0,)"
       R"(X-SKIP-CONTROL-OFFSET=1,X-SKIP-CONTROL-DURATION=2)"},
      {"c", 7, 0,
       R"(X-ASSET-URI="/ads/6s.m3u8",X-RESUME-OFFSET=0,X-SKIP-CONTROL-OFFSET=0,)"
       R"(X-RESTRICT="SKIP")"},
  };
  origin->addStream("vod", settings);
  origin->server().route(
      "/lists/a.json", [](const testkit::LocalRequest&, testkit::LocalResponse& response) {
        response = {200, "application/json",
                    R"({"ASSETS": [{"URI": "/ads/6s.m3u8"}, {"URI": "/ads/5s.m3u8"}]})"};
      });
  origin->start();
  const auto outcome =
      play(origin->masterURL("vod"), configOf("{}", "{}"), std::nullopt, "skip@+3,skip@+5,skip@+1");
  ASSERT_FALSE(outcome.error) << *outcome.error;
  EXPECT_TRUE(outcome.reachedEnd);
  EXPECT_EQ(named(outcome, "breakStarted").size(), 3u);
  const std::vector<Json> ads = named(outcome, "adStarted");
  ASSERT_EQ(ads.size(), 3u);  // the list's second asset is skipped with the first
  EXPECT_EQ(named(outcome, "adSkipped").size(), 1u);
  const std::vector<Json> ignored = named(outcome, "tapIgnored");
  ASSERT_EQ(ignored.size(), 2u);  // the window had closed; the last may not be skipped
  EXPECT_EQ(ignored[0]["reason"], "no skip button");
  EXPECT_EQ(ignored[1]["reason"], "no skip button");
}

// The pod countdown counts an interstitial's assets, by the lengths its list
// declares; an asset whose length it does not give leaves the time out
// until the asset itself says it as it starts.
TEST_F(SessionEndToEndTest, ThePodCountdownCountsAnInterstitialsAssets) {
  StreamSettings settings{6, 5, 2048, false, {}};
  settings.interstitials = {
      {"pre", 0, 0, R"(X-ASSET-URI="/ads/3s.m3u8",CUE="PRE")"},
      {"known", 2, 0, R"(X-ASSET-LIST="/lists/known.json",X-RESUME-OFFSET=0)"},
      {"unknown", 4, 0, R"(X-ASSET-LIST="/lists/unknown.json",X-RESUME-OFFSET=0)"},
  };
  origin->addStream("vod", settings);
  origin->server().route("/lists/known.json",
                         [](const testkit::LocalRequest&, testkit::LocalResponse& response) {
                           response = {200, "application/json",
                                       R"({"ASSETS": [{"URI": "/ads/4s.m3u8", "DURATION": 4},
                                   {"URI": "/ads/6s.m3u8", "DURATION": 6}]})"};
                         });
  origin->server().route("/lists/unknown.json",
                         [](const testkit::LocalRequest&, testkit::LocalResponse& response) {
                           response = {200, "application/json",
                                       R"({"ASSETS": [{"URI": "/ads/4s.m3u8", "DURATION": 4},
                                   {"URI": "/ads/5s.m3u8"}]})"};
                         });
  origin->start();
  const auto outcome = play(origin->masterURL("vod"), configOf("{}", R"({"podCountdown": {}})"));
  ASSERT_FALSE(outcome.error) << *outcome.error;
  EXPECT_TRUE(outcome.reachedEnd);
  std::vector<std::string> told;
  for (const Json& event : named(outcome, "viewAnnounced"))
    told.push_back(event["text"]);
  EXPECT_EQ(told,
            (std::vector<std::string>{"0:03", "Ad 1 of 2 \u00B7 0:10", "Ad 2 of 2 \u00B7 0:06",
                                      "Ad 1 of 2", "Ad 2 of 2 \u00B7 0:05"}));
  const auto countdowns = [&](const char* name) {
    const std::vector<Json> events = named(outcome, name);
    return std::count_if(events.begin(), events.end(),
                         [](const Json& event) { return event["view"] == "podCountdown"; });
  };
  EXPECT_EQ(countdowns("viewShown"), 3);  // one for each break, gone with it
  for (const Json& event : named(outcome, "viewShown")) {
    if (event["view"] == "podCountdown") {
      EXPECT_TRUE(event.contains("text")) << event.dump();
    }
  }
  EXPECT_EQ(countdowns("viewRemoved"), 3);
}

// A section that turns them off plays none of them, and fetches nothing.
TEST_F(SessionEndToEndTest, InterstitialsTurnedOffPlayNone) {
  StreamSettings settings{6, 5, 2048, false, {}};
  settings.interstitials = {{"pre", 0, 0, R"(X-ASSET-LIST="/lists/pre.json",CUE="PRE")"},
                            {"mid", 2, 0, R"(X-ASSET-URI="/ads/3s.m3u8")"}};
  origin->addStream("vod", settings);
  origin->start();
  const auto outcome =
      play(origin->masterURL("vod"), configOf("{}", R"({"interstitials": false})"));
  ASSERT_FALSE(outcome.error) << *outcome.error;
  EXPECT_TRUE(outcome.reachedEnd);
  EXPECT_TRUE(named(outcome, "breakStarted").empty());
  EXPECT_EQ(origin->server().requestCount("/lists/pre.json"), 0u);
  EXPECT_EQ(origin->server().requestCount("/ads/3s.m3u8"), 0u);
}

}  // namespace
}  // namespace telvora

namespace telvora {
namespace {

// What each answer for an asset list makes of its interstitial: the assets
// it names play, in order, and the content resumes after what played; an
// answer that fails or names nothing shows no break and moves the content
// on by nothing, unless the empty list's interstitial says by how much.
TEST_F(SessionEndToEndTest, EachAssetListAnswerPlaysWhatItCanAndResumesTheContent) {
  const std::string twoAssets =
      R"({"ASSETS": [{"URI": "/ads/3s.m3u8", "DURATION": 3}, {"URI": "/ads/4s.m3u8", "DURATION": 4}]})";
  const struct {
    const char* name;
    testkit::LocalResponse answer;
    std::string attributes;  // besides X-ASSET-LIST
    std::size_t ads;
    std::optional<double> soughtTo;  // where the content was moved after it
  } rows[] = {
      {"two assets", {200, "application/json", twoAssets}, "", 2, 19},
      {"two assets, the content inserted into",
       {200, "application/json", twoAssets},
       ",X-RESUME-OFFSET=0",
       2,
       std::nullopt},
      {"keys in another case, a duration as text, a relative URI",
       {200, "application/json", R"({"assets": [{"uri": "../ads/3s.m3u8", "duration": "3"}]})"},
       "",
       1,
       15},
      {"404", {404, "application/json", twoAssets}, "", 0, std::nullopt},
      {"not JSON", {200, "text/html", "<html>busy</html>"}, "", 0, std::nullopt},
      {"ASSETS not an array",
       {200, "application/json", R"({"ASSETS": {"URI": "a"}})"},
       "",
       0,
       std::nullopt},
      {"5 MB",
       {200, "application/json", std::string(5 << 20, ' ') + twoAssets},
       "",
       0,
       std::nullopt},
      {"empty", {200, "application/json", R"({"ASSETS": []})"}, "", 0, std::nullopt},
      {"empty, with a resume offset",
       {200, "application/json", R"({"ASSETS": []})"},
       ",X-RESUME-OFFSET=5",
       0,
       17},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    origin.emplace(clock);
    StreamSettings settings{6, 6, 2048, false, {}};  // 36 s
    settings.interstitials = {
        {"list", 2, 0, R"(X-ASSET-LIST="/lists/answer.json")" + row.attributes}};
    origin->addStream("vod", settings);
    origin->server().route("/lists/answer.json",
                           [&row](const testkit::LocalRequest&, testkit::LocalResponse& response) {
                             response = row.answer;
                           });
    origin->start();
    const auto outcome = play(origin->masterURL("vod"), configOf("{}", "{}"));
    ASSERT_FALSE(outcome.error) << *outcome.error;
    EXPECT_TRUE(outcome.reachedEnd);
    EXPECT_EQ(named(outcome, "breakStarted").size(), row.ads > 0 ? 1u : 0u);
    EXPECT_EQ(named(outcome, "adStarted").size(), row.ads);
    const std::vector<Json> sought = named(outcome, "contentSought");
    ASSERT_EQ(sought.size(), row.soughtTo ? 1u : 0u);
    if (row.soughtTo) {
      EXPECT_NEAR(sought[0]["position"].get<double>(), *row.soughtTo, 0.01);
    }
  }
}

// Live: a viewer who joins inside an interstitial sees the rest of it (its
// list asked with how far into it the join came, the asset that ended
// before the join passed by), and the content plays on muted under it.
TEST_F(SessionEndToEndTest, AViewerJoiningLiveInsideAnInterstitialSeesTheRestOfIt) {
  // A window of 30 s that the player joins 12 s into: 12 s into a 30-s
  // interstitial at its first segment.
  StreamSettings settings{6, 5, 2048, true, {}};
  settings.interstitials = {{"live", 0, 0, R"(X-ASSET-LIST="/lists/live.json",DURATION=30)"}};
  origin->addStream("live", settings);
  std::mutex asked;
  std::vector<std::string> targets;
  origin->server().route("/lists/live.json", [&](const testkit::LocalRequest& request,
                                                 testkit::LocalResponse& response) {
    {
      std::lock_guard lock(asked);
      targets.push_back(request.target);
    }
    response = {200, "application/json",
                R"({"ASSETS": [{"URI": "/ads/6s.m3u8", "DURATION": 6},
                               {"URI": "/ads/24s.m3u8", "DURATION": 24}]})"};
  });
  origin->start();
  const auto outcome = play(origin->masterURL("live"), configOf("{}", "{}"), 40.0);
  ASSERT_FALSE(outcome.error) << *outcome.error;
  const std::vector<Json> breaks = named(outcome, "breakStarted");
  ASSERT_EQ(breaks.size(), 1u);
  EXPECT_EQ(breaks[0]["id"], "live");
  const std::vector<Json> ads = named(outcome, "adStarted");
  ASSERT_EQ(ads.size(), 1u);  // the 6-s asset ended before the join
  EXPECT_EQ(ads[0]["duration"], 24.0);
  EXPECT_EQ(named(outcome, "contentMuted").size(), 1u);
  EXPECT_TRUE(named(outcome, "contentPaused").empty());
  std::lock_guard lock(asked);
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_NE(targets[0].find("_HLS_start_offset="), std::string::npos) << targets[0];
}

// A live pre-roll the stream schedules (PRE, ONCE, from an asset list)
// plays at the join, before the content is heard, and never again.
TEST_F(SessionEndToEndTest, ALivePrerollInterstitialPlaysAtTheJoin) {
  StreamSettings settings{6, 5, 2048, true, {}};
  settings.interstitials = {{"pre", 1, 0, R"(X-ASSET-LIST="/lists/pre.json",CUE="PRE,ONCE")"}};
  origin->addStream("live", settings);
  origin->server().route(
      "/lists/pre.json", [](const testkit::LocalRequest&, testkit::LocalResponse& response) {
        response = {200, "application/json", R"({"ASSETS": [{"URI": "/ads/5s.m3u8"}]})"};
      });
  origin->start();
  const auto outcome = play(origin->masterURL("live"), configOf("{}", "{}"), 40.0);
  ASSERT_FALSE(outcome.error) << *outcome.error;
  const std::vector<Json> breaks = named(outcome, "breakStarted");
  ASSERT_EQ(breaks.size(), 1u);
  EXPECT_EQ(breaks[0]["id"], "pre");
  EXPECT_EQ(breaks[0]["preroll"], true);
  EXPECT_LT(breaks[0]["t"].get<double>(), 1.0);
  const std::vector<std::string> order = road(outcome);
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order[0], "contentMuted");  // before anything of the content is heard
  EXPECT_EQ(origin->server().requestCount("/lists/pre.json"), 1u);
}

// Live content plays on under an interstitial; one with a resume offset
// takes it to its start plus that offset (here past what it played), one
// without leaves it where it went.
TEST_F(SessionEndToEndTest, LiveContentResumesWhereAnInterstitialsOffsetSays) {
  StreamSettings settings{6, 5, 2048, true, {}};  // joined at 12 s
  settings.interstitials = {
      {"offset", 4, 0, R"(X-ASSET-URI="/ads/4s.m3u8",X-RESUME-OFFSET=10)"},
      {"plain", 8, 0, R"(X-ASSET-URI="/ads/4s.m3u8")"},
  };
  origin->addStream("live", settings);
  origin->start();
  const auto outcome = play(origin->masterURL("live"), configOf("{}", "{}"), 70.0);
  ASSERT_FALSE(outcome.error) << *outcome.error;
  const std::vector<Json> breaks = named(outcome, "breakStarted");
  ASSERT_EQ(breaks.size(), 2u);
  EXPECT_NEAR(breaks[0]["pos"].get<double>(), 24, 0.5);
  const std::vector<Json> sought = named(outcome, "contentSought");
  ASSERT_EQ(sought.size(), 1u);  // only after the one with an offset
  EXPECT_NEAR(sought[0]["position"].get<double>(), 34, 0.5);
  EXPECT_NEAR(breaks[1]["pos"].get<double>(), 48, 0.5);
}

}  // namespace
}  // namespace telvora
