#include "playlist/ManifestParser.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace telvora {

void PrintTo(const CuePoint& cue, std::ostream* out) {
  *out << "{" << cue.timeStart << " -> " << cue.timeEnd << ", type " << static_cast<int>(cue.type)
       << "}";
}

namespace {

Bytes bytes(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

// Where media() puts the lines of a segment: before its #EXTINF, or between
// the #EXTINF and the URI, as some packagers do.
enum class Placement { beforeExtinf, beforeURI };

// A media playlist of `segments` 10-second segments; extra[i] holds the lines
// put at the start of segment i (1-based), extra[segments + 1] those after the
// last.
std::string media(int segments, std::map<int, std::string> extra, bool endList = false,
                  Placement placement = Placement::beforeExtinf) {
  std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n";
  for (int i = 1; i <= segments; ++i) {
    if (placement == Placement::beforeExtinf) text += extra[i];
    text += "#EXTINF:10.0,\n";
    if (placement == Placement::beforeURI) text += extra[i];
    text += "seg" + std::to_string(i) + ".ts\n";
  }
  text += extra[segments + 1];
  if (endList) text += "#EXT-X-ENDLIST\n";
  return text;
}

struct Published {
  int calls = 0;
  std::vector<CuePoint> cuePoints;
  double total = -1;
};

ManifestParser::ManifestParsed recordInto(Published& published) {
  return [&published](const std::vector<CuePoint>& cuePoints, double total) {
    ++published.calls;
    published.cuePoints = cuePoints;
    published.total = total;
  };
}

CuePoint cue(double start, double end) {
  return CuePoint(start, end, CuePoint::CuePointType::breakStart);
}

std::vector<CuePoint> analyse(const std::string& playlist, double* total = nullptr) {
  ManifestParser parser;
  parser.setPlayListData(bytes(playlist));
  if (total) *total = parser.timeCounter();
  return parser.cuePoints().value_or(std::vector<CuePoint>{});
}

TEST(ManifestParser, TellsLiveFromOnDemand) {
  const std::string master = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nlow.m3u8\n";
  const std::pair<std::string, std::optional<VideoType>> cases[] = {
      {media(3, {}, true), VideoType::vod},
      {media(3, {}), VideoType::live},
      {media(3, {}, true) + "#EXT-X-VENDOR-AFTER-END:1\n", VideoType::vod},
      {"#EXTM3U\r\n#EXTINF:6,\r\na.ts\r\n#EXT-X-ENDLIST\r\n", VideoType::vod},
      {"\xEF\xBB\xBF#EXTM3U\n#EXT-X-TARGETDURATION:6\n", VideoType::live},
      {master, std::nullopt},
      {std::string("\x47\x40\x00\x10", 4) + std::string(4096, '\0'), std::nullopt},
      {"# packaged by hand\r\n\r\n#EXTM3U\r\n#EXTINF:6,\r\na.ts\r\n#EXT-X-ENDLIST\r\n",
       VideoType::vod},
      {"#EXT-X-VERSION:3\n" + media(3, {}, true), std::nullopt},
      {"#EXTM3U\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [body, expected] : cases)
    EXPECT_EQ(ManifestParser::checkVideoType(body), expected) << body;
}

TEST(ManifestParser, FindsABreakAndItsCueIn) {
  double total = 0;
  // CUE-OUT:30 before segment 2 and CUE-IN before segment 5, of 5 segments.
  EXPECT_EQ(analyse(media(5, {{2, "#EXT-X-CUE-OUT:30\n"}, {5, "#EXT-X-CUE-IN\n"}}), &total),
            std::vector<CuePoint>{cue(40, 10)});
  EXPECT_EQ(total, 50);

  // A CUE-IN inside the announced duration closes the break early; one after
  // it does not stretch the break.
  EXPECT_EQ(analyse(media(5, {{2, "#EXT-X-CUE-OUT:30\n"}, {4, "#EXT-X-CUE-IN\n"}})),
            std::vector<CuePoint>{cue(40, 20)});
  EXPECT_EQ(analyse(media(5, {{2, "#EXT-X-CUE-OUT:15\n"}, {4, "#EXT-X-CUE-IN\n"}})),
            std::vector<CuePoint>{cue(40, 25)});
}

TEST(ManifestParser, OneBreakMarkedWithContinuationTagsGivesOneCuePoint) {
  // Each form of CUE-OUT-CONT, with %s for the elapsed time of a 30 s break.
  const std::string forms[] = {
      "ElapsedTime=%s,Duration=30",
      "%s/30",
      "%s/30,SpliceType=VOD_DAI,Action=REPLACE",
      "%s/30, SpliceType=VOD_DAI,Action=REPLACE",
      "ElapsedTime=%s,Duration=30,SCTE35=/DAlAAAAAAAAAP/wFAUAAAABf+/+ANgNkv4AFJlwAAEBAQAAXaPFBw==",
      "Duration=30,ElapsedTime=%s",
  };
  for (const std::string& form : forms) {
    const auto cont = [&form](const char* elapsed) {
      std::string value = form;
      value.replace(value.find("%s"), 2, elapsed);
      return "#EXT-X-CUE-OUT-CONT:" + value + "\n";
    };
    // CUE-OUT before segment 2, a CONT before segments 3 and 4, CUE-IN before 5.
    const std::map<int, std::string> tags = {
        {2, "#EXT-X-CUE-OUT:30\n"}, {3, cont("10")}, {4, cont("20")}, {5, "#EXT-X-CUE-IN\n"}};
    EXPECT_EQ(analyse(media(5, tags)), std::vector<CuePoint>{cue(40, 10)}) << form;
    // A live window that starts 20 s into the break.
    EXPECT_EQ(analyse(media(3, {{1, cont("20")}})), std::vector<CuePoint>{cue(50, 20)}) << form;
  }
}

TEST(ManifestParser, ABreakUnderWayAtTheEndEndsWhereItsDurationSays) {
  // A live window that starts 20 s into a 30 s break and has no CUE-IN yet:
  // the break began 20 s before the window's first segment.
  const std::map<int, std::string> tags = {{1, "#EXT-X-CUE-OUT-CONT:ElapsedTime=20,Duration=30\n"}};
  double total = 0;
  EXPECT_EQ(analyse(media(3, tags), &total), std::vector<CuePoint>{cue(50, 20)});
  EXPECT_EQ(total, 30);
  // Without a duration the break has no length.
  EXPECT_EQ(analyse(media(3, {{1, "#EXT-X-CUE-OUT-CONT:ElapsedTime=20,SCTE35=x\n"}})),
            std::vector<CuePoint>{cue(50, 50)});
}

TEST(ManifestParser, ACueTagBetweenAnExtinfAndItsURIMarksTheSegmentsStart) {
  struct Case {
    std::map<int, std::string> tags;
    std::vector<CuePoint> cuePoints;  // of 10 segments
  };
  const Case cases[] = {
      {{{2, "#EXT-X-CUE-OUT:30\n"}, {5, "#EXT-X-CUE-IN\n"}}, {cue(90, 60)}},
      {{{2, "#EXT-X-CUE-OUT:30\n"},
        {3, "#EXT-X-CUE-OUT-CONT:10/30\n"},
        {4, "#EXT-X-CUE-OUT-CONT:ElapsedTime=20,Duration=30\n"},
        {5, "#EXT-X-CUE-IN\n"}},
       {cue(90, 60)}},
      {{{1, "#EXT-X-CUE-OUT-CONT:ElapsedTime=20,Duration=30\n"}, {2, "#EXT-X-CUE-IN\n"}},
       {cue(120, 90)}},
      {{{2, "#EXT-X-CUE-OUT:10\n"},
        {3, "#EXT-X-CUE-IN\n"},
        {6, "#EXT-X-BYTERANGE:1000@0\n#EXT-X-CUE-OUT:20\n#EXT-X-VENDOR-THING:1\n"},
        {8, "#EXT-X-CUE-IN\n"},
        {10, "#EXT-X-CUE-OUT:5\n"}},
       {cue(10, 5), cue(50, 30), cue(90, 80)}},
  };
  for (const Case& c : cases) {
    for (const bool endList : {false, true}) {
      for (const Placement placement : {Placement::beforeExtinf, Placement::beforeURI}) {
        const std::string playlist = media(10, c.tags, endList, placement);
        double total = 0;
        EXPECT_EQ(analyse(playlist, &total), c.cuePoints) << playlist;
        EXPECT_EQ(total, 100);
      }
    }
  }
}

TEST(ManifestParser, ReadsCueOutValuesAndSegmentTitles) {
  const std::pair<const char*, double> cases[] = {
      {"#EXT-X-CUE-OUT:30\n", 30},
      {"#EXT-X-CUE-OUT:DURATION=30\n", 30},
      {"#EXT-X-CUE-OUT:DURATION=25,ID=7,CUE=\"a,b\"\n", 25},
      {"#EXT-X-CUE-OUT:4,SpliceType=x\n", 4},
      {"#EXT-X-CUE-OUT\n", 0},
  };
  for (const auto& [tag, duration] : cases)
    EXPECT_EQ(analyse(media(4, {{2, tag}})), std::vector<CuePoint>{cue(30, 30 - duration)}) << tag;

  double total = 0;
  analyse("#EXTM3U\n#EXTINF:10.0,Intro\na.ts\n#EXTINF:9.5,\nb.ts\n#EXTINF:2\nc.ts\n", &total);
  EXPECT_EQ(total, 21.5);
  // A duration is read once for a run of equal texts: texts as long are
  // told apart wherever they differ, a title after the comma included.
  analyse(
      "#EXTM3U\n#EXTINF:10.0,Part one\na.ts\n#EXTINF:20.0,Part one\nb.ts\n"
      "#EXTINF:20.0,Part two\nc.ts\n#EXTINF:6,\nd.ts\n#EXTINF:7,\ne.ts\n",
      &total);
  EXPECT_EQ(total, 63);
}

TEST(ManifestParser, ListsBreaksNearestTheEndFirst) {
  const std::map<int, std::string> tags = {{2, "#EXT-X-CUE-OUT:10\n"},
                                           {3, "#EXT-X-CUE-IN\n"},
                                           {6, "#EXT-X-CUE-OUT:20\n"},
                                           {8, "#EXT-X-CUE-IN\n"}};
  EXPECT_EQ(analyse(media(10, tags)), (std::vector<CuePoint>{cue(50, 30), cue(90, 80)}));
}

TEST(ManifestParser, PublishesTheFirstMediaPlaylistAndRefreshesOnRequest) {
  ManifestParser parser;
  Published published;
  parser.manifestParsed = recordInto(published);

  // Master playlists and segments change nothing.
  parser.setPlayListData(bytes("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nlow.m3u8\n"));
  parser.setPlayListData(bytes(std::string("\x47\x40", 2)));
  parser.updateManifest();
  EXPECT_EQ(published.calls, 0);
  EXPECT_FALSE(parser.cuePoints());

  parser.setPlayListData(bytes(media(5, {{2, "#EXT-X-CUE-OUT:30\n"}})));
  EXPECT_EQ(published.calls, 1);
  EXPECT_EQ(published.cuePoints, std::vector<CuePoint>{cue(40, 10)});
  EXPECT_EQ(published.total, 50);

  // A live refresh: the window slid by one segment and a new break appeared.
  parser.setPlayListData(bytes(media(5, {{1, "#EXT-X-CUE-OUT:30\n"}, {5, "#EXT-X-CUE-OUT:10\n"}})));
  EXPECT_EQ(published.calls, 1);
  EXPECT_EQ(parser.cuePoints(), (std::vector<CuePoint>{cue(10, 0), cue(50, 20)}));
  parser.setPlayListData(bytes("<html>502</html>"));
  parser.updateManifest();
  EXPECT_EQ(published.calls, 2);
  EXPECT_EQ(published.cuePoints, (std::vector<CuePoint>{cue(10, 0), cue(50, 20)}));
  EXPECT_EQ(published.total, 50);

  // A playlist without cue tags publishes an empty list.
  parser.setPlayListData(bytes(media(2, {})));
  parser.updateManifest();
  EXPECT_TRUE(published.cuePoints.empty());
  EXPECT_EQ(published.total, 20);
}

// An interstitial's date range is listed as one and makes no cue point,
// even with SCTE-35 or an end date of its own; the stream's own date-range
// break beside it still does.
TEST(ManifestParser, InterstitialsAreListedAndMarkNoBreak) {
  const std::string date = "#EXT-X-PROGRAM-DATE-TIME:2026-01-01T00:00:00Z\n";
  const std::string interstitial =
      R"(#EXT-X-DATERANGE:ID="ad1",CLASS="com.apple.hls.interstitial",)"
      R"(START-DATE="2026-01-01T00:00:10Z",END-DATE="2026-01-01T00:00:40Z",)"
      R"(X-ASSET-URI="https://ads.example/ad.m3u8",SCTE35-OUT=0xFC00)"
      "\n";
  const std::string own =
      R"(#EXT-X-DATERANGE:ID="ad1",START-DATE="2026-01-01T00:00:30Z",PLANNED-DURATION=10,)"
      R"(SCTE35-OUT=0xFC302F000000000000FFFFF014054800008F7FEFFE7369C02EFE0052CCF500000000000A000843554549000001)"
      R"(3562DBA30A)"
      "\n";
  // A later tag of its ID adds to it without repeating its CLASS; what it
  // says that the first said already is not applied.
  const std::string later =
      R"(#EXT-X-DATERANGE:ID="ad1",X-RESUME-OFFSET=0,X-ASSET-URI="https://ads.example/other.m3u8")"
      "\n";
  ManifestParser parser;
  parser.setPlayListData(bytes(media(6, {{1, date}, {2, interstitial}, {4, own}})));
  ASSERT_EQ(parser.interstitials().size(), 1u);
  EXPECT_EQ(parser.interstitials()[0].id, "ad1");
  EXPECT_EQ(parser.interstitials()[0].assetUri, "https://ads.example/ad.m3u8");
  EXPECT_EQ(parser.interstitials()[0].start, 10);             // 10 s after the first segment's date
  EXPECT_EQ(parser.interstitials()[0].resume, std::nullopt);  // nothing says how long it is
  parser.setPlayListData(bytes(media(6, {{1, date}, {2, interstitial}, {4, own}, {5, later}})));
  ASSERT_EQ(parser.interstitials().size(), 1u);
  EXPECT_EQ(parser.interstitials()[0].assetUri, "https://ads.example/ad.m3u8");
  EXPECT_EQ(parser.interstitials()[0].resumeOffset, 0);
  EXPECT_EQ(parser.interstitials()[0].resume, 10);
  ASSERT_EQ(parser.cuePoints()->size(), 1u);
  EXPECT_EQ((*parser.cuePoints())[0].timeStart, 30);  // the stream's own, at 30 s of 60
}

// The stream's timeline across reloads, by media sequence: a window that
// slides, one that stands still, one that jumps past what was known (priced
// at the known segments' average), a restart at 0, and garbage.
TEST(ManifestParser, FollowsTheStreamsTimelineAcrossReloads) {
  const auto window = [](std::string sequence, int segments) {
    return "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:" + sequence + "\n" +
           media(segments, {}).substr(std::string("#EXTM3U\n#EXT-X-TARGETDURATION:10\n").size());
  };
  ManifestParser parser;
  const std::vector<std::pair<std::string, double>> reloads = {
      {"100", 50},   // the first: the timeline starts at its first segment
      {"100", 50},   // stands still
      {"102", 70},   // slid by two segments of 10 s
      {"110", 150},  // 8 segments on: 5 known (50 s) and 3 more of their 10 s average
      {"0", 200},    // restarted: goes on after the last end
      {"x", 200},    // unreadable: 0, as when absent
      {"-5", 200},   // negative: 0
  };
  for (const auto& [sequence, end] : reloads) {
    parser.setPlayListData(bytes(window(sequence, 5)));
    EXPECT_DOUBLE_EQ(parser.streamEnd(), end) << "sequence " << sequence;
  }
  parser.setPlayListData(bytes(window("99999999999999999999999", 5)));  // far on, and finite
  EXPECT_GT(parser.streamEnd(), 1e23);
  EXPECT_TRUE(std::isfinite(parser.streamEnd()));
}

}  // namespace
}  // namespace telvora

namespace telvora {
namespace {

// The break closing done the plain way, marker by marker, against which the
// analysis' faster search is checked on random playlists.
std::vector<CuePoint> closedThePlainWay(const std::string& playlist) {
  ManifestParser open;  // the same playlist without its CUE-INs gives the open breaks
  std::string withoutCueIns;
  std::vector<double> markers;
  double counter = 0;
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < playlist.size();) {
    const std::size_t end = playlist.find('\n', at);
    lines.push_back(playlist.substr(at, end - at));
    at = end == std::string::npos ? playlist.size() : end + 1;
  }
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (line->starts_with("#EXTINF:")) counter += std::stod(line->substr(8));
    if (*line == "#EXT-X-CUE-IN") markers.push_back(counter);
  }
  for (const std::string& line : lines)
    if (line != "#EXT-X-CUE-IN") withoutCueIns += line + "\n";
  open.setPlayListData(bytes(withoutCueIns));
  std::vector<CuePoint> breaks = *open.cuePoints();
  for (CuePoint& b : breaks)
    for (double m : markers)
      if (b.timeEnd <= m && m <= b.timeStart) b.timeEnd = m;
  return breaks;
}

TEST(ManifestParser, ClosesBreaksAsTheMarkerByMarkerRuleDoes) {
  std::mt19937 random(2024);
  for (int round = 0; round < 200; ++round) {
    std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n";
    for (int segment = 0; segment < 40; ++segment) {
      const unsigned pick = random() % 10;
      if (pick == 0) playlist += "#EXT-X-CUE-OUT:" + std::to_string(random() % 60) + "\n";
      if (pick == 1) playlist += "#EXT-X-CUE-IN\n";
      if (pick == 2)
        playlist += "#EXT-X-CUE-OUT-CONT:ElapsedTime=" + std::to_string(random() % 30) +
                    ",Duration=" + std::to_string(random() % 60) + "\n";
      playlist += "#EXTINF:" + std::to_string(1 + random() % 10) + ".5,\ns.ts\n";
    }
    EXPECT_EQ(analyse(playlist), closedThePlainWay(playlist)) << playlist;
  }
}

TEST(ManifestParser, PlacesCueTagsBeforeAnExtinfAndBeforeItsURIAlike) {
  const std::string tags[] = {"", "#EXT-X-CUE-OUT:25\n", "#EXT-X-CUE-IN\n",
                              "#EXT-X-CUE-OUT-CONT:7.5/25,SpliceType=VOD_DAI\n",
                              "#EXT-X-CUE-OUT-CONT:ElapsedTime=15,Duration=25\n"};
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    std::string beforeExtinf = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n";
    std::string beforeURI = beforeExtinf;
    for (int segment = 0; segment < 40; ++segment) {
      const std::string& tag = tags[random() % std::size(tags)];
      const std::string extinf = "#EXTINF:" + std::to_string(1 + random() % 10) + ".5,\n";
      beforeExtinf += tag + extinf + "s.ts\n";
      beforeURI += extinf + tag + "s.ts\n";
    }
    EXPECT_EQ(analyse(beforeExtinf), analyse(beforeURI)) << beforeURI;
  }
}

}  // namespace
}  // namespace telvora
