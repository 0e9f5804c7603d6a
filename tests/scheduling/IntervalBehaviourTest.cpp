/*
 * Tests IntervalBehaviour, which answers each tick with one event from the played time it has
 * counted against midrollTime. It waits while 15 s or more are left and prepares below that. Once
 * none are left, it starts, and repeats the start on later ticks. The count grows by the polling
 * delay, capped at 1 s, whenever the position changed; where a tick carries a clock time, it grows
 * by clock time times rate instead. Seeks and live playlists that shift the position therefore do
 * not count as content. Ignoring events suspends the count, and ending a shown break restarts it.
 */
#include "scheduling/IntervalBehaviour.hpp"

#include "EventLog.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace telvora {
namespace {

using namespace test;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
const std::string kTag = "http://ads/midroll";

// These defaults appear in events as a 30-s duration, 2 pods and the tag as URL.
StreamConfig intervalConfig(std::optional<std::int64_t> midrollTime,
                            std::optional<std::int64_t> maxMidrollTime = 30,
                            std::optional<std::int64_t> midrollPods = 2,
                            std::optional<std::string> vastUrl = kTag) {
  StreamConfig config;
  config.breakingAdsMode = StreamConfig::Mode::interval;
  config.midrollTime = midrollTime;
  config.maxMidrollTime = maxMidrollTime;
  config.midrollPods = midrollPods;
  AdConfig ad;
  ad.vastUrl = std::move(vastUrl);
  config.midrollAdConfig = ad;
  return config;
}

// Every tick is answered with exactly one event; the row checks the last one.
struct BoundaryCase {
  const char* name;
  StreamConfig config;
  std::vector<double> positions;  // polling delay 1
  TimedEvent last;
};

TEST(IntervalBehaviour, AnswersEveryTickByTheTimeLeft) {
  // With no ad settings, length or pods, prepare carries 0 and absent fields. Its 5 s left is
  // already under 15.
  StreamConfig noAdConfig = intervalConfig(5, std::nullopt, std::nullopt);
  noAdConfig.midrollAdConfig.reset();
  // Worked rows: interval 16 after ticks 0 and 1 has counted 1, leaving exactly 15, which still
  // waits. Interval 15 after 0 and 0.1 leaves 14.9, which prepares. The first tick counts nothing,
  // so interval 10 prepares at once.
  const std::vector<BoundaryCase> cases = {
      {"first tick counts nothing", intervalConfig(20), {0}, wait(20)},
      {"exactly 15 left waits", intervalConfig(16), {0, 1}, wait(15)},
      {"just under 15 prepares", intervalConfig(15), {0, 0.1}, prepare(30, 2, kTag, 14.9)},
      {"a short interval never waits", intervalConfig(10), {0}, prepare(30, 2, kTag, 10)},
      {"interval 0 starts at once", intervalConfig(0), {0}, start(30, 2, kTag, 0)},
      {"exactly 0 left starts", intervalConfig(2), {0, 1, 2}, start(30, 2, kTag, 0)},
      {"start repeats", intervalConfig(2), {0, 1, 2, 3, 4, 5}, start(30, 2, kTag, 0)},
      {"no break length gives 0", intervalConfig(0, std::nullopt), {0}, start(0, 2, kTag, 0)},
      {"no ad settings", noAdConfig, {0}, prepare(0, std::nullopt, std::nullopt, 5)},
      {"broken positions answer from the count",
       intervalConfig(20),
       {0, 1, kNaN, kInf, -kInf},
       wait(19)},
  };
  for (const BoundaryCase& c : cases) {
    SCOPED_TRACE(c.name);
    EventLog log;
    IntervalBehaviour behaviour(c.config, log.handler());
    std::vector<TimedEvent> events;
    for (double position : c.positions) {
      behaviour.calculateTimings(PlaybackProgress(position, 1));
      auto sent = log.take();
      ASSERT_EQ(sent.size(), 1u) << "at position " << position;
      events.push_back(sent.front());
    }
    EXPECT_TRUE(sameEvents({events.back()}, {c.last}));
  }
}

struct CountCase {
  const char* name;
  std::vector<PlaybackProgress> ticks;
  double timer;
  double oldPosition;
};

// Feeds each case's ticks to a new behaviour and checks what it counted.
void checkCounts(const std::vector<CountCase>& cases) {
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.name);
    // No handler is given: only timer() and oldPosition() are read.
    IntervalBehaviour behaviour(intervalConfig(1000), nullptr);
    for (const PlaybackProgress& tick : c.ticks)
      behaviour.calculateTimings(tick);
    EXPECT_NEAR(behaviour.timer(), c.timer, 1e-9);
    EXPECT_EQ(behaviour.oldPosition(), c.oldPosition);
  }
}

