/*
 * Tests that the generated real media decode as expected and that HlsOrigin and AdServer serve
 * them correctly over HTTP. Small GStreamer helpers do the checks: pipelineOn builds a launch
 * description and points its "src" element at a file or URL, frameAt decodes to RGB and reads the
 * centre pixel of the first qualifying frame, and mp4Duration prerolls a demuxer and queries its
 * duration. topLevelBoxes walks MP4 box headers in the raw bytes, and near compares colours within
 * 24 steps per channel. Each helper sets its pipeline to NULL before the Element drops the last
 * reference.
 */
#include "adsdk/VastDocument.hpp"
#include "support/TempDir.hpp"
#include "testkit/AdServer.hpp"
#include "testkit/HlsOrigin.hpp"
#include "testkit/HlsStreams.hpp"
#include "testkit/RealMedia.hpp"

#include <telvora/platform/Clock.hpp>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace telvora::testkit {
namespace {

namespace fs = std::filesystem;

// One frame's length in nanoseconds, by integer division (25 frames per second would give 40 ms);
// used as the slack for clip durations and, halved, for frame timestamps.
constexpr GstClockTime kFrame = GST_SECOND / kMediaFramesPerSecond;
// Upper bound for each preroll wait and for each sample pull in frameAt.
constexpr GstClockTime kWait = 10 * GST_SECOND;

// Deleter for Element, so every pipeline or element reference taken here is dropped with
// gst_object_unref when it leaves scope; unique_ptr skips the deleter for null.
struct ObjectUnref {
  void operator()(gpointer object) const { gst_object_unref(object); }
};
using Element = std::unique_ptr<GstElement, ObjectUnref>;

// A pipeline from `description` whose element "src" reads `location`: a
// URL ("uri") when it has a scheme, else a file ("location").
Element pipelineOn(const std::string& description, const std::string& location) {
  // Each helper initialises GStreamer itself, since gst_init may be called more than once and the
  // tests can run in any order.
  gst_init(nullptr, nullptr);
  GError* error = nullptr;
  // gst_parse_launch can hand back a partly built pipeline along with an error; the Element still
  // owns it and unrefs it when the early return below releases it.
  Element pipeline(gst_parse_launch(description.c_str(), &error));
  // Any parse error fails the current test and yields null, which every caller checks before use.
  if (error) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return nullptr;
  }
  // gst_bin_get_by_name returns a new reference, hence the Element; every description passed here
  // must name an element "src".
  Element source(gst_bin_get_by_name(GST_BIN(pipeline.get()), "src"));
  // A scheme separator marks a URL; anything else is taken as a file path.
  const bool url = location.find("://") != std::string::npos;
  // uridecodebin takes its source as "uri", filesrc as "location".
  g_object_set(source.get(), url ? "uri" : "location", location.c_str(), nullptr);
  return pipeline;
}

// Whether the pipeline gets ready to play (prerolls) within kWait.
bool preroll(GstElement* pipeline) {
  // PAUSED is enough to preroll: the sinks block on their first buffer, so reaching it proves the
  // media decoded that far.
  gst_element_set_state(pipeline, GST_STATE_PAUSED);
  // Only SUCCESS counts; a timeout (ASYNC after kWait), FAILURE or NO_PREROLL all give false.
  return gst_element_get_state(pipeline, nullptr, nullptr, kWait) == GST_STATE_CHANGE_SUCCESS;
}

// What frameAt reads off a decoded frame: its size and the colour of its centre pixel.
struct Frame {
  int width = 0;
  int height = 0;
  MediaColour centre{};
};

