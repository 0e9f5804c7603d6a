/*
 * Decides a pod's next step and plans the ads it will still play from a pool. planPod keeps
 * picking the longest ad that fits the time left (else the shortest) and asks nextPodStep about
 * it. On play it takes that ad off a copy of the standing, until the step ends the break, waits
 * for ads, or the ad would end past the deadline.
 */
#include "scheduling/PodPlan.hpp"

#include <algorithm>
#include <functional>

namespace telvora {

PodStep nextPodStep(const PodStanding& standing, std::optional<double> next) {
  const bool byClock = standing.fill == AdBreak::Fill::byClock;
  const double left = standing.secondsLeft;
  // A negative ad limit (a configuration of -1) allows no ad, like 0.
  const bool noAdsLeft = standing.adsLeft <= 0;
  if (!next) {
    // With no ad in hand, a break filled by clock ends below its threshold, and any break ends
    // once less than the shortest break length is left.
    const bool over = (byClock && left < standing.threshold) || left < kShortestBreakSeconds;
    return over || noAdsLeft ? PodStep::end : PodStep::waitForAds;
  }
  if (noAdsLeft) return PodStep::end;
  if (byClock) return left < kShortestBreakSeconds ? PodStep::end : PodStep::play;
  return *next >= left ? PodStep::end : PodStep::play;
}

PodPlan planPod(std::vector<double> pool, const PodStanding& standing) {
  std::stable_sort(pool.begin(), pool.end(), std::greater<>());
  PodPlan plan;
  PodStanding now = standing;
  while (true) {
    auto best = std::find_if(pool.begin(), pool.end(),
                             [left = now.secondsLeft](double d) { return d <= left; });
    // The pool is sorted longest first, so with nothing that fits, its last element is the
    // shortest ad.
    if (best == pool.end() && !pool.empty()) best = pool.end() - 1;
    const std::optional<double> next = pool.empty() ? std::nullopt : std::optional(*best);
    switch (nextPodStep(now, next)) {
      case PodStep::end:
        return plan;
      case PodStep::waitForAds:
        plan.complete = !now.moreCanCome;
        return plan;
      case PodStep::play:
        break;
    }
    if (now.untilDeadline && plan.seconds + *next > *now.untilDeadline) return plan;
    ++plan.ads;
    plan.seconds += *next;
    --now.adsLeft;
    now.secondsLeft -= *next;
    if (now.fill == AdBreak::Fill::byLength) now.secondsLeft += kPerAdAllowance;
    pool.erase(best);
  }
}

}  // namespace telvora
