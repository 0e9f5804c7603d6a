#pragma once

#include <cstddef>
#include <optional>
#include <span>

namespace telvora {

// A break that stands at a place of the content and that a seek may cross
// or land in: where it starts, where the content resumes after it (equal to
// the start for a break that replaces none of the content), and whether it
// may be jumped over.
struct CrossableBreak {
  double start = 0;
  double resume = 0;
  bool jumpRestricted = false;  // a seek across it plays it first
  bool playable = true;         // false once it must not play again
};

// What a seek from one place to another plays: the break at `index`, then
// the content goes to `landAt` (the viewer's target), or to the break's own
// resume point when that is absent.
struct SeekOutcome {
  std::size_t index = 0;
  std::optional<double> landAt;
};

// The rules for a viewer's seek across the breaks of the content, in one
// place: a seek that lands inside a break's range [start, resume) plays that
// break from its start, and the content resumes after it; a forward seek
// across breaks that may not be jumped over plays the last of them, then
// lands on the viewer's target (the target the viewer chose wins over the
// break's resume point). Any other seek plays nothing. `breaks` in any order.
std::optional<SeekOutcome> seekOutcome(double from, double to,
                                       std::span<const CrossableBreak> breaks);

}  // namespace telvora
