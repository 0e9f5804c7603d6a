#include "scheduling/PodPlan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace telvora {
namespace {

using Fill = AdBreak::Fill;

// What the plan says of a pool, in the pod's own terms; each row one rule
// the pod follows when it picks its next ad.
TEST(PodPlan, FollowsThePodsRuleAdByAd) {
  const auto standing = [](Fill fill, double seconds, std::int64_t ads) {
    PodStanding s;
    s.fill = fill;
    s.secondsLeft = seconds;
    s.adsLeft = ads;
    s.threshold = 3;
    return s;
  };
  const struct {
    const char* name;
    std::vector<double> pool;
    PodStanding standing;
    std::int64_t ads;
    double seconds;
    bool complete;
  } cases[] = {
      {"the longest that fits, then the next",
       {8, 12, 10},
       standing(Fill::byLength, 25, 5),
       2,
       22,
       true},
      {"only an ad shorter than the time left", {10}, standing(Fill::byLength, 10, 5), 0, 0, true},
      {"the ad limit", {5, 5, 5}, standing(Fill::byLength, 60, 2), 2, 10, true},
      {"no ad allowed", {5}, standing(Fill::byLength, 60, -1), 0, 0, true},
      {"rounding never ends it early", {10, 10}, standing(Fill::byLength, 20.01, 5), 2, 20, true},
      {"by clock the shortest plays even when too long",
       {20, 30},
       standing(Fill::byClock, 10, 5),
       1,
       20,
       true},
      {"by clock it stops under 3 s left", {2, 2}, standing(Fill::byClock, 4, 5), 1, 2, true},
      {"an empty pool and nothing more to come", {}, standing(Fill::byLength, 30, 3), 0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PodPlan plan = planPod(c.pool, c.standing);
    EXPECT_EQ(plan.ads, c.ads);
    EXPECT_DOUBLE_EQ(plan.seconds, c.seconds);
    EXPECT_EQ(plan.complete, c.complete);
  }
}

TEST(PodPlan, IsIncompleteOnlyWhenThePoolRunsDryWithRoomForMore) {
  PodStanding standing;
  standing.secondsLeft = 40;
  standing.adsLeft = 3;
  standing.moreCanCome = true;
  EXPECT_FALSE(planPod({10}, standing).complete);         // 30 s and two ads left: more may come
  EXPECT_TRUE(planPod({10, 10, 10}, standing).complete);  // the ad limit is reached
  standing.secondsLeft = 12;
  EXPECT_TRUE(planPod({10}, standing).complete);  // under 3 s left after it

  // No ad starts that would end past the deadline.
  standing.secondsLeft = 40;
  standing.untilDeadline = 25;
  const PodPlan plan = planPod({12, 10, 8}, standing);
  EXPECT_EQ(plan.ads, 2);
  EXPECT_DOUBLE_EQ(plan.seconds, 22);
  EXPECT_TRUE(plan.complete);
}

}  // namespace
}  // namespace telvora
