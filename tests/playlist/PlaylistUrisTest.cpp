/*
 * Checks that rewriteUris hands each URI of a playlist, whether a whole URI line or a quoted URI
 * attribute, to a callback in text order, and splices back what it returns while every other byte
 * stays as written. When the body is no playlist or nothing changes, the very same shared buffer
 * must come back.
 */
#include "playlist/PlaylistUris.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace telvora::hls {
namespace {

Bytes bytes(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

TEST(PlaylistUris, GivesEveryUriLineAndUriAttributeToTheMapAndKeepsTheRest) {
  // Each line covers one edge: a byte-order mark and a comment before #EXTM3U, CRLF endings, a
  // NAME whose quoted value holds ,URI=, a URI line whose surrounding spaces stay outside the
  // replacement, a comment mentioning URI=, an XURI attribute, and a quote that never closes.
  const std::string master =
      "\xEF\xBB\xBF\n# made by hand\n#EXTM3U\r\n"
      "#EXT-X-SESSION-DATA:DATA-ID=\"x\",URI=\"a.json\"\r\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"en,URI=no\",URI=\"en.m3u8\"\r\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=800000,AUDIO=\"aud\"\r\n"
      "  low.m3u8?uri=1  \r\n"
      "# URI=\"comment.m3u8\"\r\n"
      "\r\n"
      "\t# an indented comment\n"
      "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=1,URI=\"iframes.m3u8\"\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"skd://key\",IV=0x1\n"
      "#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"10@0\"\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,XURI=\"not-a-uri\",URI=\"unterminated";
  std::vector<std::string> seen;
  const Bytes rewritten = rewriteUris(bytes(master), [&seen](std::string_view uri) {
    seen.emplace_back(uri);
    return uri == "skd://key" ? std::nullopt
                              : std::optional<std::string>("<" + std::string(uri) + ">");
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"a.json", "en.m3u8", "low.m3u8?uri=1", "iframes.m3u8",
                                            "skd://key", "init.mp4"}));
  EXPECT_EQ(*rewritten,
            "\xEF\xBB\xBF\n# made by hand\n#EXTM3U\r\n"
            "#EXT-X-SESSION-DATA:DATA-ID=\"x\",URI=\"<a.json>\"\r\n"
            "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"en,URI=no\",URI=\"<en.m3u8>\"\r\n"
            "#EXT-X-STREAM-INF:BANDWIDTH=800000,AUDIO=\"aud\"\r\n"
            "  <low.m3u8?uri=1>  \r\n"
            "# URI=\"comment.m3u8\"\r\n"
            "\r\n"
            "\t# an indented comment\n"
            "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=1,URI=\"<iframes.m3u8>\"\n"
            "#EXT-X-KEY:METHOD=AES-128,URI=\"skd://key\",IV=0x1\n"
            "#EXT-X-MAP:URI=\"<init.mp4>\",BYTERANGE=\"10@0\"\n"
            "#EXT-X-MEDIA:TYPE=AUDIO,XURI=\"not-a-uri\",URI=\"unterminated");
}

TEST(PlaylistUris, LeavesWhatIsNoPlaylistOrHasNothingToReplaceAsTheSameBytes) {
  const auto everything = [](std::string_view) { return std::optional<std::string>("x"); };
  const auto nothing = [](std::string_view) { return std::optional<std::string>(); };
  for (const std::string text :
       {"segment bytes\nuri.ts\n", "#EXTM3U\n#EXTINF:2,\n\xC3(.ts\n", ""}) {
    const Bytes body = bytes(text);
    // EXPECT_EQ on Bytes compares pointers, so the input object itself is demanded, not an equal
    // copy; the second text has an invalid UTF-8 pair and is still returned untouched.
    EXPECT_EQ(rewriteUris(body, everything), body) << text;
  }
  const Bytes media = bytes("#EXTM3U\n#EXTINF:2,\na.ts\n");
  EXPECT_EQ(rewriteUris(media, nothing), media);
  EXPECT_EQ(rewriteUris(nullptr, everything), nullptr);
}

}  // namespace
}  // namespace telvora::hls
