#pragma once

#include "scheduling/AdBreak.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace telvora {

// Added to a break's time left once per ad it counts by length, so rounding
// never makes an ad that just fits end the break early.
inline constexpr double kPerAdAllowance = 0.01;

// Where a pod stands, for planning what it still plays.
struct PodStanding {
  AdBreak::Fill fill = AdBreak::Fill::byLength;
  double secondsLeft = 0;    // of the break's target
  std::int64_t adsLeft = 0;  // it may still play
  // A break filled by clock ends once less than this is left and the pool
  // is empty (the stream configuration's remaining threshold).
  double threshold = 0;
  // Seconds until its deadline, when it has one: no ad starts that would
  // end past it.
  std::optional<double> untilDeadline;
  // A pool that runs dry may still be refilled (the break has an ad tag and
  // its fetches have not given up).
  bool moreCanCome = false;
};

// The ads a pod will still play from a pool of ads of these lengths, by the
// pod's own rule, ad by ad: the longest that fits the time left (else the
// shortest, which a break filled by length then does not play), as long as
// time and ads are left. Not complete when the pool would run dry while the
// break could still take and fetch more: what comes then is not known.
struct PodPlan {
  std::int64_t ads = 0;
  double seconds = 0;
  bool complete = true;
};

PodPlan planPod(std::vector<double> pool, const PodStanding& standing);

}  // namespace telvora
