/*
 * Fills VAST macros in URL templates from a MacroValues record. The table `kMacros` pairs each
 * name with a bitmask of the contexts it applies in and a writer function. `fillMacros` scans the
 * template once, looks up each bracketed or %%-wrapped name with `knownMacro`, and appends the
 * writer's output. Everything else is copied byte for byte. The writers share helpers that turn
 * absent or out-of-range values into "-1", and `randomCacheBuster` supplies the per-request
 * digits.
 */
#include "adsdk/VastMacros.hpp"

#include "base/ClockText.hpp"
#include "base/Url.hpp"

#include <cmath>
#include <cstdio>
#include <random>

namespace telvora {
namespace {

// Each context gets one bit from its enum value: adRequest 1, tracking 2, error 4. That makes kAll
// 7 and kOfAnAd 6.
constexpr unsigned kAdRequest = 1u << static_cast<unsigned>(MacroContext::adRequest);
constexpr unsigned kTracking = 1u << static_cast<unsigned>(MacroContext::tracking);
constexpr unsigned kError = 1u << static_cast<unsigned>(MacroContext::error);
constexpr unsigned kAll = kAdRequest | kTracking | kError;
constexpr unsigned kOfAnAd = kTracking | kError;

// Beyond these a value is taken as garbage ("-1"), which also keeps the
// conversions below in range.
constexpr double kLatestTime = 253402300800.0;  // 10000-01-01T00:00:00Z
constexpr double kLongestPlayhead = 1e12;       // seconds: some 31,700 years

const std::string kUnknown = "-1";
const std::string kWithheld = "-2";

std::string text(const std::optional<std::string>& value) {
  return value ? percentEncode(*value) : kUnknown;
}

std::string number(std::optional<int> value) {
  return value ? std::to_string(*value) : kUnknown;
}

// Each item encoded on its own, joined by plain commas.
template <typename Item, typename Write>
std::string list(const std::vector<Item>& items, Write write) {
  std::string joined;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) joined += ',';
    joined += write(items[i]);
  }
  return joined;
}

std::string textList(const std::vector<std::string>& items) {
  // An empty list has no written form of its own, so it is written as "-1".
  if (items.empty()) return kUnknown;
  return list(items, [](const std::string& item) { return percentEncode(item); });
}

std::string playhead(std::optional<double> seconds) {
  // `!isfinite` catches NaN and infinities. The upper bound keeps the value in a range `clockText`
  // is given.
  if (!seconds || !std::isfinite(*seconds) || *seconds < 0 || *seconds >= kLongestPlayhead)
    return kUnknown;
  return percentEncode(clockText(*seconds));
}

// ISO 8601 in UTC with milliseconds: 2026-12-13T22:51:03.123Z.
std::string timestamp(std::optional<double> unixTime) {
  if (!unixTime || !std::isfinite(*unixTime) || *unixTime < 0 || *unixTime >= kLatestTime)
    return kUnknown;
  // The value is rounded to whole milliseconds before splitting. The second check catches a value
  // just below kLatestTime that rounds up to it.
  const long long millis = std::llround(*unixTime * 1000.0);
  if (static_cast<double>(millis) >= kLatestTime * 1000.0) return kUnknown;
  // `millis` is never negative here, so `%` and `/` act as floor operations.
  const long long msOfDay = millis % 86400000;
  // The civil date of a day count, days >= 0: years of 400 (eras) hold
  // 146097 days, counted from 0000-03-01 so that leap days come last.
  const long long z = millis / 86400000 + 719468;
  const long long era = z / 146097;
  const long long dayOfEra = z - era * 146097;
  const long long yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const long long shiftedMonth = (5 * dayOfYear + 2) / 153;  // March is 0
  const long long day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
  const long long month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
  // January and February end the shifted year, so they belong to the following civil year.
  const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  char written[64];
  // The year is at most 9999, so the text always fits in 64 bytes.
  std::snprintf(written, sizeof written, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ", year,
                month, day, msOfDay / 3600000, msOfDay / 60000 % 60, msOfDay / 1000 % 60,
                msOfDay % 1000);
  return percentEncode(written);
}

