/*
 * Checks which interstitial groups InterstitialSchedule reports due as the playhead plays or seeks
 * over an on-demand list. The seek policies last, all and none are each covered, with and without
 * replays. Other tests cover pre- and post-content groups and joining a live one part way.
 * expectRoad replays a path of ticks: every due group is marked played, and the schedule is then
 * told where content resumed.
 */
#include "scheduling/InterstitialSchedule.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace telvora {
namespace {

// Resume defaults to the start, so the interstitial is inserted and content resumes where it
// stood. A later resume, as B's 50, replaces the content in between.
hls::Interstitial at(std::string id, double start, std::optional<double> resume = std::nullopt) {
  hls::Interstitial one;
  one.id = std::move(id);
  one.start = start;
  one.resume = resume.value_or(start);
  return one;
}

// On demand: A at 20 (inserted, resumes where it stands), B at 40 replacing
// 10 s of content, C at 70 that may not be jumped over, D at 90 played once.
std::vector<hls::Interstitial> onDemand() {
  hls::Interstitial c = at("C", 70);
  c.restrictJump = true;
  hls::Interstitial d = at("D", 90);
  d.once = true;
  return {at("A", 20), at("B", 40, 50), c, d};
}

struct Step {
  double position;
  std::vector<std::string> due;  // the first ID of each group due, in order
  // Where each due group should land, or nullopt where content goes on from the tick's own
  // position.
  std::optional<double> landAt = std::nullopt;
};

struct Rules {
  SeekPolicy policy = SeekPolicy::last;
  bool replay = false;
};

// Plays `steps` as ticks one after the other (a due group counts as
// played), from a first tick at 0.
void expectRoad(const char* name, Rules rules, const std::vector<Step>& steps) {
  SCOPED_TRACE(name);
  InterstitialSchedule schedule;
  schedule.setRules(rules.policy, rules.replay);
  schedule.update(onDemand(), 0, false);
  // This first tick gives the schedule a position to measure the path from.
  EXPECT_TRUE(schedule.tick(0, 1, false).empty());
  for (const Step& step : steps) {
    SCOPED_TRACE(step.position);
    const auto due = schedule.tick(step.position, 1, false);
    std::vector<std::string> ids;
    for (const auto& one : due) {
      ids.push_back(one.group.front().id);
      EXPECT_EQ(one.landAt, step.landAt);
      schedule.played(one);
    }
    EXPECT_EQ(ids, step.due);
    // Content moves only after a group plays: to its landing point, or else to the position
    // ticked.
    if (!due.empty()) schedule.movedTo(step.landAt.value_or(step.position));
  }
}

TEST(InterstitialSchedule, PlaysWhereThePlayheadCrossesAndAsSeeksAcrossThemSay) {
  const Rules last{SeekPolicy::last};
  const Rules all{SeekPolicy::all};
  const Rules none{SeekPolicy::none};
  const Rules replay{SeekPolicy::none, true};
  // Ticks at most 0.8 s apart with a polling delay of 1 count as playback crossing each start.
  // Steps such as 10 to 45 count as seeks.
  expectRoad("played across each start", none,
             {{19.5, {}},
              {20.3, {"A"}},
              {21, {}},
              {39.8, {}},
              {40.4, {"B"}},
              {41, {}},
              {69.8, {}},
              {70.2, {"C"}},
              {89.8, {}},
              {90.5, {"D"}}});
  // 45 lies inside B's 40-to-50 range, so B is due with no landing point.
  expectRoad("a seek into a range that replaces content plays it from its start", none,
             {{10, {}}, {45, {"B"}}});
  expectRoad("under \"last\", a seek into a range plays only that one", last,
             {{10, {}}, {45, {"B"}}});
  expectRoad("under \"all\", those crossed before it first", all, {{10, {}}, {45, {"A", "B"}}});
  expectRoad("a seek across one that may be jumped plays nothing under \"none\"", none,
             {{10, {}}, {30, {}}});
  expectRoad("and that one under \"last\", landing on the target", last,
             {{10, {}}, {30, {"A"}, 30}});
  expectRoad("a seek across one that may not plays it under any policy", none,
             {{60, {}}, {80, {"C"}, 80}});
  // 10 to 100 crosses A through D. Under none, only C, marked restrictJump, must play, and content
  // then lands at 100.
  expectRoad("of several crossed: the last that may not be jumped under \"none\"", none,
             {{10, {}}, {100, {"C"}, 100}});
  expectRoad("the last of them under \"last\"", last, {{10, {}}, {100, {"D"}, 100}});
  expectRoad("all of them in order under \"all\"", all,
             {{10, {}}, {100, {"A", "B", "C", "D"}, 100}});
  expectRoad("a seek back into a range plays it again where replays are allowed", replay,
             {{60, {}}, {45, {"B"}}});
  expectRoad("and not where they are not", none, {{45, {"B"}}, {55, {}}, {45, {}}});
  // D is marked once, so neither the seek back to 85 nor the ticks across 90 again bring it.
  expectRoad("ONCE never again, even where replays are allowed", replay,
             {{60, {}},
              {80, {"C"}, 80},
              {89.5, {}},
              {90.2, {"D"}},
              {91, {}},
              {85, {}},
              {85.9, {}},
              {86.8, {}},
              {87.7, {}},
              {88.6, {}},
              {89.5, {}},
              {90.4, {}}});
  // Seeking back to 10 and playing across 20 again makes A due a second time.
  expectRoad("without ONCE, again when crossed again where replays are allowed", replay,
             {{19.5, {}}, {20.2, {"A"}}, {21, {}}, {10, {}}, {19.6, {}}, {20.4, {"A"}}});
  expectRoad("and never again where they are not", last,
             {{19.5, {}}, {20.2, {"A"}}, {21, {}}, {10, {}}, {19.6, {}}, {20.4, {}}, {30, {}}});
}

TEST(InterstitialSchedule, ContentThatReplaysAfterAGroupDoesNotReplayTheGroup) {
  InterstitialSchedule schedule;
  // Resume 20 is before start 30, so after the group, content plays 20 to 30 again and crosses the
  // start.
  schedule.update({at("back", 30, 20)}, 0, false);  // resumes 10 s before its start
  schedule.setRules(SeekPolicy::last, true);
  schedule.tick(29.5, 1, false);
  const auto due = schedule.tick(30.2, 1, false);
  ASSERT_EQ(due.size(), 1u);
  schedule.played(due.front());
  schedule.movedTo(20);
  // Every tick across 30 stays empty, even though replays are on.
  for (double position = 20.5; position < 35; position += 0.5)
    EXPECT_TRUE(schedule.tick(position, 1, false).empty()) << position;
}

TEST(InterstitialSchedule, PlaysPreAndPostContentOnesAroundTheContentAndJoinsLiveInsideOne) {
  hls::Interstitial pre = at("pre", 0);
  pre.pre = true;
  hls::Interstitial post = at("post", 60);
  post.post = true;
  {
    InterstitialSchedule schedule;
    schedule.update({pre, post}, 0, false);
    const auto due = schedule.prerollDue();
    ASSERT_TRUE(due && due->preroll);
    schedule.played(*due);
    EXPECT_FALSE(schedule.prerollDue());
    // At 59.6, within the last argument's 1 s of the 60-s end, the post-content one is due; at 30
    // it is not.
    EXPECT_FALSE(schedule.postrollDue(30, 60, 1));
    const auto after = schedule.postrollDue(59.6, 60, 1);
    ASSERT_TRUE(after && after->postroll);
    schedule.played(*after);
    EXPECT_FALSE(schedule.postrollDue(60, 60, 1));
  }
  {
    // Content already under way when the list comes: too late for it.
    InterstitialSchedule schedule;
    // Four ticks 0.9 s apart from 100 show content playing before any list arrives.
    schedule.tick(100, 1, false);
    schedule.tick(100.9, 1, false);
    schedule.tick(101.8, 1, false);
    schedule.tick(102.7, 1, false);
    schedule.update({pre}, 0, false);
    EXPECT_FALSE(schedule.prerollDue());
  }
  {
    // Live: no post-content ones; a join 3 s into a 10-s one plays it from
    // 3 s on, its start moved onto the stream's timeline.
    hls::Interstitial live = at("live", 20);
    live.duration = 10;
    InterstitialSchedule schedule;
    // The start of 20 is placed at 1020 on the stream's timeline, so the tick at 1023 joins with
    // an offset of 3.
    schedule.update({live, post}, 1000, true);
    // Live, the post-content one is not due, even at the stream's end.
    EXPECT_FALSE(schedule.postrollDue(1060, 1060, 1));
    const auto due = schedule.tick(1023, 1, true);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due.front().group.front().id, "live");
    EXPECT_DOUBLE_EQ(due.front().startOffset, 3);
  }
}

}  // namespace
}  // namespace telvora
