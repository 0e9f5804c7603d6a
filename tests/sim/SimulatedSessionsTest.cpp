// Whole sessions in memory, drawn from seeds: a short sweep here (make sim
// plays thousands).

#include "sim/kit/SimRun.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace telvora::sim {
namespace {

std::string failure(const Scenario& scenario, const Report& report) {
  std::string text = describe(scenario) + "\nat " + std::to_string(report.at) +
                     " s: " + report.violation.value_or("") + "\n";
  const std::size_t from = report.trace.size() > 80 ? report.trace.size() - 80 : 0;
  for (std::size_t i = from; i < report.trace.size(); ++i)
    text += "  " + report.trace[i] + "\n";
  return text;
}

TEST(SimulatedSessions, DrawnSessionsHoldEveryInvariant) {
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    const Scenario scenario = drawScenario(seed);
    const Report report = runScenario(scenario);
    EXPECT_FALSE(report.violation) << failure(scenario, report);
  }
}

// Seeds that once broke an invariant, played again: 3536 and 6722 showed a
// notice of a break to come over the break that was due and then went on
// screen (a live cue break waiting for its ads, the viewer seeking meanwhile).
TEST(SimulatedSessions, SeedsThatOnceFailedHold) {
  for (const std::uint64_t seed : {3536u, 6722u}) {
    const Scenario scenario = drawScenario(seed);
    const Report report = runScenario(scenario);
    EXPECT_FALSE(report.violation) << failure(scenario, report);
  }
}

// An hour of live content with a mid-roll every two minutes, its tracker
// refusing every connection for ten minutes of it: every beacon of every ad
// arrives once, each ad's in the order of its events, the ads' in the order
// they played, and none while the tracker is down.
TEST(SimulatedSessions, AnHourWithTheTrackerDownForTenMinutesLosesNoBeacon) {
  Scenario scenario;
  scenario.seed = 1;
  scenario.stream = testkit::StreamSettings{6, 10, 2048, true, {}};
  scenario.clockStart = 1000;
  scenario.config = R"({"default": {}, "onDemand": {}, "live": {"breakingAdsMode": "os",
      "midrollTime": 120, "midrollPods": 2, "maxMidrollTime": 30,
      "midrollAdConfig": {"vastUrl": "http://ads.sim/tag/mid"}}})";
  scenario.adAnswers = {AdAnswer{AdAnswer::Kind::ads, {10, 12}, 0.2}};
  scenario.duration = 3600;
  scenario.trackerDown = {{1200, 1800}};
  const Report report = runScenario(scenario);
  ASSERT_FALSE(report.violation) << failure(scenario, report);

  std::size_t completed = 0;
  for (const Report::Break& shown : report.breaks)
    completed += static_cast<std::size_t>(shown.adsCompleted);
  ASSERT_GE(completed, 40u);

  // Each ad's requests, by its transaction, in the order they came.
  std::vector<std::string> adOrder;
  std::map<std::string, std::vector<std::string>> byAd;
  std::map<std::string, int> seen;
  bool afterOutage = false;
  for (const auto& [at, target] : report.beacons) {
    EXPECT_FALSE(at >= 1200 && at < 1800) << target;
    afterOutage = afterOutage || at >= 1800;
    EXPECT_EQ(++seen[target], 1) << "twice: " << target;
    const std::size_t tx = target.find("tx=");
    ASSERT_NE(tx, std::string::npos) << target;
    const std::string ad = target.substr(tx + 3);
    if (byAd.find(ad) == byAd.end()) adOrder.push_back(ad);
    byAd[ad].push_back(target.substr(0, target.find('?')));
  }
  EXPECT_TRUE(afterOutage);
  const std::vector<std::string> road = {"/track/impression",    "/track/start",
                                         "/track/firstQuartile", "/track/midpoint",
                                         "/track/thirdQuartile", "/track/complete"};
  EXPECT_EQ(byAd.size(), completed);
  for (const std::string& ad : adOrder)
    EXPECT_EQ(byAd[ad], road) << ad;
  // One ad's requests all came before the next ad's began.
  std::string last;
  std::map<std::string, bool> over;
  for (const auto& [at, target] : report.beacons) {
    const std::string ad = target.substr(target.find("tx=") + 3);
    if (ad != last && !last.empty()) over[last] = true;
    EXPECT_FALSE(over[ad]) << "out of order: " << target;
    last = ad;
  }
}

}  // namespace
}  // namespace telvora::sim
