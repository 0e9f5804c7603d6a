/*
 * Checks StreamPlaylist::read, which turns playlist text and the playlist's own URL into a
 * StreamPlaylist or an error. Relative segment and variant URIs are resolved against that URL. A
 * media playlist yields its target duration, media sequence, end flag and numbered segments. A
 * master playlist yields only the URL of its first variant. A refusal carries both a
 * StreamPlaylistError kind and a readable detail, and the tests compare the two separately.
 */
#include "testkit/player/StreamPlaylist.hpp"

#include <gtest/gtest.h>

namespace telvora {
namespace {

constexpr const char* kBase = "http://h/live/index.m3u8?token=t";

TEST(StreamPlaylist, ReadsTheSegmentsOfAMediaPlaylist) {
  // The input has a byte order mark, CRLF line ends, a blank line, a plain comment, an unhandled
  // tag (DISCONTINUITY), an EXTINF with a title, one with no comma, and no newline after the last
  // tag; all of it is expected to parse.
  const auto read = StreamPlaylist::read(
      "\xEF\xBB\xBF#EXTM3U\r\n#EXT-X-VERSION:3\r\n#EXT-X-TARGETDURATION:6\r\n"
      "#EXT-X-MEDIA-SEQUENCE:7\r\n# a comment\r\n#EXT-X-DISCONTINUITY\r\n"
      "#EXTINF:5.5,first\r\nseg7.ts\r\n\r\n#EXTINF:6\r\n/other/seg8.ts?x=1\r\n"
      "#EXTINF:0.25,\r\nhttp://cdn/seg9.ts\r\n#EXT-X-ENDLIST",
      kBase);
  ASSERT_TRUE(read) << read.detail();
  const StreamPlaylist& media = read.value();
  EXPECT_FALSE(media.isMaster());
  EXPECT_EQ(media.targetDuration, 6);
  EXPECT_EQ(media.mediaSequence, 7u);
  EXPECT_TRUE(media.endList);
  // Segments number on from the media sequence (7, 8, 9). A root-relative URI keeps its own query,
  // and an absolute URI is kept as given.
  EXPECT_EQ(media.segments, (std::vector<MediaSegment>{{7, 5.5, "http://h/live/seg7.ts"},
                                                       {8, 6, "http://h/other/seg8.ts?x=1"},
                                                       {9, 0.25, "http://cdn/seg9.ts"}}));

  // Without EXT-X-ENDLIST the playlist reads as live, and a live playlist with no segments is
  // still accepted.
  const auto live = StreamPlaylist::read("#EXTM3U\n#EXT-X-TARGETDURATION:4\n", kBase);
  ASSERT_TRUE(live);
  EXPECT_FALSE(live.value().endList);
  EXPECT_TRUE(live.value().segments.empty());
}

// The EXT-X-MEDIA and I-FRAME lines are skipped, and the first STREAM-INF is taken even though a
// later one has a higher bandwidth.
TEST(StreamPlaylist, TakesTheFirstVariantOfAMasterPlaylist) {
  const auto read = StreamPlaylist::read(
      "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"en\",URI=\"audio/en.m3u8\"\n"
      "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=1,URI=\"iframes.m3u8\"\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=800000\nlow/index.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=2400000\nhigh/index.m3u8\n",
      kBase);
  ASSERT_TRUE(read) << read.detail();
  EXPECT_TRUE(read.value().isMaster());
  EXPECT_EQ(read.value().variantURL, "http://h/live/low/index.m3u8");
}

TEST(StreamPlaylist, RefusesWhatItCannotPlay) {
  struct Case {
    const char* body;
    StreamPlaylistError error;
    const char* detail;
  };
  // Durations must lie from 0 to 86400 seconds, so -1, 1e300, nan and abc all fail. A media
  // sequence at the largest unsigned 64-bit value with one segment is refused, and a URI
  // containing a space cannot be resolved.
  const Case cases[] = {
      {"<html>not found</html>", StreamPlaylistError::notAPlaylist,
       "the body does not start with #EXTM3U"},
      {"#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"en\",URI=\"en.m3u8\"\n",
       StreamPlaylistError::noVariant, "a master playlist without a variant"},
      {"#EXTM3U\n#EXT-X-TARGETDURATION:4\nseg0.ts\n", StreamPlaylistError::badTag,
       "\"seg0.ts\": a segment without EXTINF"},
      {"#EXTM3U\n#EXTINF:abc,\nseg0.ts\n", StreamPlaylistError::badTag,
       "\"#EXTINF:abc,\": no duration from 0 to 86400 seconds"},
      {"#EXTM3U\n#EXTINF:-1,\nseg0.ts\n", StreamPlaylistError::badTag,
       "\"#EXTINF:-1,\": no duration from 0 to 86400 seconds"},
      {"#EXTM3U\n#EXTINF:1e300,\nseg0.ts\n", StreamPlaylistError::badTag,
       "\"#EXTINF:1e300,\": no duration from 0 to 86400 seconds"},
      {"#EXTM3U\n#EXT-X-TARGETDURATION:nan\n", StreamPlaylistError::badTag,
       "\"#EXT-X-TARGETDURATION:nan\": no duration from 0 to 86400 seconds"},
      {"#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:-3\n#EXTINF:4,\nseg.ts\n", StreamPlaylistError::badTag,
       "\"#EXT-X-MEDIA-SEQUENCE:-3\": not an unsigned integer"},
      {"#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:18446744073709551615\n#EXTINF:4,\nseg.ts\n",
       StreamPlaylistError::badTag, "the media sequence runs past the largest sequence number"},
      {"#EXTM3U\n#EXTINF:4,\nseg 0.ts\n", StreamPlaylistError::badURI,
       "\"seg 0.ts\" does not make a URL"},
      {"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nlow index.m3u8\n", StreamPlaylistError::badURI,
       "\"low index.m3u8\" does not make a URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const auto read = StreamPlaylist::read(c.body, kBase);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.error);
    EXPECT_EQ(read.detail(), c.detail);
  }
}

}  // namespace
}  // namespace telvora
