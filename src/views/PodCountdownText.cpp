/*
 * Turns the pod countdown's figures into its single line of text: clock() formats the seconds
 * left, and podCountdownText() joins the ad's position, the total and that time with the
 * separator.
 */
#include "views/PodCountdownText.hpp"

#include "base/WholeSeconds.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace telvora {
namespace {

constexpr const char* kSeparator = " \u00B7 ";

std::string clock(double secondsLeft) {
  const std::int64_t whole =
      std::max<std::int64_t>(0, clampedWholeSeconds(secondsLeft, Rounding::up));
  // Example: 3725.2 seconds round up to 3726, giving hours 1, minutes 2 and seconds 6, so
  // "1:02:06"; 59.1 rounds up to 60 and reads "1:00".
  const std::int64_t hours = whole / 3600;
  const std::int64_t minutes = whole / 60 % 60;
  const std::int64_t seconds = whole % 60;
  char text[48];
  if (hours > 0) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(hours),
                  static_cast<long long>(minutes), static_cast<long long>(seconds));
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(minutes),
                  static_cast<long long>(seconds));
  }
  return text;
}

}  // namespace

std::string podCountdownText(std::int64_t position, std::optional<std::int64_t> total,
                             std::optional<double> secondsLeft) {
  // A NaN or infinite time counts as no time, so the text leaves it out.
  if (secondsLeft && !std::isfinite(*secondsLeft)) secondsLeft.reset();
  const std::string time = secondsLeft ? clock(*secondsLeft) : std::string();
  // Example: 2 of 1 reads as 2 of 2; a missing total stays missing.
  if (total) total = std::max(*total, position);
  const bool onlyAd = position == 1 && total == 1;
  if (position < 1 || onlyAd) return time;
  std::string text = "Ad " + std::to_string(position);
  if (total) text += " of " + std::to_string(*total);
  if (!time.empty()) text += kSeparator + time;
  return text;
}

}  // namespace telvora