// The first frame of the file or URL at or after `at`, decoded to RGB.
std::optional<Frame> frameAt(const std::string& location, GstClockTime at) {
  // URLs go through uridecodebin, files through filesrc and decodebin; both end in packed RGB,
  // three bytes per pixel, which the offset below relies on. sync=false lets appsink hand frames
  // over as fast as they decode, without waiting on the clock.
  const bool url = location.find("://") != std::string::npos;
  Element pipeline =
      pipelineOn(std::string(url ? "uridecodebin name=src" : "filesrc name=src ! decodebin") +
                     " ! videoconvert ! video/x-raw,format=RGB ! appsink name=sink sync=false",
                 location);
  if (!pipeline) return std::nullopt;
  Element sink(gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink"));
  gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
  std::optional<Frame> frame;
  // Pulls samples until one qualifies; a timeout or end of stream returns null and ends the loop
  // with no frame.
  while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink.get()), kWait)) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstVideoInfo info;
    GstMapInfo map;
    // Half a frame of slack, so a frame stamped just before `at` still counts: with 40 ms frames
    // and at = 2.5 s, PTS 2.48 s gives 2.48 + 0.02 = 2.50, which passes. With at = 0 the first
    // frame always qualifies.
    if (GST_BUFFER_PTS(buffer) + kFrame / 2 >= at &&
        gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
        gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      // The row stride comes from the caps, because rows may be padded past width × 3 bytes.
      const int stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
      // Centre pixel: row height / 2 times the stride, plus column width / 2 times 3 bytes; for
      // 640 × 360 that is row 180, byte 960 into it.
      const guint8* pixel = map.data + static_cast<std::size_t>(info.height / 2) * stride +
                            static_cast<std::size_t>(info.width / 2) * 3;
      frame = Frame{info.width, info.height, {pixel[0], pixel[1], pixel[2]}};
      // Unmapped before the sample (and its buffer) is released below.
      gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    if (frame) break;
  }
  // NULL state before the Element releases the pipeline, on both the found and not-found paths.
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  return frame;
}

// The duration an MP4 file's index gives.
std::optional<GstClockTime> mp4Duration(const std::string& file) {
  // Each demuxer pad is linked by name to its own queue and fakesink; nothing is decoded, the
  // index alone gives the duration once prerolled.
  Element pipeline = pipelineOn(
      "filesrc name=src ! qtdemux name=demux demux.video_0 ! queue"
      " ! fakesink demux.audio_0 ! queue ! fakesink",
      file);
  // Stays -1 unless the query fills it; a failed build, preroll or query leaves the result
  // unknown.
  gint64 duration = -1;
  const bool known = pipeline && preroll(pipeline.get()) &&
                     gst_element_query_duration(pipeline.get(), GST_FORMAT_TIME, &duration);
  // Reset to NULL even when preroll failed, before the pipeline is released.
  if (pipeline) gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  if (!known || duration < 0) return std::nullopt;
  return static_cast<GstClockTime>(duration);
}

// Encoding moves colours a little; the chosen ones are much further apart.
::testing::AssertionResult near(MediaColour actual, MediaColour expected) {
  // A channel more than 24 steps off fails the comparison; exactly 24 still passes.
  const auto off = [](int a, int b) { return std::abs(a - b) > 24; };
  if (off(actual.red, expected.red) || off(actual.green, expected.green) ||
      off(actual.blue, expected.blue))
    return ::testing::AssertionFailure() << "rgb(" << +actual.red << "," << +actual.green << ","
                                         << +actual.blue << ") instead of rgb(" << +expected.red
                                         << "," << +expected.green << "," << +expected.blue << ")";
  return ::testing::AssertionSuccess();
}

// The names of an MP4 file's top-level boxes, in order.
std::vector<std::string> topLevelBoxes(const std::string& bytes) {
  std::vector<std::string> boxes;
  // Each box starts with a 4-byte big-endian size and a 4-byte type; the loop stops when fewer
  // than 8 header bytes remain.
  for (std::size_t at = 0; at + 8 <= bytes.size();) {
    std::uint64_t size = 0;
    for (int i = 0; i < 4; ++i)
      size = size << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    boxes.push_back(bytes.substr(at + 4, 4));
    // Size 1 means a 64-bit size follows in bytes 8 to 15; if those bytes are not there, size
    // stays 1 and the walk stops below.
    if (size == 1 && at + 16 <= bytes.size()) {
      size = 0;
      for (int i = 8; i < 16; ++i)
        size = size << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    }
    // Sizes under 8, including 0 (box runs to end of file), end the walk; this also keeps `at`
    // from never advancing.
    if (size < 8) break;
    // Example: a first box of size 24 puts the next header at byte 24; a box running past the end
    // makes the loop condition fail.
    at += size;
  }
  return boxes;
}

