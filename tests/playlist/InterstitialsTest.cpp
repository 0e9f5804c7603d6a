#include "playlist/Interstitials.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace telvora::hls {
namespace {

const std::string kHead =
    R"(CLASS="com.apple.hls.interstitial",START-DATE="2026-01-01T00:00:10.000Z")";

// The interstitials of EXT-X-DATERANGE values given in playlist order, all
// before the same segment of a 60-s playlist dated from midnight; handed
// over backwards, as the analysis walks.
std::vector<Interstitial> read(const std::vector<std::string>& tags) {
  InterstitialReader reader;
  for (auto tag = tags.rbegin(); tag != tags.rend(); ++tag)
    reader.dateRange(60, *tag);
  reader.programDateTime(60, "2026-01-01T00:00:00Z");
  return reader.result(60);
}

TEST(InterstitialReader, ReadsWhatMakesAnInterstitialAndLeavesOutTheRest) {
  const struct {
    const char* name;
    std::string tag;
    bool kept;
  } cases[] = {
      {"an asset URI", R"(ID="a",)" + kHead + R"(,X-ASSET-URI="ad.m3u8")", true},
      {"an asset list", R"(ID="a",)" + kHead + R"(,X-ASSET-LIST="list.json")", true},
      {"both", R"(ID="a",)" + kHead + R"(,X-ASSET-URI="a.m3u8",X-ASSET-LIST="l.json")", false},
      {"neither", R"(ID="a",)" + kHead, false},
      {"another class", R"(ID="a",CLASS="other",START-DATE="2026-01-01T00:00:10Z",X-ASSET-URI="a")",
       false},
      {"no class", R"(ID="a",START-DATE="2026-01-01T00:00:10Z",X-ASSET-URI="a")", false},
      {"a start date that does not read",
       R"(ID="a",CLASS="com.apple.hls.interstitial",START-DATE="soon",X-ASSET-URI="a")", false},
      {"no ID", kHead + R"(,X-ASSET-URI="a")", false},
      {"PRE and POST", R"(ID="a",)" + kHead + R"(,X-ASSET-URI="a",CUE="PRE,POST")", false},
      {"broken syntax", R"(ID="a",)" + kHead + R"(,X-ASSET-URI="a,CUE=)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read({c.tag}).size(), c.kept ? 1u : 0u);
  }
}

TEST(InterstitialReader, ReadsEachAttributeAndIgnoresOnlyTheValuesThatDoNotRead) {
  std::vector<Interstitial> found = read({R"(ID="a",)" + kHead +
                                          R"(,X-ASSET-URI="ad.m3u8",CUE="pre,ONCE",)"
                                          R"(X-RESUME-OFFSET=-2.5,X-PLAYOUT-LIMIT=15,)"
                                          R"(X-SNAP="OUT,IN",X-RESTRICT="SKIP,JUMP",)"
                                          R"(X-SKIP-CONTROL-OFFSET=5,X-SKIP-CONTROL-DURATION=3,)"
                                          R"(X-SKIP-CONTROL-LABEL-ID="skip",)"
                                          R"(X-TIMELINE-OCCUPIES=RANGE,X-TIMELINE-STYLE="PRIMARY",)"
                                          R"(X-CONTENT-MAY-VARY="NO",DURATION=30,)"
                                          R"(PLANNED-DURATION=31)"});
  ASSERT_EQ(found.size(), 1u);
  const Interstitial& a = found[0];
  EXPECT_EQ(a.id, "a");
  EXPECT_DOUBLE_EQ(a.startDate, 1767225610);
  EXPECT_DOUBLE_EQ(a.start, 10);  // ten seconds after the first segment's date
  EXPECT_EQ(a.assetUri, "ad.m3u8");
  EXPECT_FALSE(a.assetList);
  EXPECT_TRUE(a.pre && a.once && !a.post);
  EXPECT_EQ(a.resumeOffset, -2.5);
  EXPECT_EQ(a.playoutLimit, 15);
  EXPECT_TRUE(a.snapOut && a.snapIn && a.restrictSkip && a.restrictJump);
  EXPECT_EQ(a.skipControlOffset, 5);
  EXPECT_EQ(a.skipControlDuration, 3);
  EXPECT_EQ(a.skipControlLabelId, "skip");
  EXPECT_TRUE(a.occupiesRange);  // unquoted, as some packagers write it
  EXPECT_EQ(a.timelineStyle, "PRIMARY");
  EXPECT_FALSE(a.contentMayVary);
  EXPECT_EQ(a.duration, 30);
  EXPECT_EQ(a.plannedDuration, 31);

  // Values that do not read are left out; the interstitial stays.
  found = read({R"(ID="b",)" + kHead +
                R"(,X-ASSET-URI="ad.m3u8",X-RESUME-OFFSET=soon,X-PLAYOUT-LIMIT=-3,)"
                R"(DURATION=inf,X-TIMELINE-STYLE="LOUD",X-SKIP-CONTROL-OFFSET=-1,CUE="LATER")"});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_FALSE(found[0].resumeOffset || found[0].playoutLimit || found[0].duration ||
               found[0].timelineStyle || found[0].skipControlOffset);
  EXPECT_FALSE(found[0].pre || found[0].post || found[0].once);
  EXPECT_TRUE(found[0].contentMayVary);
}

