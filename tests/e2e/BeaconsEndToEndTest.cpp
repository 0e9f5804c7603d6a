// Whole sessions as the ad server sees them: every tracking request it
// receives, with the URL the library filled, even when it fails at first.

#include "e2e/EventReading.hpp"
#include "support/MainLoop.hpp"
#include "support/MainLoopEnvironment.hpp"
#include "testkit/AdServer.hpp"
#include "testkit/HlsOrigin.hpp"
#include "testkit/LocalServer.hpp"
#include "testkit/SessionRun.hpp"
#include "testkit/VastDocuments.hpp"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace telvora {
namespace {

using test::configOf;
using test::Json;
using test::named;
using testkit::StreamSettings;

// At 20, one real second is twenty seconds on the run's clock.
constexpr double kSpeed = 20;

class BeaconsEndToEndTest : public testing::Test {
 protected:
  void SetUp() override {
    clock = std::make_shared<ScaledClock>(kSpeed);
    origin.emplace(clock);
    origin->addStream("vod", StreamSettings{4, 5, 2048, false, {}});  // 20 s
    origin->start();
  }

  // Every run plays the same 20-s on-demand stream on the shared scaled clock. It stops after 120
  // real seconds at most.
  testkit::RunOutcome play(std::shared_ptr<Config> config, PrivacySettings privacy = {}) {
    testkit::RunOptions options;
    options.contentURL = origin->masterURL("vod");
    options.config = std::move(config);
    options.clock = clock;
    options.realTimeLimit = std::chrono::seconds(120);
    options.privacy = std::move(privacy);
    return testkit::SessionRun::run(options);
  }

  // The main loop keeps real time; the run brings the scaled clock itself.
  test::MainLoopEnvironment environment{test::MainLoopEnvironment::Time::real};
  std::shared_ptr<ScaledClock> clock;
  std::optional<testkit::HlsOrigin> origin;
};

TEST_F(BeaconsEndToEndTest, ATrackerThatFailsTwiceStillGetsEachBeaconOnce) {
  testkit::AdServer ads;
  // Each tracking URL fails its first two requests, so only the third is delivered.
  ads.failEachBeacon(2);
  ads.start();
  const auto outcome = play(configOf("{}", R"({"prerollPods": 2, "maxPrerollTime": 20,
      "prerollAdConfig": {"vastUrl": ")" + ads.vastURL({4, 3}) +
                                               R"("}})"));
  ASSERT_FALSE(outcome.error) << *outcome.error;
  EXPECT_TRUE(outcome.reachedEnd);
  ASSERT_EQ(named(outcome, "adCompleted").size(), 2u);

  // Per ad: one impression, start, three quarters and complete, each
  // delivered once (the third time its URL was asked for).
  const std::vector<std::string> delivered = ads.beaconsDelivered();
  // A set as large as the list proves that no request target was delivered twice.
  EXPECT_EQ(std::set<std::string>(delivered.begin(), delivered.end()).size(), delivered.size());
  std::map<std::string, int> byEvent;
  for (const std::string& target : delivered)
    ++byEvent[target.substr(0, target.find('?'))];
  const std::map<std::string, int> expected = {{"/track/impression", 2},    {"/track/start", 2},
                                               {"/track/firstQuartile", 2}, {"/track/midpoint", 2},
                                               {"/track/thirdQuartile", 2}, {"/track/complete", 2}};
  EXPECT_EQ(byEvent, expected);

  // The session told each one's road: two failures, then the answer.
  std::map<std::string, std::vector<std::string>> told;
  for (const Json& beacon : named(outcome, "beacon")) {
    // dump() keeps a string status's quotes and writes a numeric status bare, giving entries like
    // "retrying"#1 and 204#3.
    told[beacon["kind"]].push_back(beacon["status"].dump() + "#" + beacon["attempt"].dump());
  }
  // Two ads means each kind appears twice at each attempt: two first retries, two second retries,
  // then two 204 answers.
  const std::vector<std::string> twice = {R"("retrying"#1)", R"("retrying"#1)", R"("retrying"#2)",
                                          R"("retrying"#2)", "204#3",           "204#3"};
  for (const char* kind :
       {"impression", "start", "firstQuartile", "midpoint", "thirdQuartile", "complete"}) {
    std::vector<std::string> road = told[kind];
    // Both lists are sorted, because the two ads' reports of one kind may come in any order.
    std::sort(road.begin(), road.end());
    std::vector<std::string> want = twice;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(road, want) << kind;
  }
}

TEST_F(BeaconsEndToEndTest, TheAdServerReadsWhereAndToWhomTheAdPlayed) {
  // One ad whose impression and complete URLs ask for every macro the
  // reference SDK fills in a session, and an ad tag that asks for those of
  // a request.
  const std::string macros =
      "bp=[BREAKPOSITION]&ps=[PODSEQUENCE]&tx=[TRANSACTIONID]&ifa=[IFA]&lat=[LIMITADTRACKING]"
      "&gdpr=[GDPRCONSENT]&reg=[REGULATIONS]&ts=[TIMESTAMP]&ap=[ADPLAYHEAD]&asset=[ASSETURI]"
      "&cb=%%CACHEBUSTING%%&size=[PLAYERSIZE]&app=[APPBUNDLE]&unknown=[NOSUCHMACRO]";
  testkit::LocalServer server;
  std::vector<std::string> seen;
  std::mutex mutex;
  // Handlers run on the server's threads while the test reads seen, so every access takes the
  // mutex.
  server.route("/tag", [&](const testkit::LocalRequest& request, testkit::LocalResponse& res) {
    {
      std::lock_guard lock(mutex);
      seen.push_back(request.target);
    }
    const std::string tracking = server.url("/t");
    res = {200, "application/xml",
           "<VAST version=\"4.1\"><Ad id=\"a\"><InLine><AdSystem>t</AdSystem><AdTitle>t</AdTitle>"
           "<Impression><![CDATA[" +
               tracking + "/impression?" + macros +
               "]]></Impression><Creatives><Creative><Linear><Duration>00:00:04</Duration>"
               "<TrackingEvents><Tracking event=\"complete\"><![CDATA[" +
               tracking + "/complete?" + macros +
               "]]></Tracking></TrackingEvents><MediaFiles><MediaFile delivery=\"progressive\" "
               "type=\"video/mp4\" width=\"640\" height=\"360\">https://cdn.example.com/4.mp4"
               "</MediaFile></MediaFiles></Linear></Creative></Creatives></InLine></Ad></VAST>"};
  });
  server.route("/t/*", [&](const testkit::LocalRequest& request, testkit::LocalResponse& res) {
    std::lock_guard lock(mutex);
    seen.push_back(request.target);
    res.status = 204;
  });
  server.start();

  PrivacySettings privacy;
  // An advertising id withheld by limitAdTracking must not reach any URL. The expected IFA macro
  // is -2 and lat is 1.
  privacy.advertisingId = "6d92078a-8246-4ba4-ae5b-76104861e7dc";
  privacy.limitAdTracking = true;
  privacy.gdprApplies = true;
  privacy.gdprConsent = "CPXxRfAPXxRfAAfKABENB-CgAAAAAAAAAAYgAAAAAAAA";
  privacy.appBundle = "com.example.player";
  const auto outcome =
      play(configOf("{}", R"({"prerollPods": 1, "maxPrerollTime": 10,
      "prerollAdConfig": {"vastUrl": ")" +
                              server.url("/tag?cb=[CACHEBUSTING]&max=[BREAKMAXADS]&bp="
                                         "[BREAKPOSITION]&gdpr=[GDPRCONSENT]&ts=[TIMESTAMP]") +
                              R"("}})"),
           privacy);
  ASSERT_FALSE(outcome.error) << *outcome.error;
  ASSERT_EQ(named(outcome, "adCompleted").size(), 1u);
  // This waits for the tag request and the two tracking requests.
  ASSERT_TRUE(test::runMainUntil(
      [&] {
        std::lock_guard lock(mutex);
        return seen.size() >= 3;
      },
      std::chrono::seconds(10)));