// Dereferences realMediaDir() unchecked, so each test that uses it asserts the directory first.
std::string media(const std::string& name) {
  return (*realMediaDir() / name).string();
}

TEST(RealMedia, ContentSegmentsAreThereAndEachPlaysAlone) {
  ASSERT_TRUE(realMediaDir());
  EXPECT_TRUE(fs::exists(*realMediaDir() / "stamp"));
  const std::vector<std::string> segments = loadContentSegments();
  ASSERT_EQ(segments.size(), static_cast<std::size_t>(kContentSegmentCount));
  // No segment exists at index kContentSegmentCount, so there are exactly that many on disk.
  EXPECT_FALSE(fs::exists(media(contentSegmentName(kContentSegmentCount))));

  // A segment from the middle, on its own: it starts with a key frame.
  const std::optional<Frame> frame = frameAt(media(contentSegmentName(15)), 0);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, kMediaWidth);
  EXPECT_EQ(frame->height, kMediaHeight);
  EXPECT_TRUE(near(frame->centre, kContentCentreColour));
}

// A program that outlives its build tree (an installed tool) finds no
// media: it is told why before it tries to read them.
TEST(RealMedia, MissingMediaAreToldApart) {
  // With the default directory present nothing is reported; an empty directory gets a message
  // naming its path, and no directory at all is reported too.
  EXPECT_EQ(missingRealMedia(), std::nullopt);
  const test::TempDir empty;
  const std::optional<std::string> none = missingRealMedia(fs::path(empty.path()));
  ASSERT_TRUE(none);
  EXPECT_NE(none->find(empty.path()), std::string::npos) << *none;
  EXPECT_TRUE(missingRealMedia(std::nullopt));
}

TEST(RealMedia, AdClipsLastTheirSecondsInTheirOwnColour) {
  ASSERT_TRUE(realMediaDir());
  for (const AdClip& clip : kAdClips) {
    SCOPED_TRACE(adClipName(clip.seconds));
    const std::string file = media(adClipName(clip.seconds));
    const std::optional<GstClockTime> duration = mp4Duration(file);
    ASSERT_TRUE(duration);
    // The index's duration must be within one frame of the clip's whole seconds.
    EXPECT_NEAR(static_cast<double>(*duration), static_cast<double>(clip.seconds * GST_SECOND),
                static_cast<double>(kFrame));

    // Half way into the clip, e.g. 2.5 s for the 5-second one, so the colour is not just the first
    // frame's.
    const std::optional<Frame> frame = frameAt(file, clip.seconds * GST_SECOND / 2);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, kMediaWidth);
    EXPECT_EQ(frame->height, kMediaHeight);
    EXPECT_TRUE(near(frame->centre, clip.colour()));
    // Also apart from the content's colour, so an ad and the content can be told apart on screen.
    EXPECT_FALSE(near(frame->centre, kContentCentreColour));

    // Progressive: the index comes before the media data.
    const std::vector<std::string> boxes = topLevelBoxes(loadAdClip(clip.seconds));
    const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
    ASSERT_NE(moov, boxes.end());
    EXPECT_LT(moov, std::find(boxes.begin(), boxes.end(), "mdat"));
  }
}

TEST(RealMedia, AdAssetsAreTheClipsInSegmentsThatEachPlayAlone) {
  ASSERT_TRUE(realMediaDir());
  for (const AdClip& clip : kAdClips) {
    SCOPED_TRACE(adAssetPlaylistName(clip.seconds));
    // The stored asset playlist must equal the text assetPlaylistText builds for the clip's
    // length.
    EXPECT_EQ(loadAdAssetPlaylist(clip.seconds),
              assetPlaylistText(static_cast<double>(clip.seconds)));
    const std::int64_t count = adAssetSegmentCount(clip.seconds);
    // No segment exists at index `count`, so the asset has exactly `count` segments.
    EXPECT_FALSE(fs::exists(media(adAssetSegmentName(clip.seconds, count))));
    // Each segment decodes on its own to the clip's picture.
    for (std::int64_t index = 0; index < count; ++index) {
      const std::optional<Frame> frame = frameAt(media(adAssetSegmentName(clip.seconds, index)), 0);
      ASSERT_TRUE(frame) << "segment " << index;
      EXPECT_EQ(frame->width, kMediaWidth);
      EXPECT_TRUE(near(frame->centre, clip.colour())) << "segment " << index;
    }
  }
}

