/*
 * Lists where the breaks of a VMAP document play. around() returns the indices of breaks before or
 * after the content, in document order. places() turns time and percent offsets, plus their
 * repeats, into sorted content positions. passedOver() returns one text per break that has an
 * error or cannot be placed.
 */
#include "scheduling/VmapSchedule.hpp"

#include <algorithm>
#include <cmath>

namespace telvora {
namespace {

// A break counts as placed only when it is schedulable and has an offset whose kind is not
// position.
bool placed(const vmap::Break& one) {
  return one.schedulable() && one.offset && one.offset->kind != vmap::Offset::Kind::position;
}

// The id, or the offset text when the id is empty, quoted and cut to 64 characters.
std::string named(const vmap::Break& one) {
  return "VMAP break " + (one.id.empty() ? "\"" + one.offsetText.substr(0, 64) + "\""
                                         : "\"" + one.id.substr(0, 64) + "\"");
}

}  // namespace

std::vector<std::size_t> VmapSchedule::around(vmap::Offset::Kind kind) const {
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < breaks_.size(); ++i)
    if (placed(breaks_[i]) && breaks_[i].offset->kind == kind) found.push_back(i);
  return found;
}

std::vector<VmapSchedule::Place> VmapSchedule::places(std::optional<double> contentDuration) const {
  std::vector<Place> found;
  for (std::size_t i = 0; i < breaks_.size(); ++i) {
    const vmap::Break& one = breaks_[i];
    if (!placed(one)) continue;
    const vmap::Offset::Kind kind = one.offset->kind;
    if (kind != vmap::Offset::Kind::time && kind != vmap::Offset::Kind::percent) continue;
    const std::optional<double> position = vmap::positionOf(*one.offset, contentDuration);
    if (!position || !std::isfinite(*position) || *position < 0) continue;
    if (contentDuration && *position >= *contentDuration) continue;
    found.push_back(Place{*position, i});
    // Repeats run to the content's end, so they wait for its length.
    if (!one.repeatAfter || !contentDuration || !(*one.repeatAfter >= kShortestRepeat)) continue;
    for (std::size_t n = 1; n <= kMostRepeats; ++n) {
      const double at = *position + static_cast<double>(n) * *one.repeatAfter;
      if (at >= *contentDuration) break;
      found.push_back(Place{at, i});
    }
  }
  // A stable sort keeps breaks at one position in document order, so truncating to kMostPlaces
  // keeps the earliest places.
  std::stable_sort(found.begin(), found.end(),
                   [](const Place& a, const Place& b) { return a.position < b.position; });
  if (found.size() > kMostPlaces) found.resize(kMostPlaces);
  return found;
}

std::vector<std::string> VmapSchedule::passedOver() const {
  std::vector<std::string> reasons;
  for (const vmap::Break& one : breaks_) {
    // A break with an error is reported once, for its error, even if it is also unplaced.
    if (one.error) {
      reasons.push_back(named(one) + " not scheduled: " + *one.error);
    } else if (!placed(one)) {
      reasons.push_back(named(one) +
                        " not scheduled: the content marks no break opportunities to count");
    }
  }
  return reasons;
}

}  // namespace telvora