std::string wholeSeconds(std::optional<double> seconds) {
  if (!seconds || !std::isfinite(*seconds) || *seconds < 0 || *seconds >= kLongestPlayhead)
    return kUnknown;
  // The value is rounded down, so 29.9 is written as "29".
  return std::to_string(static_cast<long long>(std::floor(*seconds)));
}

// The US Privacy string says the law applies unless it is "1---" (each of
// notice, opt-out and LSPA "not applicable").
bool usPrivacyApplies(const std::string& usPrivacy) {
  // An empty string means the law does not apply. One to three characters mean it applies.
  if (usPrivacy.size() < 4) return !usPrivacy.empty();
  // Characters 1 to 3 are compared, so "1YNN" applies and "1---" does not.
  return usPrivacy.substr(1, 3) != "---";
}

std::string regulations(const PrivacySettings& privacy) {
  // When both are unknown the result is "-1". When they are known but neither applies, the result
  // is an empty string, for example gdprApplies false and usPrivacy "1---".
  if (!privacy.gdprApplies && !privacy.usPrivacy) return kUnknown;
  std::vector<std::string> applying;
  if (privacy.gdprApplies.value_or(false)) applying.emplace_back("gdpr");
  if (privacy.usPrivacy && usPrivacyApplies(*privacy.usPrivacy)) applying.emplace_back("us");
  return list(applying, [](const std::string& item) { return percentEncode(item); });
}

std::string gppSections(const PrivacySettings& privacy) {
  // With no section ids, the result is empty when a GPP string exists and "-1" otherwise.
  if (privacy.gppSectionIds.empty()) return privacy.gppString ? "" : kUnknown;
  return list(privacy.gppSectionIds, [](int id) { return std::to_string(id); });
}

struct Macro {
  std::string_view name;
  unsigned contexts;
  std::string (*write)(const MacroValues&);
};

// The macros this system knows: where each applies and how it is written.
// Kept in step with the table in VastMacros.hpp.
const Macro kMacros[] = {
    {"CACHEBUSTING", kAll,
     [](const MacroValues& v) {
       // An empty cache buster is written as "-1".
       return v.cacheBuster.empty() ? kUnknown : percentEncode(v.cacheBuster);
     }},
    {"TIMESTAMP", kAll, [](const MacroValues& v) { return timestamp(v.unixTime); }},
    {"ERRORCODE", kError, [](const MacroValues& v) { return number(v.errorCode); }},
    {"ERROR_CODE", kError, [](const MacroValues& v) { return number(v.errorCode); }},
    {"CONTENTPLAYHEAD", kAll, [](const MacroValues& v) { return playhead(v.contentPlayhead); }},
    {"MEDIAPLAYHEAD", kAll, [](const MacroValues& v) { return playhead(v.contentPlayhead); }},
    {"ADPLAYHEAD", kOfAnAd, [](const MacroValues& v) { return playhead(v.adPlayhead); }},
    {"ASSETURI", kOfAnAd, [](const MacroValues& v) { return text(v.assetUri); }},
    {"BREAKPOSITION", kAll, [](const MacroValues& v) { return number(v.breakPosition); }},
    {"PODSEQUENCE", kOfAnAd, [](const MacroValues& v) { return number(v.podSequence); }},
    {"ADCOUNT", kOfAnAd, [](const MacroValues& v) { return number(v.adCount); }},
    {"ADSERVINGID", kOfAnAd, [](const MacroValues& v) { return text(v.adServingId); }},
    {"UNIVERSALADID", kOfAnAd, [](const MacroValues& v) { return textList(v.universalAdIds); }},
    {"PLAYERSTATE", kAll, [](const MacroValues& v) { return textList(v.playerState); }},
    {"PLAYERSIZE", kAll,
     [](const MacroValues& v) {
       if (!v.playerSize) return kUnknown;
       return std::to_string(v.playerSize->first) + "," + std::to_string(v.playerSize->second);
     }},
    {"CLIENTUA", kAll, [](const MacroValues& v) { return text(v.clientUserAgent); }},
    {"TRANSACTIONID", kAll, [](const MacroValues& v) { return text(v.transactionId); }},
    {"BREAKMAXDURATION", kAdRequest,
     [](const MacroValues& v) { return wholeSeconds(v.breakMaxDuration); }},
    {"BREAKMAXADS", kAdRequest, [](const MacroValues& v) { return number(v.breakMaxAds); }},
    {"IFA", kAll,
     [](const MacroValues& v) {
       // limitAdTracking withholds the id even when one is set.
       return v.privacy.limitAdTracking ? kWithheld : text(v.privacy.advertisingId);
     }},
    {"IFATYPE", kAll,
     [](const MacroValues& v) {
       return v.privacy.limitAdTracking ? kWithheld : text(v.privacy.advertisingIdType);
     }},
    {"LIMITADTRACKING", kAll,
     [](const MacroValues& v) { return std::string(v.privacy.limitAdTracking ? "1" : "0"); }},
    {"REGULATIONS", kAll, [](const MacroValues& v) { return regulations(v.privacy); }},
    {"GDPRCONSENT", kAll, [](const MacroValues& v) { return text(v.privacy.gdprConsent); }},
    {"GPPSTRING", kAll, [](const MacroValues& v) { return text(v.privacy.gppString); }},
    {"GPPSECTIONID", kAll, [](const MacroValues& v) { return gppSections(v.privacy); }},
    {"US_PRIVACY", kAll, [](const MacroValues& v) { return text(v.privacy.usPrivacy); }},
    {"APPBUNDLE", kAll, [](const MacroValues& v) { return text(v.privacy.appBundle); }},
    {"CONTENTID", kAll, [](const MacroValues& v) { return text(v.privacy.contentId); }},
    {"CONTENTURI", kAll, [](const MacroValues& v) { return text(v.privacy.contentUri); }},
};

