#include "scheduling/InterstitialSchedule.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace telvora {
namespace {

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
  std::optional<std::string> due;  // the first ID of the group due
  std::optional<double> landAt = std::nullopt;
};

// Plays `steps` as ticks one after the other (a due group counts as
// played), from a first tick at 0.
void expectRoad(const char* name, const std::vector<Step>& steps) {
  SCOPED_TRACE(name);
  InterstitialSchedule schedule;
  schedule.update(onDemand(), 0, false);
  EXPECT_FALSE(schedule.tick(0, 1, false));
  for (const Step& step : steps) {
    SCOPED_TRACE(step.position);
    const auto due = schedule.tick(step.position, 1, false);
    ASSERT_EQ(due.has_value(), step.due.has_value());
    if (!due) continue;
    EXPECT_EQ(due->group.front().id, *step.due);
    EXPECT_EQ(due->landAt, step.landAt);
    schedule.played(*due);
    schedule.movedTo(step.landAt.value_or(step.position));
  }
}

TEST(InterstitialSchedule, PlaysWhereThePlayheadCrossesAndAsSeeksAcrossThemSay) {
  expectRoad("played across each start", {{19.5, {}},
                                          {20.3, "A"},
                                          {21, {}},
                                          {39.8, {}},
                                          {40.4, "B"},
                                          {41, {}},
                                          {69.8, {}},
                                          {70.2, "C"},
                                          {89.8, {}},
                                          {90.5, "D"}});
  expectRoad("a seek into a range that replaces content plays it from its start",
             {{10, {}}, {45, "B"}});
  expectRoad("a seek across a break that may be jumped plays nothing", {{10, {}}, {60, {}}});
  expectRoad("a seek across one that may not plays it, then lands on the target",
             {{60, {}}, {80, "C", 80}});
  expectRoad("the last that may not be jumped, of several crossed", {{10, {}}, {100, "C", 100}});
  expectRoad("a seek back into a range plays it again", {{60, {}}, {45, "B"}});
  expectRoad("ONCE never again, even across it after a seek back", {{60, {}},
                                                                    {80, "C", 80},
                                                                    {89.5, {}},
                                                                    {90.2, "D"},
                                                                    {91, {}},
                                                                    {85, {}},
                                                                    {85.9, {}},
                                                                    {86.8, {}},
                                                                    {87.7, {}},
                                                                    {88.6, {}},
                                                                    {89.5, {}},
                                                                    {90.4, {}}});
  expectRoad("without ONCE, again when crossed again",
             {{19.5, {}}, {20.2, "A"}, {21, {}}, {10, {}}, {19.6, {}}, {20.4, "A"}});
}

TEST(InterstitialSchedule, ContentThatReplaysAfterAGroupDoesNotReplayTheGroup) {
  InterstitialSchedule schedule;
  schedule.update({at("back", 30, 20)}, 0, false);  // resumes 10 s before its start
  schedule.tick(29.5, 1, false);
  const auto due = schedule.tick(30.2, 1, false);
  ASSERT_TRUE(due);
  schedule.played(*due);
  schedule.movedTo(20);
  for (double position = 20.5; position < 35; position += 0.5)
    EXPECT_FALSE(schedule.tick(position, 1, false)) << position;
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
    EXPECT_FALSE(schedule.postrollDue(30, 60, 1));
    const auto after = schedule.postrollDue(59.6, 60, 1);
    ASSERT_TRUE(after && after->postroll);
    schedule.played(*after);
    EXPECT_FALSE(schedule.postrollDue(60, 60, 1));
  }
  {
    // Content already under way when the list comes: too late for it.
    InterstitialSchedule schedule;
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
    schedule.update({live, post}, 1000, true);
    EXPECT_FALSE(schedule.postrollDue(1060, 1060, 1));
    const auto due = schedule.tick(1023, 1, true);
    ASSERT_TRUE(due);
    EXPECT_EQ(due->group.front().id, "live");
    EXPECT_DOUBLE_EQ(due->startOffset, 3);
  }
}

}  // namespace
}  // namespace telvora
