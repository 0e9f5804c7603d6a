#include "scheduling/PodPlan.hpp"

#include <algorithm>
#include <functional>

namespace telvora {

PodPlan planPod(std::vector<double> pool, const PodStanding& standing) {
  const bool byClock = standing.fill == AdBreak::Fill::byClock;
  std::stable_sort(pool.begin(), pool.end(), std::greater<>());
  PodPlan plan;
  double left = standing.secondsLeft;
  std::int64_t adsLeft = standing.adsLeft;
  while (true) {
    if (pool.empty()) {
      const bool over =
          (byClock && left < standing.threshold) || left < kShortestBreakSeconds || adsLeft <= 0;
      plan.complete = over || !standing.moreCanCome;
      return plan;
    }
    if (adsLeft <= 0) return plan;
    auto best = std::find_if(pool.begin(), pool.end(), [left](double d) { return d <= left; });
    if (best == pool.end()) best = pool.end() - 1;
    const double seconds = *best;
    if (byClock ? left < kShortestBreakSeconds : !(seconds < left)) return plan;
    if (standing.untilDeadline && plan.seconds + seconds > *standing.untilDeadline) return plan;
    ++plan.ads;
    plan.seconds += seconds;
    --adsLeft;
    left = byClock ? left - seconds : left - seconds + kPerAdAllowance;
    pool.erase(best);
  }
}

}  // namespace telvora
