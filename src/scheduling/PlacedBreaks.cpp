#include "scheduling/PlacedBreaks.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace telvora {
namespace {

// Playback may overshoot a tick's reach by this much before it counts as a
// seek. A position counts as a break's own from half a second before its
// start to a second after (the behaviours read positions rounded to the
// second), or to the end of its range.
constexpr double kReachSlack = 0.25;
constexpr double kBeforeBreak = 0.5;
constexpr double kAfterBreak = 1.0;
// Places closer than this are one place.
constexpr double kSamePlace = 1e-3;

}  // namespace

void PlacedBreaks::update(AdBreak::Source source, std::vector<Placed> breaks) {
  for (Placed& one : breaks) {
    one.source = source;
    const auto before = std::find_if(breaks_.begin(), breaks_.end(), [&](const Placed& known) {
      return known.source == source && std::fabs(known.start - one.start) < kSamePlace;
    });
    if (before != breaks_.end()) one.played = before->played;
  }
  std::erase_if(breaks_, [source](const Placed& known) { return known.source == source; });
  for (Placed& one : breaks) {
    if (std::isfinite(one.start) && std::isfinite(one.end)) breaks_.push_back(std::move(one));
  }
}

void PlacedBreaks::clear() {
  breaks_.clear();
  previous_.reset();
}

std::vector<PlacedBreaks::Placed> PlacedBreaks::tick(double position, double reach) {
  if (!std::isfinite(position)) return {};
  const std::optional<double> from = std::exchange(previous_, position);
  if (!from || breaks_.empty()) return {};
  const bool playedOn = position >= *from && position - *from <= reach + kReachSlack;
  if (playedOn) return {};  // the behaviours send what normal playback reaches

  std::vector<CrossableBreak> crossable;
  crossable.reserve(breaks_.size());
  for (const Placed& one : breaks_)
    crossable.push_back(CrossableBreak{one.start, one.end, false, replay_ || !one.played});
  const std::optional<SeekOutcome> outcome = seekOutcome(*from, position, crossable, policy_);
  if (!outcome) return {};
  std::vector<Placed> due;
  for (std::size_t index : outcome->play) {
    breaks_[index].played = true;
    due.push_back(breaks_[index]);
  }
  return due;
}

void PlacedBreaks::movedTo(double position) {
  if (std::isfinite(position)) previous_ = position;
}

std::optional<std::size_t> PlacedBreaks::indexAt(double position) const {
  for (std::size_t i = 0; i < breaks_.size(); ++i) {
    const Placed& one = breaks_[i];
    if (one.start - kBeforeBreak <= position &&
        position <= std::max(one.end, one.start + kAfterBreak))
      return i;
  }
  return std::nullopt;
}

bool PlacedBreaks::mayPlay(double position) const {
  const std::optional<std::size_t> index = indexAt(position);
  return !index || !breaks_[*index].played || replay_;
}

void PlacedBreaks::startedAt(double position) {
  const std::optional<std::size_t> index = indexAt(position);
  if (!index) return;
  // A stream may mark one range more than once: the behaviour plays it once.
  const AdBreak::Source source = breaks_[*index].source;
  const double start = breaks_[*index].start;
  for (Placed& one : breaks_) {
    if (one.source == source && std::fabs(one.start - start) < kSamePlace) one.played = true;
  }
}

}  // namespace telvora