// The EXTINF lines of a playlist, and the segment URIs each follows.
struct PlaylistLines {
  // Every line of the playlist text, in order, as std::getline split it on newlines.
  std::vector<std::string> lines;
  explicit PlaylistLines(const std::string& text) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
  }
  // Counts lines that match exactly, so "#EXTINF:2," does not match a line with another duration.
  std::size_t count(const std::string& line) const {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
  }
  // The segment URIs, each with "|" in front when a discontinuity precedes it.
  std::vector<std::string> segments() const {
    std::vector<std::string> found;
    bool discontinuity = false;
    for (const std::string& line : lines) {
      // The flag is set before the tag check skips the line, and it carries over any other tag
      // lines up to the next URI: "#EXT-X-DISCONTINUITY", "#EXTINF:2,", "seg/30.ts" yield
      // "|seg/30.ts".
      if (line == "#EXT-X-DISCONTINUITY") discontinuity = true;
      if (line.empty() || line[0] == '#') continue;
      found.push_back((discontinuity ? "|" : "") + line);
      // Cleared after one URI, so only the segment right after the tag is marked.
      discontinuity = false;
    }
    return found;
  }
};

TEST(RealMediaOrigin, OnDemandStreamServesTheRealSegments) {
  HlsOrigin origin;
  // 20 real segments of 2 s each, as the EXTINF and target-duration counts below expect.
  origin.addRealStream("vod", StreamSettings{.segmentCount = 20});
  origin.start();

  const PlaylistLines playlist(origin.mediaPlaylist("vod"));
  EXPECT_EQ(playlist.count("#EXTINF:2,"), 20u);
  EXPECT_EQ(playlist.count("#EXT-X-TARGETDURATION:2"), 1u);
  EXPECT_EQ(playlist.count("#EXT-X-ENDLIST"), 1u);
  EXPECT_EQ(playlist.count("#EXT-X-DISCONTINUITY"), 0u);
  // URIs are relative to the playlist; the last is numbered 19, counting from 0.
  EXPECT_EQ(playlist.segments().back(), "seg/19.ts");

  const std::vector<std::string> real = loadContentSegments();
  httplib::Client client("127.0.0.1", origin.server().port());
  const auto segment = client.Get("/vod/seg/7.ts");
  ASSERT_TRUE(segment);
  EXPECT_EQ(segment->status, 200);
  EXPECT_EQ(segment->get_header_value("Content-Type"), "video/mp2t");
  // Compared with EXPECT_TRUE so a mismatch does not print both binary bodies.
  EXPECT_TRUE(segment->body == real[7]);
  // One past the last segment is not served.
  const auto beyond = client.Get("/vod/seg/20.ts");
  ASSERT_TRUE(beyond);
  EXPECT_EQ(beyond->status, 404);
}

