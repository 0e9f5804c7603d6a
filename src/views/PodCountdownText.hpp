#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace telvora {

// What the pod countdown shows, as its reader tells it.
struct PodCountdownFigures {
  std::int64_t position = 0;  // the ad under way, from 1; 0: none
  std::optional<std::int64_t> total;
  std::optional<double> secondsLeft;  // of the whole break
};

// What the pod countdown reads: "Ad 2 of 3 · 0:25". The time is the break's,
// rounded up to whole seconds the way a countdown reads (it shows 0:00 only
// at the very end), as m:ss, or h:mm:ss from an hour on; below zero it is
// 0:00. A figure that is not known is left out, never shown as a guess:
// without a total, "Ad 2 · 0:25"; without a time (none, or not a finite
// number), "Ad 2 of 3". One ad of one shows only its time ("0:25"), and
// nothing at all without one. A total below the position is taken as the
// position; a position below 1 shows only the time. Pure.
std::string podCountdownText(std::int64_t position, std::optional<std::int64_t> total,
                             std::optional<double> secondsLeft);

}  // namespace telvora
