/*
 * Rounds to whole milliseconds, then splits the count into fields. Hours do not wrap. For example,
 * 3725.4567 s gives 3725457 ms and "01:02:05.457".
 */
#include "base/ClockText.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace telvora {

std::string clockText(double seconds) {
  const auto millis = static_cast<long long>(std::llround(std::max(0.0, seconds) * 1000.0));
  char text[40];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld", millis / 3600000,
                millis / 60000 % 60, millis / 1000 % 60, millis % 1000);
  return text;
}

}  // namespace telvora
