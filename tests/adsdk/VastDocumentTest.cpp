// The document reader takes bytes from ad servers: it must find the ad a
// player would play, with every URL it has to report to, and turn anything
// else into the exact error case, never a crash.
#include "adsdk/VastDocument.hpp"

#include <gtest/gtest.h>

#include "adsdk/AdFixtures.hpp"

namespace telvora {
namespace {

using test::adFixture;
using test::vastWith;
using Strings = std::vector<std::string>;

// Builds one Ad element whose InLine body holds a single Creative with the given markup inside.
// The id and the markup are pasted in unescaped, so callers must pass well-formed text.
std::string inlineAd(std::string_view id, std::string_view linear) {
  return "<Ad id=\"" + std::string(id) + "\"><InLine><Creatives><Creative>" + std::string(linear) +
         "</Creative></Creatives></InLine></Ad>";
}

TEST(VastDocument, ReadsAnInlineLinearAd) {
  // The assertions below fix what the inline fixture holds: two media files in document order, two
  // impressions, one error URL and one URL for each of eight tracking events.
  auto read = readVastDocument(adFixture("inline.xml"));
  ASSERT_TRUE(read.ok()) << read.detail();
  const VastDocument& ad = read.value();
  EXPECT_EQ(ad.kind, VastDocument::Kind::inLine);
  EXPECT_EQ(ad.adId, "inline-30");
  EXPECT_EQ(ad.duration, 30.0);
  ASSERT_EQ(ad.mediaFiles.size(), 2u);
  EXPECT_EQ(ad.mediaFiles[0].url, "https://media.example.com/ad-720.webm");  // CDATA, trimmed
  EXPECT_EQ(ad.mediaFiles[1].url, "https://media.example.com/ad-720.mp4");
  EXPECT_EQ(ad.mediaFiles[1].type, "video/mp4");
  EXPECT_EQ(ad.mediaFiles[1].delivery, "progressive");
  EXPECT_EQ(ad.mediaFiles[1].width, 1280);
  EXPECT_EQ(ad.mediaFiles[1].height, 720);
  EXPECT_EQ(ad.mediaFiles[1].bitrate, 2500);
  EXPECT_EQ(ad.mediaFiles[0].bitrate, 0);  // none given
  // Macros such as [CACHEBUSTING] come back as written, because the reader leaves them for filling
  // later. Impressions stay in document order.
  EXPECT_EQ(ad.impressions, (Strings{"{{SERVER}}/t/impression?cb=[CACHEBUSTING]",
                                     "{{SERVER}}/t/impression-2?at=[CONTENTPLAYHEAD]"}));
  EXPECT_EQ(ad.errors, Strings{"{{SERVER}}/t/error?code=[ERRORCODE]"});
  // Each event must map to exactly one URL ending in its path, so a duplicated or missed element
  // shows up as a size mismatch.
  const std::pair<VastTrackingEvent, const char*> expected[] = {
      {VastTrackingEvent::start, "start"},
      {VastTrackingEvent::firstQuartile, "first-quartile"},
      {VastTrackingEvent::midpoint, "midpoint"},
      {VastTrackingEvent::thirdQuartile, "third-quartile"},
      {VastTrackingEvent::complete, "complete"},
      {VastTrackingEvent::pause, "pause"},
      {VastTrackingEvent::resume, "resume"},
      {VastTrackingEvent::close, "close"},  // written as closeLinear
  };
  for (const auto& [event, path] : expected) {
    EXPECT_EQ(ad.trackingFor(event), Strings{"{{SERVER}}/t/" + std::string(path)}) << path;
  }
}

// A universal ad ID is read as registry, colon, value, where the value comes from the element text
// or from idValue. An element with neither registry nor value adds nothing, while an entry reading
// unknown:unknown is kept as given.
TEST(VastDocument, ReadsTheServingAndUniversalAdIdsForTheMacros) {
  const std::string linear =
      "<UniversalAdId idRegistry=\"ad-id.org\">CNPA0484000H</UniversalAdId>"
      "<UniversalAdId idRegistry=\"Ad-ID\" idValue=\"8465\"/>"
      "<UniversalAdId idRegistry=\"unknown\">unknown</UniversalAdId>"
      "<UniversalAdId/>"
      "<Linear><Duration>00:00:05</Duration></Linear>";
  auto read = readVastDocument(vastWith(
      "<Ad id=\"a\"><InLine><AdServingId> a532d16d-4d7f </AdServingId><Creatives><Creative>" +
      linear + "</Creative></Creatives></InLine></Ad>"));
  ASSERT_TRUE(read.ok()) << read.detail();
  // The serving ID comes back with its surrounding spaces trimmed.
  EXPECT_EQ(read.value().adServingId, "a532d16d-4d7f");
  EXPECT_EQ(read.value().universalAdIds,
            (Strings{"ad-id.org:CNPA0484000H", "Ad-ID:8465", "unknown:unknown"}));

  // None given: none read; a flood of them is capped, each ID cut short.
  std::string many;
  // Fifty IDs of 1000 characters each: the list stops at kMaxUniversalAdIds entries and each entry
  // is cut to kMaxVastIdLength characters, instead of the whole document being refused.
  for (int i = 0; i < 50; ++i)
    many += "<UniversalAdId idRegistry=\"r\">" + std::string(1000, 'x') + "</UniversalAdId>";
  read = readVastDocument(
      vastWith(inlineAd("b", many + "<Linear><Duration>00:00:05</Duration></Linear>")));
  ASSERT_TRUE(read.ok()) << read.detail();
  // The serving ID is optional and stays empty when its element is absent.
  EXPECT_FALSE(read.value().adServingId);
  ASSERT_EQ(read.value().universalAdIds.size(), kMaxUniversalAdIds);
  EXPECT_EQ(read.value().universalAdIds[0].size(), kMaxVastIdLength);
}

TEST(VastDocument, ReadsAWrapperAndMergesItsTrackingIntoTheAd) {
  auto wrapper = readVastDocument(adFixture("wrapper.xml"));
  ASSERT_TRUE(wrapper.ok()) << wrapper.detail();
  EXPECT_EQ(wrapper.value().kind, VastDocument::Kind::wrapper);
  EXPECT_EQ(wrapper.value().adTagUri, "{{SERVER}}/vast/next?cb=[CACHEBUSTING]");
  EXPECT_EQ(wrapper.value().impressions, Strings{"{{SERVER}}/t/wrapper-impression"});

  auto ad = readVastDocument(adFixture("inline.xml"));
  ASSERT_TRUE(ad.ok());
  VastDocument merged = ad.value();
  // The wrapper's lists are appended after the ad's own. Impressions become 2 + 1 = 3 and errors 1
  // + 1 = 2, and for start the ad's URL comes first. An event the wrapper lacks, such as midpoint,
  // keeps its single URL.
  addWrapperTracking(merged, wrapper.value());
  EXPECT_EQ(merged.impressions.size(), 3u);
  EXPECT_EQ(merged.errors.size(), 2u);
  EXPECT_EQ(merged.trackingFor(VastTrackingEvent::start),
            (Strings{"{{SERVER}}/t/start", "{{SERVER}}/t/wrapper-start"}));
  EXPECT_EQ(merged.trackingFor(VastTrackingEvent::midpoint).size(), 1u);
  // Merging changes only the tracking lists, so the ad's 30-second duration is untouched.
  EXPECT_EQ(merged.duration, 30.0);
}

TEST(VastDocument, PlaysTheFirstAdThatCanBePlayed) {
  // The first ad has only a non-linear creative, so it is passed over and the reader returns the
  // second ad instead of an error.
  const std::string document = vastWith(
      "<Ad id=\"banner\"><InLine><Creatives><Creative><NonLinearAds/></Creative>"
      "</Creatives></InLine></Ad>" +
      inlineAd("second", "<Linear><Duration>00:00:10</Duration></Linear>"));
  auto read = readVastDocument(document);
  ASSERT_TRUE(read.ok()) << read.detail();
  EXPECT_EQ(read.value().adId, "second");
  EXPECT_TRUE(read.value().mediaFiles.empty());  // nothing to show but still an ad to play
}

TEST(VastDocument, RefusesWhatItCannotPlay) {
  // The last case holds only spaces, which as text would be notXml, so tooLarge can only come from
  // a size check made before parsing. In the first-failure case both ads are broken, and the first
  // ad's invalidDuration is what gets reported.
  const struct {
    const char* name;
    std::string xml;
    VastDocumentError error;
  } cases[] = {
      {"empty", "", VastDocumentError::notXml},
      {"not XML", "this is { not XML", VastDocumentError::notXml},
      {"unclosed", "<VAST><Ad>", VastDocumentError::notXml},
      {"other root", "<html><Ad/></html>", VastDocumentError::notVast},
      {"no ad", "<VAST version=\"4.0\"/>", VastDocumentError::noAd},
      {"ad with no body", vastWith("<Ad id=\"x\"/>"), VastDocumentError::noAd},
      {"no linear creative",
       vastWith("<Ad><InLine><Creatives><Creative><CompanionAds/></Creative></Creatives>"
                "</InLine></Ad>"),
       VastDocumentError::noLinearCreative},
      {"missing Duration", vastWith(inlineAd("a", "<Linear><MediaFiles/></Linear>")),
       VastDocumentError::invalidDuration},
      {"unreadable Duration", vastWith(inlineAd("a", "<Linear><Duration>30s</Duration></Linear>")),
       VastDocumentError::invalidDuration},
      {"wrapper without ad tag",
       vastWith("<Ad><Wrapper><VASTAdTagURI>  </VASTAdTagURI></Wrapper></Ad>"),
       VastDocumentError::noAdTagUri},
      {"first failure reported", vastWith(inlineAd("a", "<Linear/>") + "<Ad><Wrapper/></Ad>"),
       VastDocumentError::invalidDuration},
      {"too large", std::string(kMaxVastDocumentSize + 1, ' '), VastDocumentError::tooLarge},
  };
  // Every case must fail with its own error and a non-empty detail text.
  for (const auto& c : cases) {
    auto read = readVastDocument(c.xml);
    ASSERT_FALSE(read.ok()) << c.name;
    EXPECT_EQ(read.error(), c.error) << c.name << ": " << read.detail();
    EXPECT_FALSE(read.detail().empty()) << c.name;
  }
}

TEST(VastDocument, SurvivesDeepNestingAndCapsTheUrlsOfADocument) {
  // 200,000 nested Ad elements must be read without exhausting the stack. None of them has a body,
  // so the result is noAd rather than a crash.
  std::string deep = "<VAST>";
  for (int i = 0; i < 200000; ++i)
    deep += "<Ad>";
  for (int i = 0; i < 200000; ++i)
    deep += "</Ad>";
  deep += "</VAST>";
  auto nested = readVastDocument(deep);
  ASSERT_FALSE(nested.ok());
  EXPECT_EQ(nested.error(), VastDocumentError::noAd);

  std::string impressions;
  // 1500 impressions: the list is cut at kMaxVastUrlsPerList, keeping the first ones in document
  // order, and the ad is still accepted.
  for (int i = 0; i < 1500; ++i)
    impressions += "<Impression>http://t/" + std::to_string(i) + "</Impression>";
  auto many = readVastDocument(
      vastWith("<Ad><InLine>" + impressions +
               "<Creatives><Creative><Linear><Duration>00:00:05</Duration></Linear></Creative>"
               "</Creatives></InLine></Ad>"));
  ASSERT_TRUE(many.ok()) << many.detail();
  EXPECT_EQ(many.value().impressions.size(), kMaxVastUrlsPerList);
  EXPECT_EQ(many.value().impressions.front(), "http://t/0");
}

// Durations are HH:MM:SS with an optional fraction. Hours take one or two digits, minutes and
// seconds must be under 60, and surrounding spaces are trimmed. A fraction such as .5 or .250 is
// read, but an empty or four-digit fraction is refused. For example, 99:59:59.999 is 99 × 3600 +
// 59 × 60 + 59.999 = 359999.999.
TEST(VastDocument, ReadsDurations) {
  const struct {
    const char* text;
    std::optional<double> seconds;
  } cases[] = {
      {"00:00:30", 30.0},
      {"00:01:30.5", 90.5},
      {" 01:00:00.250 ", 3600.25},
      {"0:00:15", 15.0},
      {"99:59:59.999", 359999.999},
      {"00:00:30.", std::nullopt},
      {"00:00:30.1234", std::nullopt},
      {"00:60:00", std::nullopt},
      {"00:00:60", std::nullopt},
      {"30", std::nullopt},
      {"00:30", std::nullopt},
      {"100:00:00", std::nullopt},
      {"-0:00:10", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // readVastDuration returns nullopt for each text it refuses. The presence check runs first, so
    // a refused case never compares values.
    const std::optional<double> seconds = readVastDuration(c.text);
    ASSERT_EQ(seconds.has_value(), c.seconds.has_value()) << '"' << c.text << '"';
    if (seconds) {
      EXPECT_DOUBLE_EQ(*seconds, *c.seconds) << c.text;
    }
  }
}

}  // namespace
}  // namespace telvora
