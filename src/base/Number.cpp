#include "base/Number.hpp"

#include "base/Trim.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace telvora {

namespace {

// Plain decimals ("10", "6.006", "-2.5") with at most 15 digits in all, the
// form nearly every number in a playlist takes: the digits make an integer
// that a double holds exactly, and one division by an exact power of ten
// rounds once, so the result is the correctly rounded value from_chars
// gives, at a fraction of its cost. Anything else is left to from_chars.
std::optional<double> readPlainDecimal(std::string_view text) {
  static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  std::size_t at = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) ++at;
  std::uint64_t digits = 0;
  int count = 0;
  int fraction = -1;  // digits after the point, once there is one
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c >= '0' && c <= '9') {
      if (++count > 15) return std::nullopt;
      digits = digits * 10 + static_cast<unsigned>(c - '0');
      if (fraction >= 0) ++fraction;
    } else if (c == '.' && fraction < 0) {
      fraction = 0;
    } else {
      return std::nullopt;
    }
  }
  if (count == 0 || fraction == 0) return std::nullopt;  // "", "-", "5." go the long way
  const double value = static_cast<double>(digits) / kPowers[fraction > 0 ? fraction : 0];
  return negative ? -value : value;
}

}  // namespace

std::optional<double> readNumber(std::string_view text) {
  text = trimSpace(text);
  if (std::optional<double> plain = readPlainDecimal(text)) return plain;
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

}  // namespace telvora
