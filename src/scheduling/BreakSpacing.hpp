#pragma once

#include "scheduling/PlaybackProgress.hpp"
#include "scheduling/PlayedTime.hpp"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace telvora {

// The section's spacing and caps of breaks, counted on the viewer's time:
// seconds of content actually played (PlayedTime), so paused content, a
// break that holds it, and a seek count nothing.
//
// - "minBreakGap": seconds of content between the end of one break and the
//   start of the next;
// - "maxBreaksPerHour", "maxAdsPerHour": breaks and ads started in the last
//   hour of it.
//
// Every break shown counts (pre-rolls and interstitials too); the scheduler
// asks before it starts one of its own mid-rolls. A session hands it from
// one stream's scheduler to the next. Main queue only.
class BreakSpacing {
 public:
  struct Rules {
    std::optional<double> minGap;  // seconds
    std::optional<std::int64_t> maxBreaksPerHour;
    std::optional<std::int64_t> maxAdsPerHour;
  };
  // The breaks and ads this far back count against the caps, at most.
  static constexpr double kHour = 3600;
  static constexpr std::size_t kMostRemembered = 10000;

  void setRules(Rules rules) { rules_ = rules; }
  const Rules& rules() const { return rules_; }

  // A playback tick: the viewer's time moves on by what the content played.
  void count(const PlaybackProgress& tick) { played_.count(tick); }
  double now() const { return played_.timer(); }

  // A new stream in the same session: what the viewer saw still counts;
  // positions count anew.
  void newStream() { played_.restart(played_.timer()); }

  void breakStarted();
  void breakEnded();
  void adStarted();

  // Why a break may not start now, for the debug record; nothing when it may.
  std::optional<std::string> refusal() const;
  // Ads a break starting now may play under the hourly cap; absent: any.
  std::optional<std::int64_t> adsAllowed() const;

 private:
  std::size_t inLastHour(const std::deque<double>& times) const;

  Rules rules_;
  PlayedTime played_;
  std::optional<double> lastBreakEnd_;
  bool inBreak_ = false;
  std::deque<double> breakStarts_;
  std::deque<double> adStarts_;
};

}  // namespace telvora
