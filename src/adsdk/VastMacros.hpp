#pragma once

#include <telvora/Privacy.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace telvora {

// Where a URL is used: the macros each may carry differ.
enum class MacroContext {
  adRequest,  // ad tag and wrapper (VASTAdTagURI) URLs
  tracking,   // impression, progress, click and VMAP break tracking URLs
  error,      // <Error> URLs and VMAP error tracking
};

// The values a URL's macros are filled with. Everything optional is unknown
// when absent (written "-1"); a caller fills what it knows.
struct MacroValues {
  MacroContext context = MacroContext::tracking;
  std::string cacheBuster;  // [CACHEBUSTING]: 8 digits, one per request (randomCacheBuster())
  std::optional<double> unixTime;  // [TIMESTAMP]: seconds since 1970 (ms precision) of the event
  std::optional<int> errorCode;    // [ERRORCODE] (error context only)
  std::optional<double> contentPlayhead;    // [CONTENTPLAYHEAD] and [MEDIAPLAYHEAD]
  std::optional<double> adPlayhead;         // [ADPLAYHEAD]: 0 is a value, not unknown
  std::optional<std::string> assetUri;      // [ASSETURI]: the media file actually played
  std::optional<int> breakPosition;         // [BREAKPOSITION]: 1 pre, 2 mid, 3 post, 4 standalone
  std::optional<int> podSequence;           // [PODSEQUENCE]
  std::optional<int> adCount;               // [ADCOUNT]
  std::optional<std::string> adServingId;   // [ADSERVINGID]
  std::vector<std::string> universalAdIds;  // [UNIVERSALADID]: "registry:value" each
  std::vector<std::string> playerState;     // [PLAYERSTATE]: "muted", "fullscreen", ...
  std::optional<std::pair<int, int>> playerSize;  // [PLAYERSIZE]: width, height
  std::optional<std::string> clientUserAgent;     // [CLIENTUA]
  std::optional<std::string>
      transactionId;  // [TRANSACTIONID]: one per ad request chain (randomUUID())
  std::optional<double> breakMaxDuration;  // [BREAKMAXDURATION]: seconds
  std::optional<int> breakMaxAds;          // [BREAKMAXADS]
  PrivacySettings privacy;
};

// `url` with every macro this system knows filled for `values.context`, in
// both the [NAME] and the %%NAME%% form.
//
// One left-to-right pass: a value is appended and never scanned again (a
// value holding "[TIMESTAMP]" stays so), linear in the template's length.
// A name is upper-case letters, digits and "_"; an unknown name, and a known
// one outside its contexts, stays as written. Garbage stays as written too
// ("[", "[]", "%%%%"); of "[[CACHEBUSTING]]" the inner macro is filled.
//
// Each value is percent-encoded once (RFC 3986: all but A-Z a-z 0-9 - . _ ~,
// as %XX upper-case); a list is its items, each encoded, joined by plain
// commas. "-1" is an unknown value, "-2" one withheld by policy.
//
//   macro                      contexts        written
//   CACHEBUSTING               all             the 8 digits given; "-1" when empty
//   TIMESTAMP                  all             ISO 8601 UTC, ms: 2026-12-13T22:51:03.123Z;
//                                              "-1" when negative, not finite or past 9999
//   ERRORCODE, ERROR_CODE      error           the number (ERROR_CODE: an older
//                                              spelling some VMAP servers use)
//   CONTENTPLAYHEAD,           all             HH:MM:SS.mmm (hours grow past 99); "-1"
//   MEDIAPLAYHEAD                              when negative or not finite
//   ADPLAYHEAD                 tracking, error as CONTENTPLAYHEAD, of the ad
//   ASSETURI                   tracking, error the URI
//   BREAKPOSITION              all             the number
//   PODSEQUENCE, ADCOUNT       tracking, error the number
//   ADSERVINGID                tracking, error the id
//   UNIVERSALADID              tracking, error list; empty is "-1"
//   PLAYERSTATE                all             list; empty is "-1" (the record cannot
//                                              tell "none" from "not said")
//   PLAYERSIZE                 all             list "w,h"
//   CLIENTUA, TRANSACTIONID    all             the text
//   BREAKMAXDURATION           ad request      whole seconds, rounded down; "-1" when
//                                              negative or not finite
//   BREAKMAXADS                ad request      the number
//   IFA                        all             the id; "-2" under limitAdTracking
//   IFATYPE                    all             the type; "-2" under limitAdTracking (the
//                                              type of a withheld id says nothing)
//   LIMITADTRACKING            all             "1" or "0"
//   REGULATIONS                all             list of "gdpr" (gdprApplies) and "us"
//                                              (usPrivacy applies); "-1" when neither
//                                              is known, empty when known and none
//   GDPRCONSENT, GPPSTRING,    all             the text
//   US_PRIVACY
//   GPPSECTIONID               all             list; empty is "-1", or empty when a
//                                              GPP string is given
//   APPBUNDLE, CONTENTID,      all             the text
//   CONTENTURI
//
// Pure: same template and values, same URL.
std::string fillMacros(std::string_view url, const MacroValues& values);

// A random number of exactly 8 digits, leading zeros kept ("00012345").
std::string randomCacheBuster();

}  // namespace telvora