TEST(IntervalBehaviour, CountsPlayedTimeNotPositions) {
  // Traces: 60 to 59 counts 1, then 59 to 58 with delay 0.05 counts 0.05, giving 1.05. A delay of
  // 30 still counts 1. In the broken row only 1e308, -1e308 and 11 count, 1 each, giving 3.
  const std::vector<CountCase> cases = {
      {"on-demand playback", {{0, 0.5}, {0.5, 0.5}, {1, 0.5}, {1.5, 0.5}}, 1.5, 1.5},
      {"unchanged position", {{5, 1}, {5, 1}, {5, 1}}, 0, 5},
      {"forward seek counts 1", {{0, 1}, {100, 1}}, 1, 100},
      {"backward seek counts the delay", {{100, 1}, {50, 0.25}}, 0.25, 50},
      {"backward seek counts at most 1", {{100, 1}, {50, 30}}, 1, 50},
      {"live playback, position shrinks", {{60, 1}, {59, 1}, {58, 0.05}}, 1.05, 58},
      {"live playlist moves the position up", {{60, 1}, {59, 1}, {75, 1}}, 2, 75},
      {"broken positions count nothing, extreme ones at most 1",
       {{10, 1}, {kNaN, 1}, {kInf, 1}, {-kInf, 1}, {1e308, 1}, {-1e308, 1e308}, {11, 1}},
       3,
       11},
      {"a negative or NaN delay counts nothing, an infinite one 1",
       {{10, 1}, {9, -5}, {8, kNaN}, {7, kInf}},
       1,
       7},
  };
  checkCounts(cases);
}

// Ticks that tell when they were taken count the clock time that passed
// (times the rate), so a late tick loses nothing and a seek still counts no
// more than the time it took. Ticks were once capped at 1 s, which made
// breaks drift late on a busy machine.
TEST(IntervalBehaviour, CountsTheClockTimeThatPassedBetweenTicks) {
  // The four-argument progress adds a clock time and a rate to position and polling delay.
  const auto at = [](double position, double clockTime, double rate = 1) {
    return PlaybackProgress(position, 1, clockTime, rate);
  };
  // Traces: late ticks add 1.3, 1.6 and 1.0 to make 3.9. One clock second at rate 2 counts 2. Rate
  // 0 counts nothing, though the position moves 12. A clock going back counts nothing but still
  // records the position.
  const std::vector<CountCase> cases = {
      {"late ticks lose nothing", {at(0, 0), at(1.3, 1.3), at(2.9, 2.9), at(3.9, 3.9)}, 3.9, 3.9},
      {"a forward seek counts the time that passed", {at(0, 0), at(100, 1.2)}, 1.2, 100},
      {"a backward seek too", {at(100, 0), at(50, 0.8)}, 0.8, 50},
      {"live: the position shrinks as the content plays, late or not",
       {at(60, 0), at(58.7, 1.3), at(57.7, 2.3)},
       2.3,
       57.7},
      {"paused content counts nothing", {at(60, 0), at(66, 1, 0), at(72, 2, 0)}, 0, 72},
      {"twice the speed counts the content played", {at(0, 0), at(2, 1, 2)}, 2, 2},
      {"a clock that goes back counts nothing", {at(0, 5), at(1, 4)}, 0, 1},
  };
  checkCounts(cases);
}

TEST(IntervalBehaviour, WithoutAnIntervalSendsNothingAndCountsNothing) {
  EventLog log;
  IntervalBehaviour behaviour(intervalConfig(std::nullopt), log.handler());
  runTicks(behaviour, log, {{0, 1, {}}, {1, 1, {}}, {100, 1, {}}});
  EXPECT_EQ(behaviour.timer(), 0);
  EXPECT_FALSE(behaviour.oldPosition());
}

TEST(IntervalBehaviour, PreRollSuspendsAndEachBreakRestartsTheCount) {
  EventLog log;
  IntervalBehaviour behaviour(intervalConfig(3), log.handler());

  // While ignoring, ticks send nothing, count nothing and record no position.
  behaviour.ignoreEvents();
  EXPECT_TRUE(behaviour.shouldIgnoreEvents());
  runTicks(behaviour, log, {{0, 1, {}}, {1, 1, {}}, {2, 1, {}}});
  EXPECT_EQ(behaviour.timer(), 0);
  EXPECT_FALSE(behaviour.oldPosition());

  // The pre-roll is shown without this behaviour ever having sent `start`.
  behaviour.adFinished();
  EXPECT_FALSE(behaviour.shouldIgnoreEvents());
  // The tick at 500 only records the position, leaving all 3 s. Since 3 is under 15, it prepares
  // at once.
  runTicks(behaviour, log,
           {{500, 1, {prepare(30, 2, kTag, 3)}},  // counting begins where playback is
            {501, 1, {prepare(30, 2, kTag, 2)}},
            {502, 1, {prepare(30, 2, kTag, 1)}},
            {503, 1, {start(30, 2, kTag, 0)}},
            {504, 1, {start(30, 2, kTag, 0)}}});

  // Ending the break after a start clears the count and the recorded position, so 504 again begins
  // from 3 left.
  behaviour.adFinished();
  EXPECT_EQ(behaviour.timer(), 0);
  EXPECT_FALSE(behaviour.oldPosition());
  runTicks(behaviour, log,
           {{504, 1, {prepare(30, 2, kTag, 3)}}, {505, 1, {prepare(30, 2, kTag, 2)}}});

  // Suspended mid-count: the count and the last position are kept as they are.
  behaviour.ignoreEvents();
  // The 395-s jump to 900 counts nothing; only 504 to 505 was counted.
  runTicks(behaviour, log, {{900, 1, {}}});
  EXPECT_EQ(behaviour.timer(), 1);
  EXPECT_EQ(behaviour.oldPosition(), 505);
}

}  // namespace
}  // namespace telvora