bool isNameChar(char c) {
  // Lower-case letters are not name characters, so "[cachebusting]" stays as written.
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

const Macro* knownMacro(std::string_view name, MacroContext context) {
  // The first entry with a matching name decides the outcome. A known name outside its contexts
  // gives null, so it is copied literally.
  const unsigned bit = 1u << static_cast<unsigned>(context);
  for (const Macro& macro : kMacros)
    if (macro.name == name) return (macro.contexts & bit) ? &macro : nullptr;
  return nullptr;
}

// The end of the name run starting at `from`.
std::size_t nameEnd(std::string_view url, std::size_t from) {
  while (from < url.size() && isNameChar(url[from]))
    ++from;
  return from;
}

}  // namespace

std::string fillMacros(std::string_view url, const MacroValues& values) {
  std::string filled;
  filled.reserve(url.size());
  std::size_t at = 0;
  while (at < url.size()) {
    // A name run is scanned only from the one opener right before it, so the
    // pass stays linear however the openers and closers are strewn.
    std::size_t nameStart = 0;
    std::size_t closer = 0;  // the length of the closing mark
    // Only '[' or "%%" opens a name. A single '%' is copied like any other character.
    if (url[at] == '[') {
      nameStart = at + 1;
      closer = 1;
    } else if (url[at] == '%' && at + 1 < url.size() && url[at + 1] == '%') {
      nameStart = at + 2;
      closer = 2;
    }
    if (closer > 0) {
      const std::size_t end = nameEnd(url, nameStart);
      // `substr` clamps at the end of the string, so a name that runs to the end of the URL is
      // never closed.
      const bool closed = closer == 1 ? url.substr(end, 1) == "]" : url.substr(end, 2) == "%%";
      // `end > nameStart` requires a non-empty name, so "[]" and "%%%%" are copied as written.
      if (end > nameStart && closed) {
        if (const Macro* macro =
                knownMacro(url.substr(nameStart, end - nameStart), values.context)) {
          filled += macro->write(values);
          // The scan skips past the closer, so the written value is never scanned again.
          at = end + closer;
          continue;
        }
      }
    }
    // Exactly one character is copied before the scan resumes. For "[[CACHEBUSTING]]", the outer
    // '[' opens an empty name and is copied, then the inner '[' matches and is filled, and the
    // final ']' is copied.
    filled += url[at++];
  }
  return filled;
}

std::string randomCacheBuster() {
  // Each thread seeds its own engine once from `random_device`. Later calls on that thread
  // continue the same sequence.
  thread_local std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> eightDigits(0, 99999999);
  char digits[16];
  // `%08d` pads with zeros, so 12345 becomes "00012345".
  std::snprintf(digits, sizeof digits, "%08d", eightDigits(random));
  return digits;
}

}  // namespace telvora
