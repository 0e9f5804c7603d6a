/*
 * Sorts each playable break into landed in or crossed by the seek, then picks by policy which
 * breaks play and where the content goes afterwards.
 */
#include "scheduling/SeekRules.hpp"

#include <algorithm>

namespace telvora {

std::optional<SeekOutcome> seekOutcome(double from, double to,
                                       std::span<const CrossableBreak> breaks, SeekPolicy policy) {
  std::optional<std::size_t> landedIn;
  std::vector<std::size_t> crossed;
  for (std::size_t i = 0; i < breaks.size(); ++i) {
    const CrossableBreak& one = breaks[i];
    if (!one.playable) continue;
    if (one.resume > one.start && to >= one.start && to < one.resume) {
      // Of several ranges holding the target, the one that starts latest wins.
      if (!landedIn || breaks[*landedIn].start < one.start) landedIn = i;
      continue;
    }
    // Example: with point breaks at 10, 30 and 70, a seek from 10 to 70 crosses those at 30 and
    // 70, but not the one at 10.
    if (from < one.start && one.start <= to) crossed.push_back(i);
  }
  if (landedIn) {
    // Crossed before it: only those it does not hold.
    std::erase_if(crossed,
                  [&](std::size_t i) { return breaks[i].start >= breaks[*landedIn].start; });
  }
  std::stable_sort(crossed.begin(), crossed.end(),
                   [&](std::size_t a, std::size_t b) { return breaks[a].start < breaks[b].start; });

  std::vector<std::size_t> play;
  switch (policy) {
    case SeekPolicy::all:
      play = crossed;
      break;
    case SeekPolicy::last:
    case SeekPolicy::none: {
      // The break the viewer lands in stands for "the last one crossed".
      if (landedIn) break;
      const auto counts = [&](std::size_t i) {
        // Under none, only a jump-restricted break counts, and the latest such crossed break is
        // played.
        return policy == SeekPolicy::last || breaks[i].jumpRestricted;
      };
      const auto last = std::find_if(crossed.rbegin(), crossed.rend(), counts);
      if (last != crossed.rend()) play.push_back(*last);
      break;
    }
  }
  if (landedIn) {
    play.push_back(*landedIn);
    return SeekOutcome{std::move(play), std::nullopt};
  }
  // A forward seek that crosses nothing playable, or a backward seek outside any range, plays
  // nothing.
  if (play.empty()) return std::nullopt;
  return SeekOutcome{std::move(play), to};
}

}  // namespace telvora
