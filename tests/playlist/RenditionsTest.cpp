#include "playlist/ManifestParser.hpp"
#include "playlist/Renditions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace telvora {
namespace {

using Role = hls::Renditions::Role;

// A master as the proxy hands it over: relative URIs as written, absolute
// ones turned to the proxy (its own origin, or another under /.telvora/).
constexpr std::string_view kMaster =
    "#EXTM3U\n"
    "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"en\",URI=\"audio/en.m3u8\"\n"
    "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"fr\","
    "URI=\"http://localhost:8811/.telvora/https/cdn.example.com:443/fr.m3u8?t=1\"\n"
    "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",NAME=\"en\",URI=\"../subs/en.m3u8\"\n"
    "#EXT-X-MEDIA:TYPE=CLOSED-CAPTIONS,GROUP-ID=\"c\",NAME=\"cc\",INSTREAM-ID=\"CC1\"\n"
    "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=90000,URI=\"/vod/iframes.m3u8\"\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=800000,AUDIO=\"a\",SUBTITLES=\"s\"\n"
    "video/low.m3u8?session=9\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=2400000,AUDIO=\"a\"\n"
    "http://localhost:8811/vod/video/high.m3u8\n";

TEST(Renditions, KnowsEachMediaPlaylistOfTheMasterByItsRequestTarget) {
  hls::Renditions renditions;
  renditions.readMaster("/vod/master.m3u8?token=x", kMaster);
  const struct {
    std::string_view target;
    Role role;
  } cases[] = {
      {"/vod/audio/en.m3u8", Role::audio},
      {"/.telvora/https/cdn.example.com:443/fr.m3u8?t=1", Role::audio},
      {"/subs/en.m3u8", Role::subtitles},
      {"/vod/iframes.m3u8", Role::iFrames},
      {"/vod/video/low.m3u8?session=9", Role::video},
      {"/vod/video/high.m3u8", Role::video},
      // A query the player added: the path alone tells.
      {"/vod/audio/en.m3u8?_HLS_msn=4", Role::audio},
      {"/vod/./audio/../audio/en.m3u8", Role::audio},
      // Named by no master: the video, as a media playlist loaded directly.
      {"/vod/other.m3u8", Role::video},
      {"/vod/AUDIO/en.m3u8", Role::video},
  };
  for (const auto& row : cases)
    EXPECT_EQ(renditions.role(row.target), row.role) << row.target;
}

TEST(Renditions, AVariantNamedAlsoAsARenditionIsTheVideoAndTheLatestMasterDecides) {
  hls::Renditions renditions;
  renditions.readMaster(
      "/a/master.m3u8",
      "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"x\",URI=\"v.m3u8\"\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"y\",URI=\"sound.m3u8\"\n");
  EXPECT_EQ(renditions.role("/a/v.m3u8"), Role::video);
  EXPECT_EQ(renditions.role("/a/sound.m3u8"), Role::audio);
  // A media playlist is no master: what the master said stays.
  renditions.readMaster("/a/sound.m3u8", "#EXTM3U\n#EXTINF:4,\ns.ts\n");
  EXPECT_EQ(renditions.role("/a/sound.m3u8"), Role::audio);
  renditions.readMaster("/b/master.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n");
  EXPECT_EQ(renditions.role("/a/sound.m3u8"), Role::video);
}

Bytes bytes(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

// The video's cue points survive the renditions loaded after it; a variant
// (the one played, or the one switched to) replaces them, cue tags or none.
TEST(Renditions, OnlyTheVideoVariantsPlaylistsSetTheCuePoints) {
  const std::string marked =
      "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\na.ts\n#EXT-X-CUE-OUT:20\n#EXTINF:10,\n"
      "b.ts\n#EXTINF:10,\nc.ts\n#EXT-X-CUE-IN\n#EXTINF:10,\nd.ts\n";
  const std::string plain = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\na.ts\n";
  ManifestParser parser;
  parser.playlistLoaded("/vod/master.m3u8", bytes(std::string(kMaster)));
  const auto count = [&parser] { return parser.cuePoints() ? parser.cuePoints()->size() : 99; };

  parser.playlistLoaded("/vod/video/low.m3u8?session=9", bytes(marked));
  EXPECT_EQ(count(), 1u);
  for (const char* rendition : {"/vod/audio/en.m3u8", "/subs/en.m3u8", "/vod/iframes.m3u8"}) {
    parser.playlistLoaded(rendition, bytes(plain));
    EXPECT_EQ(count(), 1u) << rendition;
    EXPECT_EQ(parser.timeCounter(), 40) << rendition;
  }
  parser.playlistLoaded("/vod/video/high.m3u8", bytes(marked));
  EXPECT_EQ(count(), 1u);
  parser.playlistLoaded("/vod/video/high.m3u8", bytes(plain));
  EXPECT_EQ(count(), 0u);
  parser.playlistLoaded("/vod/elsewhere.m3u8", bytes(marked));
  EXPECT_EQ(count(), 1u);
}

}  // namespace
}  // namespace telvora
