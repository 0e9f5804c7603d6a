/*
 * Parses ISO 8601 date-times into Unix seconds as a double. Fixed-width fields are read by digits,
 * with expect consuming each separator. The fields are then range-checked, an optional fraction
 * and zone are read, and the civil date is turned into days and combined with the time of day. The
 * caller sees nullopt for any deviation, including trailing text.
 */
#include "base/IsoDate.hpp"

#include <cstdint>

namespace telvora {
namespace {

// Reads exactly `count` digits at `at`, moving past them.
std::optional<int> digits(std::string_view text, std::size_t& at, int count) {
  // Too few characters, or any non-digit, fails without moving `at`.
  if (at + static_cast<std::size_t>(count) > text.size()) return std::nullopt;
  int value = 0;
  for (int i = 0; i < count; ++i) {
    const char c = text[at + static_cast<std::size_t>(i)];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  at += static_cast<std::size_t>(count);
  return value;
}

bool expect(std::string_view text, std::size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  // Years are counted from March, so January and February belong to the previous year and the leap
  // day falls at the end.
  year -= month <= 2;
  // Floor division into 400-year eras, which stays correct for negative years.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  // Gives the day offset from March 1. January, with 1 + 9 = 10, yields (1530 + 2) / 5 = 306.
  const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // Worked example for 1970-01-01: year 1969, era 4, yearOfEra 369, dayOfYear 306, dayOfEra
  // 135080, then 584388 + 135080 − 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

}  // namespace

std::optional<double> readIsoDate(std::string_view text) {
  std::size_t at = 0;
  const auto year = digits(text, at, 4);
  if (!year || !expect(text, at, '-')) return std::nullopt;
  const auto month = digits(text, at, 2);
  if (!month || !expect(text, at, '-')) return std::nullopt;
  const auto day = digits(text, at, 2);
  // The date and time may be joined by 'T', 't' or a space.
  if (!day || at >= text.size() || (text[at] != 'T' && text[at] != 't' && text[at] != ' '))
    return std::nullopt;
  ++at;
  const auto hour = digits(text, at, 2);
  if (!hour || !expect(text, at, ':')) return std::nullopt;
  const auto minute = digits(text, at, 2);
  if (!minute || !expect(text, at, ':')) return std::nullopt;
  const auto second = digits(text, at, 2);
  if (!second) return std::nullopt;
  // A second of 60 is allowed for a leap second.
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 ||
      *second > 60)
    return std::nullopt;
  double fraction = 0;
  // Either a dot or a comma starts the fraction, and at least one digit must follow it.
  if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
    ++at;
    double scale = 0.1;
    const std::size_t first = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      fraction += (text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == first) return std::nullopt;
  }
  int offset = 0;  // seconds east of UTC
  if (at < text.size()) {
    if (text[at] == 'Z' || text[at] == 'z') {
      ++at;
    } else if (text[at] == '+' || text[at] == '-') {
      const int sign = text[at] == '-' ? -1 : 1;
      ++at;
      const auto hours = digits(text, at, 2);
      if (!hours) return std::nullopt;
      // The colon is optional, so both "+01:00" and "+0100" are read, but the minutes are always
      // required.
      expect(text, at, ':');
      const auto minutes = digits(text, at, 2);
      if (!minutes || *hours > 23 || *minutes > 59) return std::nullopt;
      // The offset is subtracted below, so 20:00:00+01:00 becomes 19:00:00 UTC.
      offset = sign * (*hours * 3600 + *minutes * 60);
    } else {
      return std::nullopt;
    }
  }
  // Any unread character left over, such as a second zone, rejects the whole text.
  if (at != text.size()) return std::nullopt;
  const std::int64_t days =
      daysFromCivil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
  // For "1970-01-02T00:00:01.5Z": 1 day gives 86400 + 1 = 86401, and the fraction adds 0.5 for
  // 86401.5.
  return static_cast<double>(days * 86400 + *hour * 3600 + *minute * 60 + *second - offset) +
         fraction;
}

}  // namespace telvora
