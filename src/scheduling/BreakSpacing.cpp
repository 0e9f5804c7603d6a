/*
 * Records break starts, break ends and ad starts on the viewer's played-time clock, and checks
 * them against the gap rule and the hourly caps before a break starts. Each time is a reading of
 * PlayedTime's timer, so all of them compare in seconds of content played.
 */
#include "scheduling/BreakSpacing.hpp"

#include "base/DoubleText.hpp"

#include <algorithm>

namespace telvora {
namespace {

void remember(std::deque<double>& times, double now) {
  // At most kMostRemembered times are kept, and the oldest is dropped first.
  if (times.size() == BreakSpacing::kMostRemembered) times.pop_front();
  times.push_back(now);
}

}  // namespace

void BreakSpacing::breakStarted() {
  inBreak_ = true;
  remember(breakStarts_, now());
}

void BreakSpacing::breakEnded() {
  // An end without a start, or a second end, leaves the last end time as it was.
  if (!inBreak_) return;
  inBreak_ = false;
  lastBreakEnd_ = now();
}

void BreakSpacing::adStarted() {
  remember(adStarts_, now());
}

std::size_t BreakSpacing::inLastHour(const std::deque<double>& times) const {
  // Only times strictly after now minus an hour count: with now 5000, a start at 1400 or earlier
  // no longer counts.
  const double since = now() - kHour;
  return static_cast<std::size_t>(
      std::count_if(times.begin(), times.end(), [since](double t) { return t > since; }));
}

std::optional<std::string> BreakSpacing::refusal() const {
  // With no gap rule, or no break ended yet, the gap never refuses. For example, minGap 60 with 45
  // s played since the last end refuses.
  if (rules_.minGap && lastBreakEnd_) {
    const double gap = now() - *lastBreakEnd_;
    if (gap < *rules_.minGap) {
      return doubleText(gap) + " s of content since the last break, minBreakGap " +
             doubleText(*rules_.minGap);
    }
  }
  if (rules_.maxBreaksPerHour) {
    const std::size_t breaks = inLastHour(breakStarts_);
    // Reaching the cap already refuses: with maxBreaksPerHour 4 and four starts in the hour, a
    // fifth is refused.
    if (static_cast<std::int64_t>(breaks) >= *rules_.maxBreaksPerHour)
      return std::to_string(breaks) + " breaks in the last hour, maxBreaksPerHour " +
             std::to_string(*rules_.maxBreaksPerHour);
  }
  if (const std::optional<std::int64_t> ads = adsAllowed(); ads && *ads <= 0)
    return std::to_string(inLastHour(adStarts_)) + " ads in the last hour, maxAdsPerHour " +
           std::to_string(*rules_.maxAdsPerHour);
  return std::nullopt;
}

std::optional<std::int64_t> BreakSpacing::adsAllowed() const {
  if (!rules_.maxAdsPerHour) return std::nullopt;
  const auto played = static_cast<std::int64_t>(inLastHour(adStarts_));
  // Clamped at 0: 7 ads played under a cap of 5 gives 0, not -2.
  return std::max<std::int64_t>(0, *rules_.maxAdsPerHour - played);
}

}  // namespace telvora
