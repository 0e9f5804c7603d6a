/*
 * Table-driven checks for fillMacros, which replaces [NAME] and %%NAME%% macros in a URL template
 * with percent-encoded values from a MacroValues record. Which macros get filled depends on the
 * record's MacroContext; macros outside that context, and unknown names, stay as written. known()
 * sets every field, unknown() sets only the context, and with() edits a copy, so each case builds
 * its own record. Expected URLs are assembled by cat() from fragments holding what known() writes
 * for each group of macros. The last tests cover hostile templates, randomCacheBuster and
 * randomUUID.
 */
#include "adsdk/VastMacros.hpp"
#include "base/Uuid.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>
#include <string>

namespace telvora {
namespace {

// Every value known, each chosen to show how it is written.
MacroValues known(MacroContext context) {
  MacroValues v;
  v.context = context;
  // The leading zeros must survive into the URL (kCb expects 00012345), so the buster is held as
  // text.
  v.cacheBuster = "00012345";
  v.unixTime = 1797202263.123;  // 2026-12-13T22:51:03.123Z
  v.errorCode = 405;
  v.contentPlayhead = 321.123;
  v.adPlayhead = 0;
  // The asset URI holds a macro on purpose: it must come out encoded as %5BTIMESTAMP%5D and never
  // be filled.
  v.assetUri = "https://cdn.example/ad.mp4?at=[TIMESTAMP]";
  v.breakPosition = 2;
  v.podSequence = 1;
  v.adCount = 3;
  // The slash and the space are encoded, giving a%2Fb%20c.
  v.adServingId = "a/b c";
  // Each ID is encoded on its own, so a colon or comma inside an ID becomes %3A or %2C, while the
  // commas between IDs stay plain.
  v.universalAdIds = {"ad-id.org:CNPA0484000H", "clearcast.co.uk:AB/CD,1"};
  v.playerState = {"muted", "fullscreen"};
  // A size is written as width, comma, height: 640,360.
  v.playerSize = std::pair{640, 360};
  v.clientUserAgent = "Telvora/1.0 RefSdk/2.1";
  v.transactionId = "0b4a8c6e-3f1d-4c2a-9e7b-5d6f7a8b9c0d";
  // Written as 90: the fraction is dropped, not rounded.
  v.breakMaxDuration = 90.9;
  v.breakMaxAds = 4;
  v.privacy.advertisingId = "6D92078A-8246-4BA4-AE5B-76104861E7DC";
  v.privacy.advertisingIdType = "idfa";
  v.privacy.gdprApplies = true;
  // Letters, digits and the marks . - _ ~ pass unencoded, so the consent string is written exactly
  // as given.
  v.privacy.gdprConsent = "CPXxRfA.B-c_d~";
  // The plus sign is encoded as %2B.
  v.privacy.gppString = "DBABMA~CPXx+Rf";
  v.privacy.gppSectionIds = {2, 6};
  // With GDPR applying and this US string, the regulations list comes out as gdpr,us.
  v.privacy.usPrivacy = "1YNN";
  v.privacy.appBundle = "com.telvora.app";
  v.privacy.contentId = "ep 1/2";
  v.privacy.contentUri = "https://c.example/v?id=1";
  return v;
}

// Nothing known but the context.
MacroValues unknown(MacroContext context) {
  // Every other field keeps its default. The cases below expect each default to be written as -1
  // wherever the macro applies, except LIMITADTRACKING, which is written as 0.
  MacroValues v;
  v.context = context;
  return v;
}

// The record is taken by value, so the base built by known or unknown is never shared between
// cases.
template <typename Change>
MacroValues with(MacroValues v, Change change) {
  change(v);
  return v;
}

constexpr MacroContext kRequest = MacroContext::adRequest;
constexpr MacroContext kTracking = MacroContext::tracking;
constexpr MacroContext kError = MacroContext::error;

// Every macro of the table, in one template.
constexpr const char* kEveryMacro =
    "cb=[CACHEBUSTING]&ts=[TIMESTAMP]&e=[ERRORCODE]&e2=[ERROR_CODE]&cp=[CONTENTPLAYHEAD]"
    "&mp=[MEDIAPLAYHEAD]&ap=[ADPLAYHEAD]&au=[ASSETURI]&bp=[BREAKPOSITION]&ps=[PODSEQUENCE]"
    "&ac=[ADCOUNT]&sid=[ADSERVINGID]&uid=[UNIVERSALADID]&st=[PLAYERSTATE]&sz=[PLAYERSIZE]"
    "&ua=[CLIENTUA]&tid=[TRANSACTIONID]&bmd=[BREAKMAXDURATION]&bma=[BREAKMAXADS]&ifa=[IFA]"
    "&ifat=[IFATYPE]&lat=[LIMITADTRACKING]&reg=[REGULATIONS]&gdpr=[GDPRCONSENT]"
    "&gpp=[GPPSTRING]&gpps=[GPPSECTIONID]&usp=[US_PRIVACY]&app=[APPBUNDLE]&cid=[CONTENTID]"
    "&curi=[CONTENTURI]";

// The values of `known`, written, by macro.
constexpr const char* kCb = "cb=00012345";
// Time is written in UTC with milliseconds, and its colons are encoded as %3A.
constexpr const char* kTs = "&ts=2026-12-13T22%3A51%3A03.123Z";
// 321.123 seconds is 5 × 60 + 21.123, written 00:05:21.123. Both CONTENTPLAYHEAD and MEDIAPLAYHEAD
// read contentPlayhead.
constexpr const char* kPlayheads = "&cp=00%3A05%3A21.123&mp=00%3A05%3A21.123";
// These ad-specific values are filled in the tracking and error contexts. An ad request fills only
// BREAKPOSITION among them and leaves the rest as written.
constexpr const char* kOfTheAd =
    "&ap=00%3A00%3A00.000&au=https%3A%2F%2Fcdn.example%2Fad.mp4%3Fat%3D%5BTIMESTAMP%5D&bp=2"
    "&ps=1&ac=3&sid=a%2Fb%20c&uid=ad-id.org%3ACNPA0484000H,clearcast.co.uk%3AAB%2FCD%2C1";
constexpr const char* kPlayer =
    "&st=muted,fullscreen&sz=640,360&ua=Telvora%2F1.0%20RefSdk%2F2.1"
    "&tid=0b4a8c6e-3f1d-4c2a-9e7b-5d6f7a8b9c0d";
// lat is 0 because limitAdTracking is left false. The regulations list names both gdpr and us.
constexpr const char* kPrivacy =
    "&ifa=6D92078A-8246-4BA4-AE5B-76104861E7DC&ifat=idfa&lat=0&reg=gdpr,us"
    "&gdpr=CPXxRfA.B-c_d~&gpp=DBABMA~CPXx%2BRf&gpps=2,6&usp=1YNN&app=com.telvora.app"
    "&cid=ep%201%2F2&curi=https%3A%2F%2Fc.example%2Fv%3Fid%3D1";

std::string cat(std::initializer_list<std::string> parts) {
  std::string joined;
  for (const std::string& part : parts)
    joined += part;
  return joined;
}

// One row: a name for failure messages, the template, the values and the exact expected URL.
struct Case {
  std::string what;
  std::string url;
  MacroValues values;
  std::string expected;
};

// Timestamps are rounded to milliseconds before the range check. So 253402300799.9996 rounds up to
// 253402300800.000, past the last writable second, and gives -1, while 951868799.9994 rounds down
// to .999.
TEST(VastMacros, FillsTheTemplatesAsTheTableSays) {
  // ERRORCODE is filled only in the error context, and the break limits only in ad requests. In
  // nested templates the innermost complete pair matches: [[CACHEBUSTING]] keeps one bracket on
  // each side, and %%%CACHEBUSTING%%% keeps one percent sign on each side. Names are matched case
  // by case, so [cachebusting] stays as written.
  const Case cases[] = {
      // Each macro, in each context.
      {"tracking", kEveryMacro, known(kTracking),
       cat({kCb, kTs, "&e=[ERRORCODE]&e2=[ERROR_CODE]", kPlayheads, kOfTheAd, kPlayer,
            "&bmd=[BREAKMAXDURATION]&bma=[BREAKMAXADS]", kPrivacy})},
      {"error", kEveryMacro, known(kError),
       cat({kCb, kTs, "&e=405&e2=405", kPlayheads, kOfTheAd, kPlayer,
            "&bmd=[BREAKMAXDURATION]&bma=[BREAKMAXADS]", kPrivacy})},
      {"ad request", kEveryMacro, known(kRequest),
       cat({kCb, kTs, "&e=[ERRORCODE]&e2=[ERROR_CODE]", kPlayheads,
            "&ap=[ADPLAYHEAD]&au=[ASSETURI]&bp=2&ps=[PODSEQUENCE]&ac=[ADCOUNT]&sid=[ADSERVINGID]"
            "&uid=[UNIVERSALADID]",
            kPlayer, "&bmd=90&bma=4", kPrivacy})},

      // Unknown values: "-1" wherever the macro applies.
      {"unknown, tracking", kEveryMacro, unknown(kTracking),
       "cb=-1&ts=-1&e=[ERRORCODE]&e2=[ERROR_CODE]&cp=-1&mp=-1&ap=-1&au=-1&bp=-1&ps=-1&ac=-1"
       "&sid=-1&uid=-1&st=-1&sz=-1&ua=-1&tid=-1&bmd=[BREAKMAXDURATION]&bma=[BREAKMAXADS]"
       "&ifa=-1&ifat=-1&lat=0&reg=-1&gdpr=-1&gpp=-1&gpps=-1&usp=-1&app=-1&cid=-1&curi=-1"},
      {"unknown, error", "e=[ERRORCODE]&ap=[ADPLAYHEAD]", unknown(kError), "e=-1&ap=-1"},
      {"unknown, ad request", "bmd=[BREAKMAXDURATION]&bma=[BREAKMAXADS]&ap=[ADPLAYHEAD]",
       unknown(kRequest), "bmd=-1&bma=-1&ap=[ADPLAYHEAD]"},

      // Withheld by policy: "-2".
      {"limit ad tracking", "ifa=[IFA]&t=[IFATYPE]&lat=[LIMITADTRACKING]",
       with(known(kTracking), [](MacroValues& v) { v.privacy.limitAdTracking = true; }),
       "ifa=-2&t=-2&lat=1"},
      {"limit ad tracking, no id", "ifa=[IFA]&t=[IFATYPE]&lat=[LIMITADTRACKING]",
       with(unknown(kRequest), [](MacroValues& v) { v.privacy.limitAdTracking = true; }),
       "ifa=-2&t=-2&lat=1"},

      // The regulations list and the GPP sections.
      {"no regulation applies", "r=[REGULATIONS]",
       with(unknown(kRequest),
            [](MacroValues& v) {
              // Knowing that neither regulation applies gives an empty list, unlike the -1 written
              // when nothing is known. A US string of 1--- does not count as applying.
              v.privacy.gdprApplies = false;
              v.privacy.usPrivacy = "1---";
            }),
       "r="},
      {"gdpr alone", "r=[REGULATIONS]",
       with(unknown(kRequest), [](MacroValues& v) { v.privacy.gdprApplies = true; }), "r=gdpr"},
      {"us alone", "r=[REGULATIONS]",
       with(unknown(kRequest), [](MacroValues& v) { v.privacy.usPrivacy = "1YYN"; }), "r=us"},
      {"us not applying", "r=[REGULATIONS]&u=[US_PRIVACY]",
       with(unknown(kRequest), [](MacroValues& v) { v.privacy.usPrivacy = "1---"; }), "r=&u=1---"},
      {"gpp sections, none", "g=[GPPSTRING]&s=[GPPSECTIONID]",
       with(unknown(kRequest), [](MacroValues& v) { v.privacy.gppString = "DBAA"; }), "g=DBAA&s="},
      {"gpp sections, one", "s=[GPPSECTIONID]",
       with(unknown(kRequest), [](MacroValues& v) { v.privacy.gppSectionIds = {7}; }), "s=7"},

      // The %%NAME%% form, alone and mixed with the other.
      {"percent form", "cb=%%CACHEBUSTING%%&e=%%ERRORCODE%%&p=%%CONTENTPLAYHEAD%%", known(kError),
       "cb=00012345&e=405&p=00%3A05%3A21.123"},
      {"both forms", "%%CACHEBUSTING%%[CACHEBUSTING]%%CACHEBUSTING%%", known(kTracking),
       "000123450001234500012345"},
      {"percent form, wrong context", "e=%%ERRORCODE%%", known(kTracking), "e=%%ERRORCODE%%"},

      // Unknown names stay as written.
      {"unknown names", "x=[OTHER]&y=%%OTHER%%&z=[cachebusting]&w=[CACHE BUSTING]&v=[DEVICEIP]",
       known(kTracking), "x=[OTHER]&y=%%OTHER%%&z=[cachebusting]&w=[CACHE BUSTING]&v=[DEVICEIP]"},
      {"escapes stay", "a=%25%5BCACHEBUSTING%5D&b=%41", known(kTracking),
       "a=%25%5BCACHEBUSTING%5D&b=%41"},

      // Garbage.
      {"empty", "", known(kTracking), ""},
      {"unclosed bracket", "a=[CACHEBUSTING", known(kTracking), "a=[CACHEBUSTING"},
      {"lone bracket", "[", known(kTracking), "["},
      {"empty brackets", "[]", known(kTracking), "[]"},
      {"lone closer", "CACHEBUSTING]", known(kTracking), "CACHEBUSTING]"},
      {"unclosed percent", "a=%%CACHEBUSTING", known(kTracking), "a=%%CACHEBUSTING"},
      {"lone percents", "%%", known(kTracking), "%%"},
      {"empty percents", "%%%%", known(kTracking), "%%%%"},
      {"mixed closers", "[CACHEBUSTING%%%%CACHEBUSTING]", known(kTracking),
       "[CACHEBUSTING%%%%CACHEBUSTING]"},
      {"nested", "[[CACHEBUSTING]]", known(kTracking), "[00012345]"},
      {"nested twice", "[[[CACHEBUSTING]]]", known(kTracking), "[[00012345]]"},
      {"odd percents", "%%%CACHEBUSTING%%%", known(kTracking), "%00012345%"},
      {"adjacent", "[CACHEBUSTING][CACHEBUSTING]", known(kTracking), "0001234500012345"},
      {"macro in a macro", "[CACHE[CACHEBUSTING]BUSTING]", known(kTracking),
       "[CACHE00012345BUSTING]"},

      // A value holding a macro is not filled again.
      {"value holding a macro", "u=[CONTENTID]",
       with(known(kTracking), [](MacroValues& v) { v.privacy.contentId = "[TIMESTAMP]%%IFA%%"; }),
       "u=%5BTIMESTAMP%5D%25%25IFA%25%25"},

      // Timestamps.
      {"epoch", "[TIMESTAMP]", with(unknown(kTracking), [](MacroValues& v) { v.unixTime = 0; }),
       "1970-01-01T00%3A00%3A00.000Z"},
      {"leap day", "[TIMESTAMP]",
       with(unknown(kTracking), [](MacroValues& v) { v.unixTime = 1709208000.25; }),
       "2024-02-29T12%3A00%3A00.250Z"},
      {"century", "[TIMESTAMP]",
       with(unknown(kTracking), [](MacroValues& v) { v.unixTime = 951868799.9994; }),
       "2000-02-29T23%3A59%3A59.999Z"},
      {"last of 9999", "[TIMESTAMP]",
       with(unknown(kTracking), [](MacroValues& v) { v.unixTime = 253402300799.999; }),
       "9999-12-31T23%3A59%3A59.999Z"},
      {"rounded past 9999", "[TIMESTAMP]",
       with(unknown(kTracking), [](MacroValues& v) { v.unixTime = 253402300799.9996; }), "-1"},
      {"past 9999", "[TIMESTAMP]",
       with(unknown(kTracking), [](MacroValues& v) { v.unixTime = 253402300800.0; }), "-1"},
      {"negative time", "[TIMESTAMP]",
       with(unknown(kTracking), [](MacroValues& v) { v.unixTime = -0.5; }), "-1"},
      {"time not a number", "[TIMESTAMP]",
       with(unknown(kTracking),
            [](MacroValues& v) { v.unixTime = std::numeric_limits<double>::quiet_NaN(); }),
       "-1"},
      {"time infinite", "[TIMESTAMP]",
       with(unknown(kTracking),
            [](MacroValues& v) { v.unixTime = std::numeric_limits<double>::infinity(); }),
       "-1"},
      {"time huge", "[TIMESTAMP]",
       with(unknown(kTracking), [](MacroValues& v) { v.unixTime = 1e300; }), "-1"},

      // Playheads.
      {"a hundred hours", "[CONTENTPLAYHEAD]|[ADPLAYHEAD]",
       with(unknown(kTracking),
            [](MacroValues& v) {
              // 360000.5 seconds is 100 hours, so the hour field grows to three digits instead of
              // failing.
              v.contentPlayhead = 360000.5;
              // Rounding to milliseconds gives 3600.000, which carries over into 01:00:00.000.
              v.adPlayhead = 3599.9996;
            }),
       "100%3A00%3A00.500|01%3A00%3A00.000"},
      {"negative playheads", "[CONTENTPLAYHEAD]|[ADPLAYHEAD]",
       with(unknown(kTracking),
            [](MacroValues& v) {
              // Any negative playhead, however small, is written as -1.
              v.contentPlayhead = -1;
              v.adPlayhead = -0.001;
            }),
       "-1|-1"},
      {"playheads not a number", "[MEDIAPLAYHEAD]|[ADPLAYHEAD]",
       with(unknown(kTracking),
            [](MacroValues& v) {
              // MEDIAPLAYHEAD also reads contentPlayhead; NaN and negative infinity both give -1.
              v.contentPlayhead = std::numeric_limits<double>::quiet_NaN();
              v.adPlayhead = -std::numeric_limits<double>::infinity();
            }),
       "-1|-1"},
      {"break max duration", "[BREAKMAXDURATION]|[BREAKMAXADS]",
       with(unknown(kRequest),
            [](MacroValues& v) {
              // The value is truncated to whole seconds, so 29.999 is written as 29.
              v.breakMaxDuration = 29.999;
              // Zero ads is a real limit and is written as 0, not -1.
              v.breakMaxAds = 0;
            }),
       "29|0"},
      {"break max duration, negative", "[BREAKMAXDURATION]",
       with(unknown(kRequest), [](MacroValues& v) { v.breakMaxDuration = -30; }), "-1"},

      // Lists: each item encoded, plain commas between.
      {"list items encoded", "[UNIVERSALADID]|[PLAYERSTATE]|[PLAYERSIZE]",
       with(unknown(kTracking),
            [](MacroValues& v) {
              // The empty second ID still takes its place after a plain comma, which leaves a
              // trailing comma.
              v.universalAdIds = {"a,b:c d", ""};
              v.playerState = {"muted"};
              // Sizes are written as given, even a negative width.
              v.playerSize = std::pair{-1, 0};
            }),
       "a%2Cb%3Ac%20d,|muted|-1,0"},
      {"empty cache buster", "[CACHEBUSTING]", unknown(kError), "-1"},
  };
  // Each row is filled twice from the same const record and must match both times, so fillMacros
  // may keep no state between calls.
  for (const Case& c : cases) {
    EXPECT_EQ(fillMacros(c.url, c.values), c.expected) << c.what;
    // The same values again: the same URL (nothing kept, nothing encoded twice).
    EXPECT_EQ(fillMacros(c.url, c.values), c.expected) << c.what << ", again";
  }
}

TEST(VastMacros, OneRecordReusedFillsAlikeAndEncodesOnce) {
  const MacroValues values = known(kTracking);
  // Two different macros in one template: the asset URI is encoded as a whole, while the player
  // states are joined by plain commas.
  const std::string first = fillMacros("u=[ASSETURI]&s=[PLAYERSTATE]", values);
  EXPECT_EQ(first, fillMacros("u=[ASSETURI]&s=[PLAYERSTATE]", values));
  EXPECT_EQ(first,
            "u=https%3A%2F%2Fcdn.example%2Fad.mp4%3Fat%3D%5BTIMESTAMP%5D&s=muted,fullscreen");
  // A filled URL filled again changes nothing: no macro is left, no value re-encoded.
  EXPECT_EQ(fillMacros(first, values), first);
}

// Each unit repeated 200,000 times never forms a complete known macro, so the output must equal
// the input.
TEST(VastMacros, LongAndHostileTemplatesStayLinear) {
  const MacroValues values = known(kTracking);
  for (const char* unit : {"[", "%%", "[[", "[A", "%%A", "[]", "%", "]", "[CACHEBUSTIN"}) {
    std::string url;
    for (int i = 0; i < 200000; ++i)
      url += unit;
    EXPECT_EQ(fillMacros(url, values), url) << unit;
  }
  std::string url;
  std::string expected;
  // 100,000 pairs of both forms: each pair becomes the buster twice, 16 digits.
  for (int i = 0; i < 100000; ++i) {
    url += "[CACHEBUSTING]%%CACHEBUSTING%%";
    expected += "0001234500012345";
  }
  EXPECT_EQ(fillMacros(url, values), expected);
  // A closed name a million letters long is unknown, so it stays as written.
  const std::string longName = "[" + std::string(1000000, 'A');
  EXPECT_EQ(fillMacros(longName + "]", values), longName + "]");
}

TEST(VastMacros, CacheBustersAreEightDigitsLeadingZerosKept) {
  bool leadingZero = false;
  // Each buster must be exactly eight decimal digits, so a leading zero stays part of the text
  // rather than shortening it.
  for (int i = 0; i < 20000; ++i) {
    const std::string buster = randomCacheBuster();
    ASSERT_EQ(buster.size(), 8u) << buster;
    for (char c : buster)
      ASSERT_TRUE(c >= '0' && c <= '9') << buster;
    leadingZero = leadingZero || buster[0] == '0';
  }
  // One in ten starts with 0: never seeing one in 20,000 is all but impossible.
  EXPECT_TRUE(leadingZero);
}

TEST(VastMacros, TransactionIdsAreRandomVersion4Uuids) {
  // One per ad request chain.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  // The pattern requires lowercase hex, a 4 at the start of the third group, and 8, 9, a or b at
  // the start of the fourth.
  const std::string first = randomUUID();
  for (int i = 0; i < 1000; ++i) {
    const std::string id = randomUUID();
    ASSERT_TRUE(std::regex_match(id, uuid)) << id;
  }
  // Two calls returning the same ID fail here.
  EXPECT_NE(first, randomUUID());
}

}  // namespace
}  // namespace telvora
