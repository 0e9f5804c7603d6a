#pragma once

#include <telvora/StreamConfig.hpp>

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace telvora {

using SeekPolicy = StreamConfig::SeekPolicy;

// A break that stands at a place of the content and that a seek may cross
// or land in: where it starts, where the content resumes after it (equal to
// the start for a break that replaces none of the content), and whether it
// may be jumped over.
struct CrossableBreak {
  double start = 0;
  double resume = 0;
  bool jumpRestricted = false;  // a seek across it plays it, whatever the policy
  bool playable = true;         // false once it must not play again
};

// What a seek from one place to another plays: the breaks at `play`, in
// that order, then the content goes to `landAt` (the viewer's target), or,
// when that is absent, to the resume point of the last break played (the
// one the seek landed in).
struct SeekOutcome {
  std::vector<std::size_t> play;
  std::optional<double> landAt;
};

// The rules for a viewer's seek across the breaks of on-demand content, in
// one place. Of the playable breaks a forward seek crosses (from < start <=
// to), the policy plays the last, all of them in order, or none; those that
// may not be jumped over count under any policy (under "last" and "none"
// the last of them plays when the policy picks nothing later). Then the
// content lands on the viewer's target. A seek, forward or back, that lands
// inside a break's range [start, resume) plays that break from its start,
// after those crossed before it (under "all"), and the content resumes after
// it. Any other seek plays nothing. `breaks` in any order.
std::optional<SeekOutcome> seekOutcome(double from, double to,
                                       std::span<const CrossableBreak> breaks,
                                       SeekPolicy policy = SeekPolicy::last);

}  // namespace telvora
