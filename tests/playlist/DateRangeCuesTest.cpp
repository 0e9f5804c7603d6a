// Breaks marked with EXT-X-DATERANGE and SCTE-35 messages, read into the
// same cue points as CUE-OUT gives.

#include "base/IsoDate.hpp"
#include "playlist/ManifestParser.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace telvora {
namespace {

// Published sample messages: a splice_insert out of the network with a
// break of 60.293567 s, a time_signal opening a placement opportunity of
// 307 s, and one closing it.
constexpr const char* kSpliceInsertOut =
    "/DAvAAAAAAAA///wFAVIAACPf+/+c2nALv4AUsz1AAAAAAAKAAhDVUVJAAABNWLbowo=";
// The hex form goes in SCTE35-OUT attributes, which take 0x-prefixed hex, while the base64
// constants go in quoted CUE and SCTE35-CMD values and in OATCLS tags.
constexpr const char* kSpliceInsertOutHex =
    "0xFC302F000000000000FFFFF014054800008F7FEFFE7369C02EFE0052CCF500000000000A000843554549000001"
    "3562DBA30A";
constexpr const char* kOpportunityStart =
    "/DA0AAAAAAAA///wBQb+cr0AUAAeAhxDVUVJSAAAjn/PAAGlmbAICAAAAAAsoKGKNAIAmsnRfg==";
constexpr const char* kOpportunityEnd =
    "/DAvAAAAAAAA///wBQb+dGKQoAAZAhdDVUVJSAAAjn+fCAgAAAAALKChijUCAKnMZ1g=";
// Dividing by the 90 kHz clock turns ticks into seconds: 5426421 / 90000 ≈ 60.293567, the
// splice_insert's break, which the OATCLS row expects between its cue's start and end.
constexpr double kInsertBreak = 5426421 / 90000.0;

// Six 10-second segments; extra[i] goes before segment i (1-based),
// extra[7] after the last. With `dated`, segment 1 starts at 10:00:00Z.
std::string playlist(std::map<int, std::string> extra, bool dated = true) {
  // Every playlist is six 10-second segments, 60 s in all, and cue times are counted back from its
  // end.
  std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n";
  for (int i = 1; i <= 6; ++i) {
    // Only segment 1 carries a date, so segment 3 starts 20 s after it; rows with dated set to
    // false test placement without any date.
    if (i == 1 && dated) text += "#EXT-X-PROGRAM-DATE-TIME:2026-12-12T10:00:00.000Z\n";
    // extra is taken by value because extra[i] inserts an empty string for each position not
    // given, which adds nothing to the text.
    text += extra[i] + "#EXTINF:10.0,\nseg" + std::to_string(i) + ".ts\n";
  }
  return text + extra[7];
}

std::string range(const std::string& attributes) {
  return "#EXT-X-DATERANGE:" + attributes + "\n";
}

// Returns each cue point as (timeStart, timeEnd); a cuePoints() with no value counts as no cues,
// so it compares equal to an empty row.
std::vector<std::pair<double, double>> cuesOf(const std::string& text) {
  ManifestParser parser;
  parser.setPlayListData(std::make_shared<const std::string>(text));
  std::vector<std::pair<double, double>> read;
  for (const CuePoint& cue : parser.cuePoints().value_or(std::vector<CuePoint>{}))
    read.emplace_back(cue.timeStart, cue.timeEnd);
  return read;
}

// Times count back from the playlist's end. {40, 10} starts 20 s in, at segment 3, and a DURATION
// of 30 ends it at 10 s from the end. A break can fall outside the window: 10 s before segment 1
// gives 70, 180 s after it gives -120, and a 307 s opportunity ends at 40 - 307.
TEST(DateRangeCues, PlaceBreaksOnThePlaylistsTimeline) {
  // Every OUT that should read uses this one message, so rows differ only in dates, durations and
  // closing tags.
  const std::string out = std::string("SCTE35-OUT=") + kSpliceInsertOutHex;
  struct Row {
    const char* name;
    std::string playlist;
    std::vector<std::pair<double, double>> cues;  // start, end: seconds back from the end
  };
  const Row rows[] = {
      {"OUT with DURATION, placed by its date",
       playlist({{1, range("ID=\"a\",START-DATE=\"2026-12-12T10:00:20Z\",DURATION=30," + out)}}),
       {{40, 10}}},
      {"OUT with PLANNED-DURATION, ended by the IN of its ID",
       playlist(
           {{3, range("ID=\"b\",START-DATE=\"2026-12-12T10:00:20Z\",PLANNED-DURATION=30," + out)},
            {5, range("ID=\"b\",START-DATE=\"2026-12-12T10:00:20Z\",END-DATE="
                      "\"2026-12-12T10:00:40Z\",SCTE35-IN=0xFC00")}}),
       {{40, 20}}},
      {"OUT with an END-DATE and no duration",
       playlist({{3, range("ID=\"c\",START-DATE=\"2026-12-12T10:00:20Z\",END-DATE="
                           "\"2026-12-12T10:00:35Z\"," +
                           out)}}),
       {{40, 25}}},
      {"no PROGRAM-DATE-TIME: at the segment the tag precedes",
       playlist({{3, range("ID=\"d\",START-DATE=\"2026-12-12T10:00:20Z\",DURATION=30," + out)}},
                false),
       {{40, 10}}},
      {"a live window that opens inside the break",
       playlist({{1, range("ID=\"e\",START-DATE=\"2026-12-12T09:59:50Z\",DURATION=30," + out)}}),
       {{70, 40}}},
      {"the same break marked with CUE-OUT too gives one cue point",
       playlist(
           {{3, "#EXT-X-CUE-OUT:30\n" +
                    range("ID=\"f\",START-DATE=\"2026-12-12T10:00:20Z\",DURATION=30," + out)}}),
       {{40, 10}}},
      {"SCTE35-CMD with a time_signal that opens a placement opportunity",
       playlist({{3, range("ID=\"g\",START-DATE=\"2026-12-12T10:00:20Z\",SCTE35-CMD=\"" +
                           std::string(kOpportunityStart) + "\"")}}),
       {{40, 40 - 307}}},
      {"OATCLS message",
       playlist({{3, std::string("#EXT-OATCLS-SCTE35:") + kSpliceInsertOut + "\n"}}),
       {{40, 40 - kInsertBreak}}},
      {"CUE= message, closed by a later message",
       playlist({{3, std::string("#EXT-X-SCTE35:TYPE=0x34,CUE=\"") + kOpportunityStart + "\"\n"},
                 {5, std::string("#EXT-X-SCTE35:TYPE=0x35,CUE=\"") + kOpportunityEnd + "\"\n"}}),
       {{40, 20}}},
      {"a date range without SCTE-35 is no break",
       playlist({{3, range("ID=\"h\",CLASS=\"com.example.chapter\",START-DATE="
                           "\"2026-12-12T10:00:20Z\",DURATION=30")}}),
       {}},
      {"a message that does not read is no break",
       playlist({{3,
                  "#EXT-OATCLS-SCTE35:/DAvAAAAAAAA///wFAVIAACPf+/"
                  "+c2nALv4AUsz1AAAAAAAKAAhDVUVJAAABNWLbowX=\n"}}),
       {}},
      {"an OUT whose message does not read, without date or duration, is no break",
       playlist({{3, range("ID=\"i\",SCTE35-OUT=0xFC00")}}),
       {}},
      {"...nor with a date alone",
       playlist({{3, range("ID=\"i\",START-DATE=\"2026-12-12T10:00:20Z\",SCTE35-OUT=0xFC00")}}),
       {}},
      {"...but a duration makes it one",
       playlist({{3, range("ID=\"i\",DURATION=20,SCTE35-OUT=0xFC00")}}),
       {{40, 20}}},
      {"...and so does the range that closes it",
       playlist({{3, range("ID=\"i\",SCTE35-OUT=0xFC00")}, {5, range("ID=\"i\",SCTE35-IN=0xFC")}}),
       {{40, 20}}},
      {"a START-DATE years after its segments: at its own segment",
       playlist({{3, range("ID=\"j\",START-DATE=\"2036-07-20T10:00:20Z\",DURATION=30," + out)}}),
       {{40, 10}}},
      {"...and years before them",
       playlist({{3, range("ID=\"j\",START-DATE=\"2016-12-12T10:00:20Z\",DURATION=30," + out)}}),
       {{40, 10}}},
      {"an END-DATE years off: the closing range's own segment",
       playlist(
           {{3, range("ID=\"k\",START-DATE=\"2026-12-12T10:00:20Z\",PLANNED-DURATION=50," + out)},
            {5, range("ID=\"k\",END-DATE=\"2036-12-12T10:00:40Z\",SCTE35-IN=0xFC")}}),
       {{40, 20}}},
      {"a break announced minutes ahead stays where its date puts it",
       playlist({{6, range("ID=\"l\",START-DATE=\"2026-12-12T10:03:00Z\",DURATION=30," + out)}}),
       {{-120, -150}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto cues = cuesOf(row.playlist);
    // A count mismatch stops the whole test, not just this row, since ASSERT returns from the test
    // body; it also keeps the index below within both vectors.
    ASSERT_EQ(cues.size(), row.cues.size());
    for (std::size_t i = 0; i < cues.size(); ++i) {
      // A tolerance is needed because kInsertBreak is not a whole number.
      EXPECT_NEAR(cues[i].first, row.cues[i].first, 1e-6);
      EXPECT_NEAR(cues[i].second, row.cues[i].second, 1e-6);
    }
  }
}

TEST(DateRangeCues, SayWhichDatesWereNotBelieved) {
  ManifestParser parser;
  parser.setPlayListData(std::make_shared<const std::string>(
      playlist({{3, range("ID=\"far\",START-DATE=\"2036-07-20T10:00:20Z\",DURATION=30,SCTE35-OUT=" +
                          std::string(kSpliceInsertOutHex))}})));
  // A START-DATE far from its segment's own date draws one warning that gives the gap in seconds
  // and says the segment was used instead.
  ASSERT_EQ(parser.warnings().size(), 1u);
  EXPECT_EQ(parser.warnings()[0],
            "date range \"far\": START-DATE lies 303091200 s after its segment's date; placed at "
            "its segment");
  // Loading a playlist without date ranges leaves the list empty, so warnings from an earlier load
  // do not carry over.
  parser.setPlayListData(std::make_shared<const std::string>(playlist({})));
  EXPECT_TRUE(parser.warnings().empty());
}

TEST(DateRangeCues, ReadsTheDatesPlaylistsWrite) {
  // readIsoDate gives seconds since the Unix epoch, as the row reading 0.0 confirms; base is
  // pinned to a fixed value so the rows below can be written as offsets from it.
  const double base = *readIsoDate("2026-12-12T10:00:00Z");
  EXPECT_EQ(base, 1797069600.0);
  // A zone offset is subtracted to reach UTC, so +01:00 at hour 11 equals base; a colon-less -0030
  // is accepted and a time without a zone reads as UTC. A month of 13, a space in place of T,
  // trailing text or an empty string read as nothing.
  const std::pair<const char*, std::optional<double>> rows[] = {
      {"2026-12-12T10:00:00.250Z", base + 0.25},
      {"2026-12-12T11:00:00+01:00", base},
      {"2026-12-12T09:30:00-0030", base},
      {"2026-12-12T10:00:00", base},
      {"1970-01-01T00:00:00Z", 0.0},
      {"2024-02-29T00:00:00Z", 1709164800.0},
      {"2026-13-12T10:00:00Z", std::nullopt},
      {"2026-12-12 10:00", std::nullopt},
      {"2026-12-12T10:00:00Zjunk", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : rows)
    EXPECT_EQ(readIsoDate(text), expected) << text;
}

}  // namespace
}  // namespace telvora
