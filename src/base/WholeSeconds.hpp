#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace telvora {

enum class Rounding {
  nearest,     // halves away from zero
  up,          // toward +infinity
  down,        // toward -infinity
  towardZero,  // the fraction dropped
};

// `seconds` as a whole number of seconds; absent when it is not a finite
// number or does not fit a 64-bit integer, so a broken time never reaches an
// integer conversion. The behaviours that compare positions by the second use
// it.
inline std::optional<std::int64_t> wholeSeconds(double seconds,
                                                Rounding rounding = Rounding::nearest) {
  double whole = 0;
  switch (rounding) {
    case Rounding::nearest:
      whole = std::round(seconds);
      break;
    case Rounding::up:
      whole = std::ceil(seconds);
      break;
    case Rounding::down:
      whole = std::floor(seconds);
      break;
    case Rounding::towardZero:
      whole = std::trunc(seconds);
      break;
  }
  // 2^63 is exact as a double; every double below it converts without loss.
  if (!(whole >= -0x1p63 && whole < 0x1p63)) return std::nullopt;
  return static_cast<std::int64_t>(whole);
}

// The same for what is shown or written: beyond the 64-bit range gives the
// nearest limit, and NaN gives 0.
inline std::int64_t clampedWholeSeconds(double seconds, Rounding rounding = Rounding::nearest) {
  if (const std::optional<std::int64_t> whole = wholeSeconds(seconds, rounding)) return *whole;
  if (std::isnan(seconds)) return 0;
  return seconds > 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
}

}  // namespace telvora
