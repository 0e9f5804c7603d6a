/*
 * Tests the VMAP reader. readOffset() parses one timeOffset text, and positionOf() turns it into
 * seconds for content of known or unknown length. readVmap() reads a whole document into breaks,
 * each either schedulable or carrying an error text, or fails with a VmapError and a detail.
 * looksLikeVmap() decides from the first element alone whether an answer is a schedule. A bad
 * offset costs only its own break, while document-level failures reject the whole text.
 */
#include "vast/Vmap.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace telvora::vmap {
namespace {

TEST(Vmap, ReadsEveryFormOfOffsetAndPlacesIt) {
  // Percent and end offsets need a known length and give nothing without one, and a "#n" position
  // has no place in seconds either way. Rows without a kind must be rejected: position 0, percents
  // above 100 or below 0, minutes or seconds of 60 and up, a time without hours, and an empty
  // fraction or one of more than three digits.
  const struct {
    const char* text;
    std::optional<Offset::Kind> kind;
    std::optional<double> atKnownLength;  // in content of 600 s
    std::optional<double> atUnknownLength;
  } cases[] = {
      {"start", Offset::Kind::start, 0, 0},
      {" end ", Offset::Kind::end, 600, std::nullopt},
      {"00:10:00", Offset::Kind::time, 600, 600},
      {"01:02:03.500", Offset::Kind::time, 3723.5, 3723.5},
      {"0:00:15.5", Offset::Kind::time, 15.5, 15.5},
      {"50%", Offset::Kind::percent, 300, std::nullopt},
      {"12.5%", Offset::Kind::percent, 75, std::nullopt},
      {"#1", Offset::Kind::position, std::nullopt, std::nullopt},
      {"#0", std::nullopt, {}, {}},
      {"101%", std::nullopt, {}, {}},
      {"-5%", std::nullopt, {}, {}},
      {"%", std::nullopt, {}, {}},
      {"00:61:00", std::nullopt, {}, {}},
      {"00:00:60", std::nullopt, {}, {}},
      {"10:00", std::nullopt, {}, {}},
      {"00:00:10.", std::nullopt, {}, {}},
      {"00:00:10.1234", std::nullopt, {}, {}},
      {"middle", std::nullopt, {}, {}},
      {"", std::nullopt, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The text around "end" is trimmed, and times add up as hours, minutes and seconds:
    // "01:02:03.500" is 3600 + 120 + 3 + 0.5 = 3723.5, while "12.5%" of 600 is 75.
    const std::optional<Offset> offset = readOffset(c.text);
    ASSERT_EQ(offset.has_value(), c.kind.has_value());
    if (!offset) continue;
    EXPECT_EQ(offset->kind, *c.kind);
    // The optionals are compared whole, so an expected nullopt also checks that no position was
    // given.
    EXPECT_EQ(positionOf(*offset, 600.0), c.atKnownLength);
    EXPECT_EQ(positionOf(*offset, std::nullopt), c.atUnknownLength);
  }
}

// A schedule of every kind of break: each is read, and one that cannot be
// scheduled loses only itself, with why.
TEST(Vmap, ReadsTheBreaksAndSaysWhyOneCannotBeScheduled) {
  const std::string document = R"(<?xml version="1.0" encoding="UTF-8"?>
<vmap:VMAP xmlns:vmap="http://www.iab.net/videosuite/vmap" version="1.0">
  <vmap:AdBreak timeOffset="start" breakType="linear" breakId="preroll">
    <vmap:AdSource id="pre" allowMultipleAds="false" followRedirects="true">
      <vmap:AdTagURI templateType="vast3"><![CDATA[https://ads.example/pre?a=1&b=2]]></vmap:AdTagURI>
    </vmap:AdSource>
    <vmap:TrackingEvents>
      <vmap:Tracking event="breakStart">https://t.example/start</vmap:Tracking>
      <vmap:Tracking event="error">https://t.example/error?code=[ERRORCODE]</vmap:Tracking>
    </vmap:TrackingEvents>
  </vmap:AdBreak>
  <vmap:AdBreak timeOffset="00:05:00.000" breakType="linear,nonlinear" breakId="mid" repeatAfter="00:10:00">
    <vmap:AdSource><vmap:VASTAdData><VAST version="3.0"><Ad id="a"/></VAST></vmap:VASTAdData></vmap:AdSource>
  </vmap:AdBreak>
  <vmap:AdBreak timeOffset="50%" breakType="nonlinear" breakId="overlay">
    <vmap:AdSource><vmap:AdTagURI>https://ads.example/overlay</vmap:AdTagURI></vmap:AdSource>
  </vmap:AdBreak>
  <vmap:AdBreak timeOffset="sometime" breakType="linear" breakId="bad">
    <vmap:AdSource><vmap:AdTagURI>https://ads.example/bad</vmap:AdTagURI></vmap:AdSource>
  </vmap:AdBreak>
  <vmap:AdBreak timeOffset="#2" breakType="linear" breakId="custom">
    <vmap:AdSource><vmap:CustomAdData templateType="x">opaque</vmap:CustomAdData></vmap:AdSource>
  </vmap:AdBreak>
  <vmap:AdBreak timeOffset="end" breakType="linear" breakId="post">
    <vmap:AdSource><vmap:AdTagURI>  </vmap:AdTagURI></vmap:AdSource>
  </vmap:AdBreak>
</vmap:VMAP>)";
  // Of the six breaks, four cannot be scheduled: one has an unreadable timeOffset, one is only
  // nonlinear, one carries CustomAdData, and one has an AdTagURI of spaces. The document still
  // reads and keeps all six.
  const auto read = readVmap(document);
  ASSERT_TRUE(read) << read.detail();
  const std::vector<Break>& breaks = read.value();
  ASSERT_EQ(breaks.size(), 6u);

  EXPECT_EQ(breaks[0].id, "preroll");
  EXPECT_TRUE(breaks[0].schedulable());
  EXPECT_EQ(breaks[0].source, Break::Source::adTagURI);
  // The CDATA section is unwrapped, and the & characters in the tag stay as they were.
  EXPECT_EQ(breaks[0].adTag, "https://ads.example/pre?a=1&b=2");
  EXPECT_FALSE(breaks[0].allowMultipleAds);
  EXPECT_EQ(breaks[0].tracking.size(), 2u);
  EXPECT_EQ(breaks[0].tracking[1].first, "error");

  EXPECT_TRUE(breaks[1].schedulable());
  // "00:05:00.000" reads as 300 s and repeatAfter "00:10:00" as 600 s, and "linear,nonlinear"
  // counts as linear, so this break is schedulable.
  EXPECT_EQ(breaks[1].offset->value, 300);
  EXPECT_EQ(breaks[1].repeatAfter, 600);
  EXPECT_EQ(breaks[1].source, Break::Source::vastAdData);
  // The inline VAST is kept as its own text, without the vmap wrapper around it.
  EXPECT_EQ(breaks[1].vastText, R"(<VAST version="3.0"><Ad id="a"/></VAST>)");

  // Schedulable breaks have no error, compared here as the empty string through value_or.
  const std::vector<std::string> why = {
      "",
      "",
      R"(breakType "nonlinear" is not linear)",
      R"(timeOffset "sometime" is not start, end, hh:mm:ss(.mmm), n% or #n)",
      "CustomAdData is not read",
      "the AdTagURI is empty"};
  for (std::size_t i = 0; i < breaks.size(); ++i)
    EXPECT_EQ(breaks[i].error.value_or(""), why[i]) << breaks[i].id;
}

TEST(Vmap, ADocumentThatIsNoScheduleIsAnErrorThatSaysWhy) {
  // A text of spaces one longer than kLargestVmap reports tooLarge, not notXml, so its size is
  // checked before it is parsed.
  const struct {
    std::string xml;
    VmapError error;
    std::string detail;
  } cases[] = {
      {"", VmapError::notXml, "No document element found"},
      {"<vmap:VMAP><vmap:AdBreak>", VmapError::notXml, "Start-end tags mismatch"},
      {R"(<VAST version="4.0"/>)", VmapError::notVmap, "the root element is <VAST>, not <VMAP>"},
      {std::string(kLargestVmap + 1, ' '), VmapError::tooLarge, "more than"},
  };
  for (const auto& c : cases) {
    const auto read = readVmap(c.xml);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.error);
    // Only part of the detail is matched, since the XML errors carry the parser's message.
    EXPECT_NE(read.detail().find(c.detail), std::string::npos) << read.detail();
  }
  // A VMAP root without breaks reads successfully as an empty schedule.
  const auto empty = readVmap(R"(<VMAP version="1.0"/>)");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty.value().empty());
}

TEST(Vmap, AnAnswerIsAScheduleWhenItsFirstElementIsVmap) {
  struct Case {
    const char* text;
    bool vmap;
  };
  // Whitespace, the XML declaration, comments and a DOCTYPE before the root are passed over, with
  // or without the vmap prefix. A VMAP inside a comment, a longer name such as VMAPS, or a comment
  // never closed is not a schedule.
  const Case cases[] = {
      {R"(<vmap:VMAP xmlns:vmap="http://www.iab.net/videosuite/vmap" version="1.0"/>)", true},
      {"<VMAP version=\"1.0\"></VMAP>", true},
      {"\xEF\xBB\xBF  <?xml version=\"1.0\"?>\n<!-- an ad server's note -->\n"
       "<!DOCTYPE x>\n<vmap:VMAP>",
       true},
      {"<VAST version=\"4.0\"><Ad/></VAST>", false},
      {"<VAST><!-- <vmap:VMAP> --></VAST>", false},
      {"<vmap:VMAPS>", false},
      {"<!-- a comment that never ends <vmap:VMAP>", false},
      {"", false},
      {"   ", false},
      {"VMAP", false},
  };
  for (const Case& test : cases)
    EXPECT_EQ(vmap::looksLikeVmap(test.text), test.vmap) << test.text;
}

}  // namespace
}  // namespace telvora::vmap
