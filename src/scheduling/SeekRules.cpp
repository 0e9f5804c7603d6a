#include "scheduling/SeekRules.hpp"

namespace telvora {

std::optional<SeekOutcome> seekOutcome(double from, double to,
                                       std::span<const CrossableBreak> breaks) {
  std::optional<std::size_t> landedIn;
  std::optional<std::size_t> lastRestricted;
  for (std::size_t i = 0; i < breaks.size(); ++i) {
    const CrossableBreak& one = breaks[i];
    if (!one.playable) continue;
    if (one.resume > one.start && to >= one.start && to < one.resume) landedIn = i;
    const bool crossed = from < one.start && one.start <= to;
    if (crossed && one.jumpRestricted &&
        (!lastRestricted || breaks[*lastRestricted].start < one.start))
      lastRestricted = i;
  }
  if (landedIn) return SeekOutcome{*landedIn, std::nullopt};
  if (lastRestricted) return SeekOutcome{*lastRestricted, to};
  return std::nullopt;
}

}  // namespace telvora
