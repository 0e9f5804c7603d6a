#pragma once

#include "scheduling/AdBreak.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace telvora {

// Added to a break's time left once per ad it counts by length, so rounding
// never makes an ad that just fits end the break early.
inline constexpr double kPerAdAllowance = 0.01;

// Where a pod stands: what its next ad is measured against.
struct PodStanding {
  AdBreak::Fill fill = AdBreak::Fill::byLength;
  double secondsLeft = 0;    // of the break's target
  std::int64_t adsLeft = 0;  // it may still play
  // A break filled by clock ends once less than this is left and the pool
  // is empty (the stream configuration's remaining threshold).
  double threshold = 0;
  // For planning only (the pod itself learns these as it goes): seconds
  // until its deadline, when it has one, past which no ad may end; and
  // whether a pool that runs dry may still be refilled (the break has an ad
  // tag and its fetches have not given up).
  std::optional<double> untilDeadline;
  bool moreCanCome = false;
};

// The pod's rule for what follows an ad, from where it stands and the length
// of the ad it would play next (the longest in hand that fits the time
// left, else the shortest; none when it holds none): play it, end the
// break, or wait for more ads. The ad count holds in every mode; a break
// filled by length plays only an ad strictly shorter than its time left,
// one filled by clock any ad while 3 s or more are left.
enum class PodStep { play, end, waitForAds };
PodStep nextPodStep(const PodStanding& standing, std::optional<double> next);

// The ads a pod will still play from a pool of ads of these lengths, by the
// pod's own rule (nextPodStep()) ad by ad, and no ad that would end past
// the deadline. Not complete when the pool would run dry while the break
// could still take and fetch more: what comes then is not known.
struct PodPlan {
  std::int64_t ads = 0;
  double seconds = 0;
  bool complete = true;
};

PodPlan planPod(std::vector<double> pool, const PodStanding& standing);

}  // namespace telvora
