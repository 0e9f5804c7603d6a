/*
 * Checks readAssetList, which takes a JSON asset-list body and the URL it came from, and gives
 * back either an error kind or an AssetList. An AssetList holds assets with optional durations and
 * an optional skip control. The table test reduces each result to one line through outcome, so one
 * row pins down URIs, durations, skip members and the total at once. listOf builds valid bodies of
 * a chosen size or nesting depth, which tests kLargestAssetList and kDeepestAssetList at their
 * edge and one past it. The last test checks that only the first kMostAssets usable entries are
 * kept.
 */
#include "playlist/AssetList.hpp"

#include "base/DoubleText.hpp"

#include <gtest/gtest.h>

#include <string>

namespace telvora::hls {
namespace {

// Base for relative asset URIs; the expected outcomes show its query is not carried into them,
// e.g. ad1.m3u8 becomes the lists directory plus ad1.m3u8.
const std::string kListUrl = "https://ads.example/lists/break1.json?token=abc";

// What a read comes to, in one line: the failure, or each asset (its URL and
// duration, "?" when unknown), the skip control when there is one, and the
// list's duration.
std::string outcome(const AssetListResult& read) {
  // A failure prints only its error kind, so rows compare the kind and leave the detail text to
  // the check at the end of the loop.
  if (!read) return "error " + std::string(toString(read.error()));
  const AssetList& list = read.value();
  // Absent values print as "?" so an unknown duration never reads like 0.0; per the expected
  // strings, doubleText writes 15 as 15.0 and 1e308 as 1e+308.
  const auto text = [](const std::optional<double>& value) {
    return value ? doubleText(*value) : std::string("?");
  };
  std::string line;
  for (const InterstitialAsset& asset : list.assets)
    line += asset.uri + " " + text(asset.duration) + "; ";
  // The skip part shows only when at least one member was read, so a skip control whose members
  // all fail looks the same as none at all.
  if (list.skipOffset || list.skipDuration || list.skipLabelId) {
    line += "skip " + text(list.skipOffset) + " " + text(list.skipDuration) + " " +
            list.skipLabelId.value_or("?") + "; ";
  }
  // Per the rows, duration() sums the kept assets' durations: 15 + 14.5 gives 29.5 and an empty
  // list gives 0.0. One unknown duration, or a sum past the double range such as 1e308 + 1e308,
  // gives "?".
  return line + "total " + text(list.duration());
}

// A valid, empty list of `size` bytes (or more when it cannot be so short),
// nested `depth` levels deep.
std::string listOf(std::size_t size, std::size_t depth = 1) {
  // depth - 1 opening then closing brackets: depth 3 gives [[]], two arrays inside the object, so
  // the body nests three levels.
  const std::string nest = std::string(depth - 1, '[') + std::string(depth - 1, ']');
  // At depth 1 NOTE is 0 and the body is 31 bytes, the floor below which size cannot go.
  std::string list = R"({"ASSETS":[],"NOTE":)" + (depth > 1 ? nest : "0") + R"(,"PAD":""})";
  // Inserting at size() - 2 puts the x's inside PAD's empty string, before its closing quote and
  // brace, so the body stays valid JSON at any length. Asking for 40 bytes adds 9 x's; asking for
  // 0 adds none.
  if (list.size() < size) list.insert(list.size() - 2, size - list.size(), 'x');
  return list;
}

TEST(AssetList, ReadsWhatTheListSaysAndLeavesOutWhatItCannotUse) {
  const struct {
    const char* name;
    std::string body;
    std::string expected;
    // Defaults to kListUrl. Only the row whose URL does not parse sets its own, and there the
    // relative URI is dropped while the absolute one is kept.
    std::string listUrl = kListUrl;
  } cases[] = {
      // Failures.
      {"an empty body", "", "error notJson"},
      {"not JSON", R"({"ASSETS": [)", "error notJson"},
      {"invalid UTF-8 in a string", "{\"ASSETS\":[{\"URI\":\"https://cdn.example/\xff.m3u8\"}]}",
       "error notJson"},
      {"a JSON array", R"([{"URI": "https://cdn.example/ad.m3u8"}])", "error notAnObject"},
      {"a JSON string", R"("ASSETS")", "error notAnObject"},
      {"no ASSETS", R"({"SKIP-CONTROL": {"OFFSET": 5}})", "error noAssets"},
      {"ASSETS not an array", R"({"ASSETS": {"URI": "https://cdn.example/ad.m3u8"}})",
       "error noAssets"},
      {"5 MB", listOf(5 << 20), "error tooLarge"},
      {"the largest list read", listOf(kLargestAssetList), "total 0.0"},
      {"a byte too many", listOf(kLargestAssetList + 1), "error tooLarge"},
      {"deep nesting", std::string(100000, '['), "error notJson"},
      {"nested as deep as read", listOf(0, kDeepestAssetList), "total 0.0"},
      {"a level too deep", listOf(0, kDeepestAssetList + 1), "error notJson"},
      {"brackets within strings are no nesting",
       R"({"ASSETS": [], "NOTE": "\")" + std::string(200, '[') + R"("})", "total 0.0"},

      // Lists.
      {"an empty list", R"({"ASSETS": []})", "total 0.0"},
      {"two assets",
       R"({"ASSETS": [{"URI": "https://cdn.example/ad1.m3u8", "DURATION": 15},
                      {"URI": "http://cdn.example/ad2.m3u8", "DURATION": 14.5}],
           "OTHER": {"ASSETS": 1}})",
       "https://cdn.example/ad1.m3u8 15.0; http://cdn.example/ad2.m3u8 14.5; total 29.5"},
      {"a byte-order mark", "\xEF\xBB\xBF{\"ASSETS\": [{\"URI\": \"https://cdn.example/a.m3u8\"}]}",
       "https://cdn.example/a.m3u8 ?; total ?"},
      {"keys in another case",
       R"({"assets": [{"uri": "https://cdn.example/a.m3u8", "Duration": 10}],
           "skip-control": {"offset": 3, "Duration": 4, "label-id": "skip"}})",
       "https://cdn.example/a.m3u8 10.0; skip 3.0 4.0 skip; total 10.0"},
      {"an exact key first", R"({"assets": 7, "ASSETS": [{"URI": "https://cdn.example/a.m3u8"}]})",
       "https://cdn.example/a.m3u8 ?; total ?"},
      {"durations that do not read",
       R"({"ASSETS": [{"URI": "https://c.example/1"}, {"URI": "https://c.example/2", "DURATION": "soon"},
                      {"URI": "https://c.example/3", "DURATION": -5},
                      {"URI": "https://c.example/4", "DURATION": "inf"},
                      {"URI": "https://c.example/5", "DURATION": true},
                      {"URI": "https://c.example/6", "DURATION": null}]})",
       "https://c.example/1 ?; https://c.example/2 ?; https://c.example/3 ?; "
       "https://c.example/4 ?; https://c.example/5 ?; https://c.example/6 ?; total ?"},
      {"durations whose sum is no number",
       R"({"ASSETS": [{"URI": "https://c.example/1", "DURATION": 1e308},
                      {"URI": "https://c.example/2", "DURATION": 1e308}]})",
       "https://c.example/1 1e+308; https://c.example/2 1e+308; total ?"},
      {"durations as text",
       R"({"ASSETS": [{"URI": "https://c.example/1", "DURATION": "15.5"},
                      {"URI": "https://c.example/2", "DURATION": " 0 "}]})",
       "https://c.example/1 15.5; https://c.example/2 0.0; total 15.5"},
      {"relative URIs, resolved against the list's URL",
       R"({"ASSETS": [{"URI": "ad1.m3u8"}, {"URI": "../ads/ad2.m3u8?v=2"},
                      {"URI": "/root/ad3.m3u8"}, {"URI": "//cdn.example/ad4.m3u8"},
                      {"URI": "  ad5.m3u8\n"}]})",
       "https://ads.example/lists/ad1.m3u8 ?; https://ads.example/ads/ad2.m3u8?v=2 ?; "
       "https://ads.example/root/ad3.m3u8 ?; https://cdn.example/ad4.m3u8 ?; "
       "https://ads.example/lists/ad5.m3u8 ?; total ?"},
      {"only http and https",
       R"~({"ASSETS": [{"URI": "file:///etc/passwd"}, {"URI": "javascript:alert(1)"},
                      {"URI": "data:application/x-mpegurl;base64,I0VYVE0zVQ=="},
                      {"URI": "ftp://cdn.example/a.m3u8"}, {"URI": "http:no-host"},
                      {"URI": "HTTPS://cdn.example/b.m3u8", "DURATION": 6}]})~",
       "https://cdn.example/b.m3u8 6.0; total 6.0"},
      {"entries without a usable URI",
       R"({"ASSETS": [1, "https://cdn.example/a.m3u8", null, [], {"URI": 5}, {"URI": ""},
                      {"DURATION": 3}, {"URI": "https://cdn.example/a b.m3u8"},
                      {"URI": "https://cdn.example/\u00e9.m3u8"},
                      {"URI": "https://cdn.example/b.m3u8", "DURATION": 2}]})",
       "https://cdn.example/b.m3u8 2.0; total 2.0"},
      {"a list's URL that is none",
       R"({"ASSETS": [{"URI": "ad1.m3u8"}, {"URI": "https://cdn.example/ad2.m3u8"}]})",
       "https://cdn.example/ad2.m3u8 ?; total ?", "not a url"},
      {"a skip control",
       R"({"ASSETS": [], "SKIP-CONTROL": {"OFFSET": 5, "DURATION": "10", "LABEL-ID": "skip-en"}})",
       "skip 5.0 10.0 skip-en; total 0.0"},
      {"a skip control that is no object", R"({"ASSETS": [], "SKIP-CONTROL": [5, 10]})",
       "total 0.0"},
      {"a skip control's members that do not read",
       R"({"ASSETS": [], "SKIP-CONTROL": {"OFFSET": -1, "DURATION": "x", "LABEL-ID": 7}})",
       "total 0.0"},
      {"a skip control's members read each on its own",
       R"({"ASSETS": [], "SKIP-CONTROL": {"OFFSET": "x", "DURATION": 4, "LABEL-ID": ""}})",
       "skip ? 4.0 ?; total 0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AssetListResult read = readAssetList(c.body, c.listUrl);
    EXPECT_EQ(outcome(read), c.expected);
    // Whether the read succeeds or fails, the detail must be empty exactly when it succeeds: each
    // failure carries a non-empty detail and each success none.
    EXPECT_EQ(read.ok(), read.detail().empty());
  }
}

TEST(AssetList, KeepsTheFirstHundredAssets) {
  // The first entry has a file URI, which is dropped, so it must take no slot among the kept
  // assets; after it come kMostAssets + 50 relative one-second entries numbered from 0.
  std::string body = R"({"ASSETS": [{"URI": "file:///skipped"})";
  for (std::size_t i = 0; i < kMostAssets + 50; ++i)
    body += R"(, {"URI": "ad)" + std::to_string(i) + R"(.m3u8", "DURATION": 1})";
  const AssetListResult read = readAssetList(body + "]}", kListUrl);
  ASSERT_TRUE(read);
  const AssetList& list = read.value();
  // Kept entries are the first kMostAssets usable ones in order, ad0 first and ad99 last, so the
  // skipped file entry and the 50 past the cap are gone.
  ASSERT_EQ(list.assets.size(), kMostAssets);
  EXPECT_EQ(list.assets.front().uri, "https://ads.example/lists/ad0.m3u8");
  EXPECT_EQ(list.assets.back().uri, "https://ads.example/lists/ad99.m3u8");
  // 100 kept entries of 1 second each sum to exactly 100.0.
  EXPECT_EQ(list.duration(), 100.0);
}

}  // namespace
}  // namespace telvora::hls
