/*
 * Tests the pool of prefetched VAST ads. Ads are appended as lists with durations, reordered for a
 * target length, and the front ad is wrapped in the fixed document head. The pool can be trimmed
 * by arrival time and count, and it posts its count and total length to the debug record. Each
 * test builds its own VASTManager, and the helpers ads() and durations() turn duration lists into
 * ads and back, so orders compare as plain numbers.
 */
#include "vast/VASTManager.hpp"

#include <telvora/TelvoraLogs.hpp>
#include <telvora/platform/NotificationCenter.hpp>

#include "support/MainLoopEnvironment.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include <cmath>

namespace telvora {
namespace {

// Each ad's text carries its duration as its id, so a wrapped document shows which ad was chosen,
// as with "<Ad id=\"15\"></Ad>" below.
TelvoraVastList ads(std::initializer_list<std::int64_t> durations) {
  TelvoraVastList list;
  for (std::int64_t seconds : durations)
    list.push_back(std::make_shared<const TelvoraVast>(
        "<Ad id=\"" + std::to_string(seconds) + "\"></Ad>", seconds));
  return list;
}

std::vector<std::int64_t> durations(const VASTManager& manager) {
  std::vector<std::int64_t> seconds;
  for (const auto& ad : manager.telvoraVast())
    seconds.push_back(ad->duration());
  return seconds;
}

TEST(VASTManager, TheDocumentHeadIsTheFixedText) {
  EXPECT_EQ(VASTManager::vastStart.size(), 154u);
  EXPECT_TRUE(
      VASTManager::vastStart.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VAST "));
  EXPECT_TRUE(VASTManager::vastStart.ends_with("xsi:noNamespaceSchemaLocation=\"vast.xsd\">"));
}

TEST(VASTManager, FindBestPutsTheLongestAdThatFitsInFront) {
  struct Case {
    double target;
    std::vector<std::int64_t> order;
  };
  // The pool starts as 30, 20, 15, 10, and the longest ad no longer than the target moves to the
  // front while the rest keep their order: 22 brings 20 forward. An exact fit such as 15 counts as
  // fitting. When none fits (5, NaN, minus infinity) the shortest, 10, comes first.
  const Case cases[] = {
      {22, {20, 30, 15, 10}},        {40, {30, 20, 15, 10}}, {5, {10, 30, 20, 15}},
      {15, {15, 30, 20, 10}},        {30, {30, 20, 15, 10}}, {NAN, {10, 30, 20, 15}},
      {-INFINITY, {10, 30, 20, 15}},
  };
  for (const Case& c : cases) {
    VASTManager manager;
    manager.append(ads({30, 20, 15, 10}));
    manager.findBest(c.target);
    EXPECT_EQ(durations(manager), c.order) << c.target;
  }
  // findBest on an empty pool leaves it empty instead of failing.
  VASTManager empty;
  empty.findBest(10);
  EXPECT_TRUE(empty.telvoraVast().empty());
}

TEST(VASTManager, SortsLongestFirstKeepingTheOrderOfEqualAds) {
  VASTManager manager;
  manager.append(ads({10, 30, 20}));
  const auto firstTwenty = std::make_shared<const TelvoraVast>("<Ad>a</Ad>", 20);
  manager.append({firstTwenty});
  manager.sortLongestFirst();
  EXPECT_EQ(durations(manager), (std::vector<std::int64_t>{30, 20, 20, 10}));
  // Of the two 20-second ads the one appended first stays ahead, so firstTwenty, appended later,
  // ends at index 2.
  EXPECT_NE(manager.telvoraVast()[1], firstTwenty);
  EXPECT_EQ(manager.telvoraVast()[2], firstTwenty);
}

TEST(VASTManager, WrapsTheFirstAdAsADocument) {
  VASTManager manager;
  EXPECT_EQ(manager.getBestVast(), std::string(VASTManager::vastStart) + "</VAST>");
  manager.append(ads({15, 30}));
  // Only the first ad in append order (15 before 30) is wrapped, and getBestVast leaves both ads
  // in the pool. An empty pool gives the head and closing tag alone.
  EXPECT_EQ(manager.getBestVast(),
            std::string(VASTManager::vastStart) + "<Ad id=\"15\"></Ad></VAST>");
  EXPECT_EQ(manager.telvoraVast().size(), 2u);
  manager.removeFirst();
  manager.removeFirst();
  // The third removeFirst meets an empty pool and is expected to do nothing.
  manager.removeFirst();
  EXPECT_TRUE(manager.telvoraVast().empty());
}

TEST(VASTManager, TellsTheDebugRecordWhenTheCountChanges) {
  const test::MainLoopEnvironment environment;  // an empty debug record, and one left behind
  std::vector<std::string> texts;
  auto observation = NotificationCenter::defaultCenter().addObserver(
      "updeteDebugInfo", [&](const Notification& notification) {
        texts.push_back(std::any_cast<std::string>(notification.userInfo.at("TelvoraLogs")));
      });
  VASTManager manager;
  manager.append(ads({10, 20, 30}));
  manager.append(ads({5, 15}));
  // Five ads total 10 + 20 + 30 + 5 + 15 = 80 seconds, and since each append posts twice, the two
  // appends leave four texts.
  EXPECT_EQ(TelvoraLogs::shared()->prefetchedAds(), 5);
  EXPECT_EQ(TelvoraLogs::shared()->prefetchedAdsTime(), 80);
  EXPECT_EQ(manager.poolDuration(), 80);
  const std::size_t posted = texts.size();
  EXPECT_EQ(posted, 4u);  // count, then total, for each append

  manager.sortLongestFirst();
  manager.findBest(12);
  EXPECT_EQ(texts.size(), posted);  // the same count: nothing to tell

  // After sorting, findBest(12) puts 10 in front, so removeFirst takes it: 4 ads and 80 - 10 = 70
  // seconds, a new count and so a new text.
  manager.removeFirst();
  EXPECT_EQ(texts.back(), "Ads Ready to Show:4\nAds Ready to Show Time:70\n");
}

// trim() drops the ads that arrived before a time, then the earliest
// arrivals beyond a count; the rest keep their order, the ad set without an
// arrival counts as just arrived.
TEST(VASTManager, TrimDropsTheStaleThenTheEarliestArrivals) {
  using std::chrono::seconds;
  VASTManager pool;
  // Arrival times of 10, 20 and 30 s are given per append and stay with each ad through the sort.
  pool.append(ads({1, 2}), seconds(10));
  pool.append(ads({3, 4, 5}), seconds(20));
  pool.append(ads({6}), seconds(30));
  pool.sortLongestFirst();
  // A time of 0 and a limit of 10 drop nothing from six ads.
  pool.trim(seconds(0), 10);
  EXPECT_EQ(durations(pool), (std::vector<std::int64_t>{6, 5, 4, 3, 2, 1}));
  pool.trim(seconds(15), 10);  // the first two are stale
  EXPECT_EQ(durations(pool), (std::vector<std::int64_t>{6, 5, 4, 3}));
  pool.trim(seconds(15), 3);  // one of the three that came together goes: the last
  EXPECT_EQ(durations(pool), (std::vector<std::int64_t>{6, 5, 4}));
  pool.trim(seconds(15), 0);
  EXPECT_TRUE(pool.telvoraVast().empty());

  // The replacing ad outlives a cut-off of 1000 s, later than any arrival above.
  pool.setTelvoraVast(ads({7}));
  pool.trim(seconds(1000), 1);
  EXPECT_EQ(durations(pool), (std::vector<std::int64_t>{7}));
}

TEST(VASTManager, TheTotalSaturatesInsteadOfOverflowing) {
  const test::MainLoopEnvironment environment;  // leaves an empty debug record behind
  VASTManager manager;
  // Adding 10 to the int64 maximum would overflow, so the total is held at the maximum.
  manager.append(ads({std::numeric_limits<std::int64_t>::max(), 10}));
  EXPECT_EQ(manager.poolDuration(), std::numeric_limits<std::int64_t>::max());
}

}  // namespace
}  // namespace telvora
