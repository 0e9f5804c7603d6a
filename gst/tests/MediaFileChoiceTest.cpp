// Which of an ad's media files is played: one the pipeline decodes, fetched
// progressively, or else an HLS playlist it streams; nearest the view's size
// and then its bitrate.
#include "MediaFileChoice.hpp"

#include <gtest/gtest.h>

namespace telvora::gst {
namespace {

// Fills the fields in aggregate order: url, type, delivery, width, height and bitrate. A bitrate
// of 0 stands for none given.
AdMediaFile file(std::string url, std::string type, std::string delivery, int width, int height,
                 int bitrate = 0) {
  return {std::move(url), std::move(type), std::move(delivery), width, height, bitrate};
}

// Every case is chosen for a 640 x 360 view. The expected value is compared against the chosen
// file's URL.
TEST(MediaFileChoice, PicksADecodableProgressiveFileNearestTheView) {
  struct Case {
    const char* name;
    std::vector<AdMediaFile> files;
    const char* expected;  // null: none can be played
  };
  // For example, in the first case the 640 x 360 file matches the view exactly, so it beats the
  // 1280 x 720 and 1920 x 1080 files.
  const Case cases[] = {
      {"nearest size wins",
       {file("1080", "video/mp4", "progressive", 1920, 1080),
        file("360", "video/mp4", "progressive", 640, 360),
        file("720", "video/mp4", "progressive", 1280, 720)},
       "360"},
      {"then the bitrate a 640x360 picture wants (about 576 kbit/s)",
       {file("high", "video/mp4", "progressive", 640, 360, 4000),
        file("right", "video/mp4", "progressive", 640, 360, 600),
        file("low", "video/mp4", "progressive", 640, 360, 100)},
       "right"},
      {"streaming delivery and interactive types are passed over",
       {file("stream", "video/mp4", "streaming", 640, 360),
        file("script", "application/javascript", "progressive", 640, 360),
        file("manifest", "application/x-mpegURL", "progressive", 640, 360),
        file("webm", "video/webm", "progressive", 1280, 720)},
       "webm"},
      {"types are read without their parameters and case",
       {file("mp4", " Video/MP4; codecs=\"avc1.42E01E\"", "", 640, 360)},
       "mp4"},
      {"a file of unknown size comes after one of known size",
       {file("unknown", "video/mp4", "progressive", 0, 0),
        file("known", "video/mp4", "progressive", 3840, 2160)},
       "known"},
      {"an HLS playlist, as an interstitial's asset comes",
       {file("asset", "application/x-mpegURL", "streaming", 1280, 720)},
       "asset"},
      {"a progressive file comes before an HLS playlist of a nearer size",
       {file("hls", "application/vnd.apple.mpegurl", "streaming", 640, 360),
        file("mp4", "video/mp4", "progressive", 1920, 1080)},
       "mp4"},
      {"HLS by either type or by its path, then the nearest size",
       {file("https://ads.example/big.M3U8?token=1#t", "", "", 1920, 1080),
        file("vnd", "APPLICATION/VND.APPLE.MPEGURL; charset=utf-8", "", 640, 360),
        file("x", "application/x-mpegurl", "streaming", 1280, 720)},
       "vnd"},
      {"a playlist found by its path alone",
       {file("https://ads.example/a/index.m3u8?token=1", "", "streaming", 0, 0)},
       "https://ads.example/a/index.m3u8?token=1"},
      {"an HLS playlist said to be progressive is not streamed",
       {file("manifest", "application/x-mpegURL", "progressive", 640, 360),
        file("path.m3u8", "video/mp4", "progressive", 640, 360)},
       nullptr},
      {"nothing playable", {file("flash", "application/x-shockwave-flash", "", 640, 360)}, nullptr},
      {"no media files", {}, nullptr},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh ad holding only its media files.
    LinearAd ad;
    ad.mediaFiles = c.files;
    // The result is read within the same iteration, while `ad` still exists.
    const AdMediaFile* chosen = chooseMediaFile(ad, 640, 360);
    if (!c.expected) {
      EXPECT_EQ(chosen, nullptr) << c.name;
    } else {
      // `ASSERT_NE` stops the test on a null result, before `chosen->url` would be read.
      ASSERT_NE(chosen, nullptr) << c.name;
      EXPECT_EQ(chosen->url, c.expected) << c.name;
    }
  }
}

}  // namespace
}  // namespace telvora::gst
