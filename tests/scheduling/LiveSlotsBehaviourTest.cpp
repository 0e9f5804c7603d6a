/*
 * Tests the live slots behaviour, which turns slot times into a count of seconds played and
 * announces the next slot as a wait, a prepare or a start. Each test builds a behaviour from a
 * slots-mode stream configuration and feeds it playback ticks. The log's handler or a test's own
 * callback collects the events of each tick. Between breaks the test calls adFinished, which moves
 * the behaviour to the next slot. The tests then check the announced event together with the
 * timer, the remaining slot list and the enabled flag.
 */
#include "scheduling/LiveSlotsBehaviour.hpp"

#include "EventLog.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace telvora {
namespace {

using namespace test;

const std::string kMidrollTag = "http://ads/midroll";
const std::string kSlotTag = "http://ads/slot";

// The defaults are a 30 s break with at most 2 ads on the slot tag. A nullopt tag leaves adConfig
// unset, while "" sets an empty tag, and the cases show that both fall back to the mid-roll tag.
SlotConfig slot(std::optional<std::int64_t> time, std::optional<std::int64_t> maxDuration = 30,
                std::optional<std::int64_t> maxPods = 2,
                std::optional<std::string> vastUrl = kSlotTag) {
  SlotConfig s;
  s.time = time;
  s.maxDuration = maxDuration;
  s.maxPods = maxPods;
  if (vastUrl) {
    s.adConfig = AdConfig();
    s.adConfig->vastUrl = vastUrl;
  }
  return s;
}

StreamConfig slotsConfig(std::optional<std::vector<SlotConfig>> slots,
                         std::optional<std::string> midrollTag = kMidrollTag) {
  StreamConfig config;
  config.breakingAdsMode = StreamConfig::Mode::slots;
  config.slots = std::move(slots);
  // Without a mid-roll tag midrollAdConfig stays unset, so a slot with an empty tag is announced
  // with no tag at all.
  if (midrollTag) {
    config.midrollAdConfig = AdConfig();
    config.midrollAdConfig->vastUrl = midrollTag;
  }
  return config;
}

// Plays a live stream: the position shrinks by one second per tick, so every
// tick after the first counts one second.
class LivePlayback {
 public:
  explicit LivePlayback(StreamConfig config)
      : behaviour(std::make_shared<LiveSlotsBehaviour>(std::move(config), log.handler())) {}

  // Plays `ticks` ticks and answers the events of the last one.
  std::vector<TimedEvent> play(int ticks = 1) {
    for (int i = 0; i < ticks; ++i) {
      // Taking the log before each tick throws away the events of earlier ticks.
      log.take();
      behaviour->calculateTimings(PlaybackProgress(position, 1));
      position -= 1;
    }
    return log.take();
  }

