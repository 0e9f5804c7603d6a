/*
 * Tests the on-demand slots behaviour, which announces the next slot from the playback position
 * rounded to whole seconds rather than from counted time. Each case builds a behaviour from its
 * slot list, then runTicks feeds it a row of positions in order and checks the events each tick
 * sends. The cases cover seeking around a started slot, the order of the list, rounding, broken
 * positions and slot times at the int64 limits. A final test checks that timer and lastSlotTime
 * survive broken ticks and break signals.
 */
#include "scheduling/OnDemandSlotsBehaviour.hpp"

#include "EventLog.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace telvora {
namespace {

using namespace test;

// NaN and the infinities serve as positions that cannot be rounded to a slot time.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
const std::string kMidrollTag = "http://ads/midroll";
const std::string kSlotTag = "http://ads/slot";

// Unlike the live helper, adConfig is always set, and only its vastUrl may be nullopt or empty.
// The default break is 20 s with at most 2 ads.
SlotConfig slot(std::optional<std::int64_t> time, std::optional<std::int64_t> maxDuration = 20,
                std::optional<std::int64_t> maxPods = 2,
                std::optional<std::string> vastUrl = kSlotTag) {
  SlotConfig s;
  s.time = time;
  s.maxDuration = maxDuration;
  s.maxPods = maxPods;
  s.adConfig = AdConfig();
  s.adConfig->vastUrl = std::move(vastUrl);
  return s;
}

StreamConfig slotsConfig(std::optional<std::vector<SlotConfig>> slots) {
  StreamConfig config;
  config.breakingAdsMode = StreamConfig::Mode::slots;
  config.slots = std::move(slots);
  config.midrollAdConfig = AdConfig();
  config.midrollAdConfig->vastUrl = kMidrollTag;
  return config;
}

struct Case {
  const char* name;
  std::optional<std::vector<SlotConfig>> slots;
  std::vector<Tick> ticks;
};

TEST(OnDemandSlotsBehaviour, AnnouncesSlotsByTheRoundedPosition) {
  // This is the start of slot 300 with the helper's defaults: 20 s, 2 ads and the slot tag.
  const TimedEvent start300 = start(20, 2, kSlotTag, 0);
  // Positions round to the nearest second, so 285.4 becomes 285 and exactly 15 ahead waits, 286
  // prepares with 14 left, and 299.5 becomes 300 and starts. At the limits, -0x1p63 is exactly the
  // int64 minimum and starts that slot. From 9.2e18 the maximum slot lies 9223372036854775807 -
  // 9200000000000000000 = 23372036854775807 ahead.
  const std::vector<Case> cases = {
      {"one slot, watched and seeked around",
       std::vector{slot(300)},
       {{285.4, 1, {wait(15)}},
        {286, 1, {prepare(20, 2, kSlotTag, 14)}},
        {299.4, 0.05, {prepare(20, 2, kSlotTag, 1)}},
        {299.5, 0.05, {start300}},
        {300.4, 0.05, {}},  // started: its break runs, nothing may end it
        {301, 1, {}},
        {302, 1, {wait(100000)}},  // left behind
        {290, 1, {prepare(20, 2, kSlotTag, 10)}},
        {300, 1, {start300}},
        {290, 1, {wait(100000)}},  // straight back: skipped on the tick that frees it
        {291, 1, {prepare(20, 2, kSlotTag, 9)}},
        {310, 1, {wait(100000)}}}},  // seeked across: never caught up
      {"the next slot decides once the playhead has left the started one",
       std::vector{slot(300), slot(310, std::nullopt, std::nullopt, "")},
       {{300, 1, {start300}},
        {300.4, 1, {}},
        {302, 1, {prepare(0, std::nullopt, kMidrollTag, 8)}},
        {310, 1, {start(0, std::nullopt, kMidrollTag, 0)}},
        {311, 1, {}},
        {312, 1, {wait(100000)}}}},
      {"a later slot listed first hides an earlier one",
       std::vector{slot(300), slot(120)},
       {{100, 1, {wait(200)}}, {120, 1, {wait(180)}}, {299.6, 1, {start300}}}},
      {"a slot without time stops the walk",
       std::vector{slot(100), slot(std::nullopt), slot(300)},
       {{50, 1, {wait(50)}}, {150, 1, {}}, {350, 1, {}}}},
      {"halves round away from zero",
       std::vector{slot(0)},
       {{-0.5, 1, {prepare(20, 2, kSlotTag, 1)}}, {-0.4, 1, {start(20, 2, kSlotTag, 0)}}}},
      {"broken positions are ignored",
       std::vector{slot(300)},
       {{299.5, 1, {start300}},
        {kNaN, 1, {}},
        {kInf, 1, {}},
        {-kInf, 1, {}},
        {1e19, 1, {}},
        {-1e19, 1, {}},
        {300.2, 1, {}}}},
      {"slot times at the integer limits",
       std::vector{slot(std::numeric_limits<std::int64_t>::min()),
                   slot(std::numeric_limits<std::int64_t>::max())},
       {{-0x1p63, 1, {start(20, 2, kSlotTag, 0)}},
        {-0x1p63, 1, {}},
        {9.2e18, 1, {wait(static_cast<double>(23372036854775807LL))}}}},
      {"no slot list", std::nullopt, {{0, 1, {}}, {300, 1, {}}}},
      {"empty slot list", std::vector<SlotConfig>{}, {{0, 1, {wait(100000)}}}},
  };
  // Every case gets a fresh behaviour and log, so no state carries over between cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventLog log;
    OnDemandSlotsBehaviour behaviour(slotsConfig(c.slots), log.handler());
    runTicks(behaviour, log, c.ticks);
  }
}

TEST(OnDemandSlotsBehaviour, KeepsItsStateOverBrokenTicksAndBreaks) {
  EventLog log;
  OnDemandSlotsBehaviour behaviour(slotsConfig(std::vector{slot(300)}), log.handler());
  // 299.5 rounds to 300. timer holds that rounded position and lastSlotTime marks slot 300 as
  // started.
  behaviour.calculateTimings(PlaybackProgress(299.5, 1));
  EXPECT_EQ(behaviour.timer(), 300);
  EXPECT_EQ(behaviour.lastSlotTime(), 300);

  // A NaN tick, ignoreEvents and adFinished all leave both values as they were.
  behaviour.calculateTimings(PlaybackProgress(kNaN, 1));
  behaviour.ignoreEvents();
  behaviour.adFinished();
  EXPECT_EQ(behaviour.timer(), 300);
  EXPECT_EQ(behaviour.lastSlotTime(), 300);

  // At 302 the playhead has left the started slot, so timer follows the position and lastSlotTime
  // is cleared.
  behaviour.calculateTimings(PlaybackProgress(302, 1));
  EXPECT_EQ(behaviour.timer(), 302);
  EXPECT_FALSE(behaviour.lastSlotTime());
}

}  // namespace
}  // namespace telvora
