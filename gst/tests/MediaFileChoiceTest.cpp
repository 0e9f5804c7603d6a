// Which of an ad's media files is played: one the pipeline decodes, fetched
// progressively, nearest the view's size and then its bitrate.
#include "MediaFileChoice.hpp"

#include <gtest/gtest.h>

namespace telvora::gst {
namespace {

AdMediaFile file(std::string url, std::string type, std::string delivery, int width, int height,
                 int bitrate = 0) {
  return {std::move(url), std::move(type), std::move(delivery), width, height, bitrate};
}

TEST(MediaFileChoice, PicksADecodableProgressiveFileNearestTheView) {
  struct Case {
    const char* name;
    std::vector<AdMediaFile> files;
    const char* expected;  // null: none can be played
  };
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
      {"nothing playable", {file("flash", "application/x-shockwave-flash", "", 640, 360)}, nullptr},
      {"no media files", {}, nullptr},
  };
  for (const Case& c : cases) {
    LinearAd ad;
    ad.mediaFiles = c.files;
    const AdMediaFile* chosen = chooseMediaFile(ad, 640, 360);
    if (!c.expected) {
      EXPECT_EQ(chosen, nullptr) << c.name;
    } else {
      ASSERT_NE(chosen, nullptr) << c.name;
      EXPECT_EQ(chosen->url, c.expected) << c.name;
    }
  }
}

}  // namespace
}  // namespace telvora::gst