  EventLog log;
  std::shared_ptr<LiveSlotsBehaviour> behaviour;
  double position = 10000;
};

TEST(LiveSlotsBehaviour, WorksThroughTheSlotsOnTheCountedTimeLine) {
  LivePlayback live(slotsConfig(std::vector{slot(20), slot(50, 10, std::nullopt, "")}));
  auto& b = *live.behaviour;

  EXPECT_TRUE(sameEvents(live.play(), {wait(20)}));  // the first tick counts nothing
  // Six ticks count five seconds, so 20 - 5 = 15 is still a wait. The next tick counts 6 and
  // leaves 14, which prepares.
  EXPECT_TRUE(sameEvents(live.play(5), {wait(15)}));
  EXPECT_TRUE(sameEvents(live.play(), {prepare(30, 2, kSlotTag, 14)}));
  EXPECT_TRUE(sameEvents(live.play(13), {prepare(30, 2, kSlotTag, 1)}));
  EXPECT_TRUE(sameEvents(live.play(), {start(30, 2, kSlotTag, 0)}));
  // While the break is unfinished, every further tick repeats the start with 0 left.
  EXPECT_TRUE(sameEvents(live.play(3), {start(30, 2, kSlotTag, 0)}));
  EXPECT_TRUE(b.adStarted());
  EXPECT_EQ(b.previousCuePointStart(), 20);

  // The break's own time does not count: the count resumes at the slot's time.
  b.adFinished();
  EXPECT_EQ(b.timer(), 20);
  EXPECT_FALSE(b.oldPosition());
  ASSERT_EQ(b.streamConfig().slots->size(), 1u);
  EXPECT_TRUE(b.isSlotsEnabled());
  // adFinished also clears oldPosition, so this tick only re-anchors and the full 50 - 20 = 30
  // remains.
  EXPECT_TRUE(sameEvents(live.play(), {wait(30)}));
  // Thirty counted seconds reach 50. The second slot's empty tag falls back to the mid-roll tag,
  // and its missing ad limit stays nullopt.
  EXPECT_TRUE(sameEvents(live.play(30), {start(10, std::nullopt, kMidrollTag, 0)}));

  b.adFinished();
  EXPECT_FALSE(b.isSlotsEnabled());
  EXPECT_TRUE(b.streamConfig().slots->empty());
  // With the list used up, every tick waits 999999 and the timer no longer moves.
  EXPECT_TRUE(sameEvents(live.play(), {wait(999999)}));
  EXPECT_TRUE(sameEvents(live.play(), {wait(999999)}));
  EXPECT_EQ(b.timer(), 50);  // nothing is counted any more
  EXPECT_FALSE(b.oldPosition());
}

struct BreakCase {
  const char* name;
  StreamConfig config;
  std::vector<double> positions;  // polling delay 1
  TimedEvent last;
};

TEST(LiveSlotsBehaviour, DescribesTheFirstSlotsBreak) {
  // Positions 0 then 1 count one second, so slot 16 leaves exactly 15 and waits. Positions 0 then
  // 0.1 count 0.1 and leave 14.9, which prepares. Only less than 15 prepares.
  const std::vector<BreakCase> cases = {
      {"exactly 15 ahead waits", slotsConfig(std::vector{slot(16)}), {0, 1}, wait(15)},
      {"just under 15 prepares",
       slotsConfig(std::vector{slot(15)}),
       {0, 0.1},
       prepare(30, 2, kSlotTag, 14.9)},
      {"exactly on time starts",
       slotsConfig(std::vector{slot(1), slot(2)}),
       {0, 1},
       start(30, 2, kSlotTag, 0)},
      {"no ad limit gives none",
       slotsConfig(std::vector{slot(0, 30, std::nullopt)}),
       {0},
       start(30, std::nullopt, kSlotTag, 0)},
      // A break that could never run is passed over, and those after it
      // are announced as if it had not been there.
      {"no length: passed over, the list used up",
       slotsConfig(std::vector{slot(0, std::nullopt, std::nullopt)}),
       {0},
       wait(999999)},
      {"shorter than 3 s: passed over, the next slot announced",
       slotsConfig(std::vector{slot(0, 2), slot(0, 3), slot(40)}),
       {0},
       start(3, 2, kSlotTag, 0)},
      {"no time: passed over",
       slotsConfig(std::vector{slot(std::nullopt), slot(40)}),
       {0},
       wait(40)},
      {"empty slot tag takes the mid-roll tag",
       slotsConfig(std::vector{slot(5, 30, 2, "")}),
       {0},
       prepare(30, 2, kMidrollTag, 5)},
      {"slot without ad settings takes the mid-roll tag",
       slotsConfig(std::vector{slot(5, 30, 2, std::nullopt)}),
       {0},
       prepare(30, 2, kMidrollTag, 5)},
      {"no tag anywhere",
       slotsConfig(std::vector{slot(5, 30, 2, "")}, std::nullopt),
       {0},
       prepare(30, 2, std::nullopt, 5)},
  };
  for (const BreakCase& c : cases) {
    SCOPED_TRACE(c.name);
    EventLog log;
    LiveSlotsBehaviour behaviour(c.config, log.handler());
    std::vector<TimedEvent> sent;
    for (double position : c.positions) {
      behaviour.calculateTimings(PlaybackProgress(position, 1));
      // Each tick overwrites `sent`, so only the last tick's events are compared.
      sent = log.take();
    }
    EXPECT_TRUE(sameEvents(sent, {c.last}));
  }
}

TEST(LiveSlotsBehaviour, StaysSilentWithoutSlots) {
  {
    SCOPED_TRACE("no slot list: nothing is counted either");
    LivePlayback live(slotsConfig(std::nullopt));
    EXPECT_TRUE(sameEvents(live.play(5), {}));
    // Without a slot list the timer stays at 0 as well.
    EXPECT_EQ(live.behaviour->timer(), 0);
  }
  {
    SCOPED_TRACE("empty list: silent until the pre-roll ends, then used up");
    LivePlayback live(slotsConfig(std::vector<SlotConfig>{}));
    EXPECT_TRUE(sameEvents(live.play(5), {}));
    live.behaviour->adFinished();
    // Once adFinished is called, the empty list counts as used up and the behaviour waits 999999.
    EXPECT_TRUE(sameEvents(live.play(), {wait(999999)}));
  }
}

TEST(LiveSlotsBehaviour, PreRollSuspendsWithoutUsingASlot) {
  LivePlayback live(slotsConfig(std::vector{slot(20)}));
  live.behaviour->ignoreEvents();
  EXPECT_TRUE(sameEvents(live.play(30), {}));
  // While events are ignored, no seconds are counted and the slot is kept.
  EXPECT_EQ(live.behaviour->timer(), 0);

  live.behaviour->adFinished();
  EXPECT_FALSE(live.behaviour->shouldIgnoreEvents());
  EXPECT_EQ(live.behaviour->streamConfig().slots->size(), 1u);
  // The first tick after adFinished only re-anchors, so the full 20 remains.
  EXPECT_TRUE(sameEvents(live.play(), {wait(20)}));
}

TEST(LiveSlotsBehaviour, ABreakReportedShownFromInsideItsStartUsesUpTheSlot) {
  // A scheduler with nothing to show can report the break over at once.
  LivePlayback live(slotsConfig(std::vector{slot(1), slot(40)}));
  std::vector<TimedEvent> events;
  // This callback replaces the log's handler, so events land in `events`, and adFinished runs from
  // inside the delivery of the start.
  live.behaviour->setTimedEventOccurred([&](const TimedEvent& e) {
    events.push_back(e);
    if (e.type() == TimedEvent::EventType::start) live.behaviour->adFinished();
  });
  live.play(2);
  ASSERT_FALSE(events.empty());
  EXPECT_TRUE(sameEvents({events.back()}, {start(30, 2, kSlotTag, 0)}));
  EXPECT_EQ(live.behaviour->streamConfig().slots->size(), 1u);
  // The first tick anchors and the second counts 1, which starts slot 1. adFinished then drops
  // that slot but keeps the timer at 1.
  EXPECT_EQ(live.behaviour->timer(), 1);

  events.clear();
  live.play();
  // The re-anchoring tick counts nothing, leaving 40 - 1 = 39.
  EXPECT_TRUE(sameEvents(events, {wait(39)}));
}

}  // namespace
}  // namespace telvora
