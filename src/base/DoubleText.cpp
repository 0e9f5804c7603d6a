/*
 * Writes a double as text, in fixed notation inside the plain range and in shortest general form
 * outside it, then appends ".0" when no point or exponent appears.
 */
#include "base/DoubleText.hpp"

#include <charconv>
#include <cmath>

namespace telvora {

std::string doubleText(double value) {
  char buffer[64];
  const double magnitude = std::fabs(value);
  // Zero is included explicitly, since it falls below the 1e-6 lower bound yet should print as
  // "0.0".
  const bool plain = magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e16);
  const auto result =
      plain ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
            : std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  // "15" becomes "15.0", while "1e+20" already has an 'e' and is left as it is. inf and nan are
  // skipped through isfinite.
  if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

}  // namespace telvora