// Tags of one ID are one interstitial: a later tag adds what the first did
// not say, and cannot change what it did. Interstitials come in the order
// of their first tags.
TEST(InterstitialReader, ConsolidatesTagsOfOneIDInPlaylistOrder) {
  const std::vector<Interstitial> found =
      read({R"(ID="first",)" + kHead + R"(,X-ASSET-URI="one.m3u8",X-RESUME-OFFSET=0)",
            R"(ID="second",)" + kHead + R"(,X-ASSET-LIST="two.json")",
            R"(ID="first",X-RESUME-OFFSET=5,X-PLAYOUT-LIMIT=10,X-ASSET-URI="other.m3u8")"});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].id, "first");
  EXPECT_EQ(found[0].assetUri, "one.m3u8");
  EXPECT_EQ(found[0].resumeOffset, 0);
  EXPECT_EQ(found[0].playoutLimit, 10);
  EXPECT_EQ(found[1].id, "second");
  EXPECT_EQ(found[1].assetList, "two.json");
}

// Without a program date nothing places an interstitial: it is left out.
TEST(InterstitialReader, NeedsAProgramDate) {
  const std::string tag = R"(ID="a",)" + kHead + R"(,X-ASSET-URI="ad.m3u8")";
  InterstitialReader reader;
  reader.dateRange(0, tag);
  EXPECT_TRUE(reader.result(60).empty());
}

// Where the content resumes: the group's start plus each resume offset so
// far, an offset being X-RESUME-OFFSET, else a playout limit shorter than
// the duration, else the duration; snapped in when asked.
TEST(Interstitials, ResumePointsAddUpInTagOrder) {
  const auto make = [](std::optional<double> offset, std::optional<double> limit,
                       bool snapIn = false) {
    Interstitial one;
    one.resumeOffset = offset;
    one.playoutLimit = limit;
    one.snapIn = snapIn;
    return one;
  };
  using Points = std::vector<std::optional<double>>;
  const auto tenSecondSegments = [](double t) { return std::round(t / 10) * 10; };
  const struct {
    const char* name;
    std::vector<Interstitial> group;
    std::vector<std::optional<double>> durations;
    Points expected;
  } cases[] = {
      {"durations", {make({}, {}), make({}, {})}, {15, 30}, {115, 145}},
      {"offsets", {make(0, {}), make(5, {})}, {15, 30}, {100, 105}},
      {"a negative offset", {make(-20, {})}, {15}, {80}},
      {"a limit shorter than the duration", {make({}, 10)}, {15}, {110}},
      {"a limit longer than the duration", {make({}, 60)}, {15}, {115}},
      {"an offset wins over a limit", {make(3, 10)}, {15}, {103}},
      {"an unknown duration", {make({}, {}), make(0, {})}, {std::nullopt, 5}, {{}, {}}},
      {"an unknown duration an offset makes moot",
       {make(0, {}), make({}, {})},
       {{}, 12},
       {100, 112}},
      {"snapped in", {make({}, {}, true), make({}, {}, true)}, {14, 14}, {110, 130}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<const Interstitial*> group;
    for (const Interstitial& one : c.group)
      group.push_back(&one);
    EXPECT_EQ(resumePoints(100, group, c.durations, tenSecondSegments), c.expected);
  }
}

// On a playlist: starts snap out to the nearest boundary when asked, and
// interstitials that share a start resume one after the other.
TEST(Interstitials, ArePlacedOnThePlaylistsSegments) {
  const std::vector<double> segments = {6, 6, 6, 6, 6};
  EXPECT_EQ(nearestBoundary(7, segments), 6);
  EXPECT_EQ(nearestBoundary(10, segments), 12);
  EXPECT_EQ(nearestBoundary(9, segments), 6);  // as near as 12: the earlier
  EXPECT_EQ(nearestBoundary(12, segments), 12);
  EXPECT_EQ(nearestBoundary(-3, segments), 0);
  EXPECT_EQ(nearestBoundary(100, segments), 30);

  std::vector<Interstitial> found(3);
  found[0].start = 7;
  found[0].snapOut = true;
  found[0].duration = 10;
  found[1].start = 6;  // shares the snapped start, after the first
  found[1].plannedDuration = 4;
  found[1].snapIn = true;
  found[2].start = 20;  // alone, with nothing to say how long
  placeInterstitials(found, segments);
  EXPECT_EQ(found[0].start, 6);
  EXPECT_EQ(found[0].resume, 16);
  EXPECT_EQ(found[1].resume, 18);  // 20, snapped in
  EXPECT_EQ(found[2].resume, std::nullopt);
}

}  // namespace
}  // namespace telvora::hls