TEST(RealMediaOrigin, LiveWindowMarksWhereTheMediaStartOver) {
  // A manual clock sets the live edge exactly, one case at a time.
  const auto clock = std::make_shared<ManualClock>();
  HlsOrigin origin(clock);
  origin.addRealStream("live", StreamSettings{.segmentCount = 4, .live = true});
  origin.start();
  const std::vector<std::string> real = loadContentSegments();
  httplib::Client client("127.0.0.1", origin.server().port());

  struct Case {
    double now;
    std::string sequence;  // the playlist's discontinuity sequence
    std::vector<std::string> segments;
  };
  // With 2 s segments and a 4-segment window, now / 2 is the window's first segment: 56 s starts
  // at 28. The real media start over at 30 and 60, so those segments are marked; the discontinuity
  // sequence goes up once a marked segment leaves the window, e.g. 1 at 62 s when the window
  // starts at 31.
  const Case cases[] = {
      {0, "0", {"seg/0.ts", "seg/1.ts", "seg/2.ts", "seg/3.ts"}},
      {56, "0", {"seg/28.ts", "seg/29.ts", "|seg/30.ts", "seg/31.ts"}},
      {60, "0", {"|seg/30.ts", "seg/31.ts", "seg/32.ts", "seg/33.ts"}},
      {62, "1", {"seg/31.ts", "seg/32.ts", "seg/33.ts", "seg/34.ts"}},
      {118, "1", {"seg/59.ts", "|seg/60.ts", "seg/61.ts", "seg/62.ts"}},
      {122, "2", {"seg/61.ts", "seg/62.ts", "seg/63.ts", "seg/64.ts"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.now);
    // Seconds as a double, converted to the clock's own duration type.
    clock->set(std::chrono::duration_cast<ClockDuration>(std::chrono::duration<double>(c.now)));
    const auto answer = client.Get("/live/index.m3u8");
    ASSERT_TRUE(answer);
    const PlaylistLines playlist(answer->body);
    EXPECT_EQ(playlist.count("#EXT-X-DISCONTINUITY-SEQUENCE:" + c.sequence), 1u);
    EXPECT_EQ(playlist.segments(), c.segments);
  }

  // Segment N is real segment N % count.
  for (const int number : {31, 64}) {
    const auto segment = client.Get("/live/seg/" + std::to_string(number) + ".ts");
    ASSERT_TRUE(segment);
    EXPECT_TRUE(segment->body == real[number % kContentSegmentCount]) << number;
  }
}

TEST(RealMediaOrigin, ServesTheClipsAsHlsAssets) {
  // No stream is added: the ad assets are served under /ads/real/ by the origin itself.
  HlsOrigin origin;
  origin.start();
  httplib::Client client("127.0.0.1", origin.server().port());
  const auto playlist = client.Get("/ads/real/5/index.m3u8");
  ASSERT_TRUE(playlist);
  EXPECT_EQ(playlist->status, 200);
  EXPECT_EQ(playlist->body, loadAdAssetPlaylist(5));
  const auto segment = client.Get("/ads/real/5/seg/2.ts");
  ASSERT_TRUE(segment);
  EXPECT_EQ(segment->get_header_value("Content-Type"), "video/mp2t");
  EXPECT_TRUE(segment->body == loadAdAssetSegment(5, 2));
  // A length with no clip, a non-number, an index one past the last segment and a negative index
  // are all 404.
  for (const char* path : {"/ads/real/7/index.m3u8", "/ads/real/5/seg/3.ts",
                           "/ads/real/x/index.m3u8", "/ads/real/5/seg/-1.ts"}) {
    const auto missing = client.Get(path);
    ASSERT_TRUE(missing) << path;
    EXPECT_EQ(missing->status, 404) << path;
  }
  // A player reads it over HTTP, through its HLS demuxer.
  const std::optional<Frame> frame =
      frameAt(origin.server().url("/ads/real/5/index.m3u8"), 3 * GST_SECOND);
  ASSERT_TRUE(frame);
  EXPECT_TRUE(near(frame->centre, findAdClip(5)->colour()));
}

TEST(RealMediaAdServer, VastPointsAtClipsServedWithRanges) {
  AdServer ads(AdServer::AdMedia::real);
  ads.start();
  httplib::Client client("127.0.0.1", ads.server().port());

  const auto vast = client.Get("/vast?ads=5");
  ASSERT_TRUE(vast);
  const auto document = readVastDocument(vast->body);
  ASSERT_TRUE(document);
  // One media file per ad; the 5-second ad points at the server's own clip.
  ASSERT_EQ(document.value().mediaFiles.size(), 1u);
  const AdMediaFile& file = document.value().mediaFiles[0];
  EXPECT_EQ(file.url, ads.mediaURL(5));
  EXPECT_TRUE(file.url.ends_with("/5.mp4"));
  EXPECT_EQ(file.type, "video/mp4");
  EXPECT_EQ(file.delivery, "progressive");
  EXPECT_EQ(file.width, kMediaWidth);
  EXPECT_EQ(file.height, kMediaHeight);
  const std::string clip = loadAdClip(5);
  // Bitrate in kbps from the clip's byte size over its 5 seconds: 500 000 bytes give 4 000 000
  // bits, 4000 kbit, 800 kbps, with integer division at each step.
  EXPECT_EQ(file.bitrate, static_cast<int>(clip.size() * 8 / 1000 / 5));
  for (const VastTrackingEvent event :
       {VastTrackingEvent::firstQuartile, VastTrackingEvent::midpoint,
        VastTrackingEvent::thirdQuartile})
    EXPECT_EQ(document.value().trackingFor(event).size(), 1u);
  EXPECT_EQ(document.value().errors,
            std::vector<std::string>{ads.server().url(
                "/track/error?code=[ERRORCODE]&cb=[CACHEBUSTING]&tx=[TRANSACTIONID]")});

  // An ad of a length no clip has keeps its placeholder.
  const auto otherVast = client.Get("/vast?ads=15");
  ASSERT_TRUE(otherVast);
  const auto other = readVastDocument(otherVast->body);
  ASSERT_TRUE(other);
  // No 15-second clip exists, so that ad keeps its placeholder URL.
  EXPECT_EQ(other.value().mediaFiles.at(0).url, "https://cdn.example.com/15.mp4");

  const auto whole = client.Get("/media/5.mp4");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->get_header_value("Content-Type"), "video/mp4");
  EXPECT_TRUE(whole->body == clip);
  // HTTP ranges are inclusive, so bytes 0 to 99 are the first 100 bytes, answered with 206.
  const auto part = client.Get("/media/5.mp4", {{"Range", "bytes=0-99"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_TRUE(part->body == clip.substr(0, 100));
  const auto none = client.Get("/media/7.mp4");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 404);

  // A player reads it over HTTP and finds the clip's colour in the middle.
  const std::optional<Frame> frame = frameAt(file.url, 5 * GST_SECOND / 2);
  ASSERT_TRUE(frame);
  EXPECT_TRUE(near(frame->centre, findAdClip(5)->colour()));
}

TEST(RealMediaAdServer, BrokenMediaCannotPlay) {
  AdServer ads;  // broken media need no generated clips
  ads.start();
  httplib::Client client("127.0.0.1", ads.server().port());

  const auto vast = client.Get("/vast?ads=5&media=broken");
  ASSERT_TRUE(vast);
  const auto document = readVastDocument(vast->body);
  ASSERT_TRUE(document);
  EXPECT_EQ(document.value().mediaFiles.at(0).url, ads.brokenMediaURL());
  // The helper builds the same VAST URL as the request above.
  EXPECT_EQ(ads.brokenMediaVastURL({5}), ads.server().url("/vast?ads=5&media=broken"));

  const auto broken = client.Get("/media/broken.mp4");
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->status, 200);
  EXPECT_EQ(broken->get_header_value("Content-Type"), "video/mp4");
  // The broken file is served as a non-trivial MP4 of at least 1 KiB, yet cannot be prerolled.
  EXPECT_GE(broken->body.size(), 1024u);
  Element pipeline = pipelineOn("uridecodebin name=src ! fakesink", ads.brokenMediaURL());
  ASSERT_TRUE(pipeline);
  EXPECT_FALSE(preroll(pipeline.get()));
  // Back to NULL before the Element releases the pipeline.
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);

  // Without real media the clips are not served, and the ads keep their
  // placeholders.
  const auto clip = client.Get("/media/5.mp4");
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->status, 404);
  const auto placeholderVast = client.Get("/vast?ads=5");
  ASSERT_TRUE(placeholderVast);
  const auto placeholder = readVastDocument(placeholderVast->body);
  ASSERT_TRUE(placeholder);
  EXPECT_EQ(placeholder.value().mediaFiles.at(0).url, "https://cdn.example.com/5.mp4");
}

TEST(RealMediaAdServer, KeepsTheLastErrorCode) {
  AdServer ads;
  ads.start();
  // Nothing is recorded before any error ping.
  EXPECT_EQ(ads.lastErrorCode(), std::nullopt);
  httplib::Client client("127.0.0.1", ads.server().port());
  for (const char* code : {"400", "405"})
    ASSERT_TRUE(client.Get(std::string("/track/error?code=") + code));
  // The later of the two codes wins, and each ping counts as a hit.
  EXPECT_EQ(ads.lastErrorCode(), "405");
  EXPECT_EQ(ads.trackingHits("error"), 2u);
}

}  // namespace
}  // namespace telvora::testkit
