#include "scheduling/PlacedBreaks.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace telvora {
namespace {

// Slots at 20, 40 and 60 s; a marked range at 80-90 s.
PlacedBreaks placed(SeekPolicy policy, bool replay = false) {
  PlacedBreaks breaks;
  breaks.setRules(policy, replay);
  std::vector<PlacedBreaks::Placed> slots;
  for (double at : {20.0, 40.0, 60.0})
    slots.push_back({at, at, TimedEvent(TimedEvent::EventType::start, 10.0)});
  breaks.update(AdBreak::Source::slot, std::move(slots));
  breaks.update(AdBreak::Source::cue, {{80, 90, TimedEvent(TimedEvent::EventType::start, 10.0)}});
  return breaks;
}

struct Tick {
  double position;
  std::vector<double> due;  // the starts of the breaks due, in order
};

void expectRoad(const char* name, PlacedBreaks breaks, const std::vector<Tick>& ticks) {
  SCOPED_TRACE(name);
  EXPECT_TRUE(breaks.tick(0, 1).empty());
  for (const Tick& tick : ticks) {
    SCOPED_TRACE(tick.position);
    std::vector<double> starts;
    for (const PlacedBreaks::Placed& one : breaks.tick(tick.position, 1))
      starts.push_back(one.start);
    EXPECT_EQ(starts, tick.due);
  }
}

TEST(PlacedBreaks, ASeekPlaysWhatThePolicySays) {
  using enum StreamConfig::SeekPolicy;
  expectRoad("across none", placed(last), {{10, {}}});
  expectRoad("across one, last", placed(last), {{30, {20}}});
  expectRoad("across one, all", placed(all), {{30, {20}}});
  expectRoad("across one, none", placed(none), {{30, {}}});
  expectRoad("across three, last", placed(last), {{70, {60}}});
  expectRoad("across three, all", placed(all), {{70, {20, 40, 60}}});
  expectRoad("across three, none", placed(none), {{70, {}}});
  expectRoad("into a range, last: that one alone", placed(last), {{85, {80}}});
  expectRoad("into a range, all: those crossed first", placed(all), {{85, {20, 40, 60, 80}}});
  expectRoad("into a range, none: that one", placed(none), {{85, {80}}});
  expectRoad("back across them: nothing", placed(last), {{70, {60}}, {10, {}}});
  expectRoad("back into a range played: nothing", placed(last), {{85, {80}}, {95, {}}, {82, {}}});
  expectRoad("back into a range, replays allowed", placed(last, true),
             {{85, {80}}, {95, {}}, {82, {80}}});
  expectRoad("normal playback plays nothing itself", placed(last),
             {{0.9, {}}, {1.8, {}}, {2.7, {}}});
  expectRoad("forward again across one played: the one before it", placed(last),
             {{70, {60}}, {10, {}}, {65, {40}}});
}

TEST(PlacedBreaks, APlayedBreakIsPassedByUnlessReplaysAreAllowed) {
  for (bool replay : {false, true}) {
    SCOPED_TRACE(replay);
    PlacedBreaks breaks = placed(SeekPolicy::last, replay);
    EXPECT_TRUE(breaks.mayPlay(20));
    breaks.startedAt(19.6);  // a behaviour's break, read at the rounded second
    EXPECT_EQ(breaks.mayPlay(20.4), replay);
    EXPECT_EQ(breaks.mayPlay(19.5), replay);
    EXPECT_TRUE(breaks.mayPlay(40));
    EXPECT_TRUE(breaks.mayPlay(30));  // no break there
    // Placed again (a configuration read anew): the mark stays.
    breaks.update(AdBreak::Source::slot,
                  {{20, 20, TimedEvent(TimedEvent::EventType::start, 10.0)}});
    EXPECT_EQ(breaks.mayPlay(20), replay);
    EXPECT_TRUE(breaks.mayPlay(85));  // the other source's stays too
  }
}

TEST(PlacedBreaks, ARangeMarkedTwiceIsOneBreak) {
  // A stream may mark the same range twice (a cue and its continuation).
  PlacedBreaks breaks;
  breaks.setRules(SeekPolicy::last, false);
  const TimedEvent event(TimedEvent::EventType::start, 30.0);
  breaks.update(AdBreak::Source::cue, {{60, 90, event}, {80, 90, event}, {60, 90, event}});
  EXPECT_TRUE(breaks.tick(60, 1).empty());
  breaks.startedAt(60.01);
  // Played, the viewer seeks on inside it: neither copy plays again.
  EXPECT_TRUE(breaks.tick(61, 1).empty());
  EXPECT_TRUE(breaks.tick(75, 1).empty());
  EXPECT_FALSE(breaks.mayPlay(60));
}

}  // namespace
}  // namespace telvora