  std::lock_guard lock(mutex);
  ASSERT_EQ(seen.size(), 3u);
  // The targets as the server decoded them: each value was sent encoded once.
  const std::string iso = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)";
  // The tag's cache buster is 8 digits, BREAKMAXADS is the one preroll pod, and the break position
  // is 1.
  EXPECT_TRUE(std::regex_match(
      seen[0],
      std::regex(
          R"(/tag\?cb=\d{8}&max=1&bp=1&gdpr=CPXxRfAPXxRfAAfKABENB-CgAAAAAAAAAAYgAAAAAAAA&ts=)" +
          iso)))
      << seen[0];
  // The first group captures the transaction id and the second the ad playhead. %%CACHEBUSTING%%
  // is filled like [CACHEBUSTING], PLAYERSIZE comes from the 640x360 media file, and an unknown
  // macro stays as written.
  const std::string played =
      R"(\?bp=1&ps=1&tx=([0-9a-f-]{36})&ifa=-2&lat=1&gdpr=CPXxRfAPXxRfAAfKABENB-CgAAAAAAAAAAYgAAAAAAAA)"
      R"(&reg=gdpr&ts=)" +
      iso + R"(&ap=(\d\d:\d\d:\d\d\.\d{3})&asset=https://cdn\.example\.com/4\.mp4&cb=\d{8})" +
      R"(&size=640,360&app=com\.example\.player&unknown=\[NOSUCHMACRO\])";
  std::smatch impression;
  std::smatch complete;
  ASSERT_TRUE(std::regex_match(seen[1], impression, std::regex("/t/impression" + played)))
      << seen[1];
  ASSERT_TRUE(std::regex_match(seen[2], complete, std::regex("/t/complete" + played))) << seen[2];
  EXPECT_EQ(impression[1], complete[1]);  // one transaction for the ad's chain
  EXPECT_EQ(impression[2], "00:00:00.000");
  // The impression reports playhead 0 and the complete reports the ad's 4-s duration.
  EXPECT_EQ(complete[2], "00:00:04.000");
  EXPECT_EQ(seen[1].find("6d92078a"), std::string::npos);  // never the withheld ID
}

}  // namespace
}  // namespace telvora
