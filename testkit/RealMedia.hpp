#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace telvora::testkit {

// Real audio and video for tests that play for real, generated with
// GStreamer at build time by telvora_make_media (testkit/media/MakeMedia.cpp)
// into the build tree, never committed. Everything here describes what that
// program writes: it includes this header, so the two cannot drift apart.
//
// Every picture is 640x360 at 30 frames per second, H.264 with AAC stereo
// at 48 kHz:
//
//   content/seg00000.ts ...  the content: SMPTE colour bars with the stream
//                            time drawn near the bottom edge, a 440 Hz tone,
//                            MPEG-TS in segments of exactly 2 s that each
//                            start with a key frame.
//   ads/<seconds>.mp4        one ad clip per row of kAdClips: progressive MP4
//                            (its index ahead of the media data) of exactly
//                            <seconds>, one flat colour over the whole frame
//                            with a label ("AD 5 s") near the top edge.
//   ads/hls/<seconds>/...    the same clip as an HLS on-demand asset, as an
//                            interstitial plays it: index.m3u8, the media
//                            playlist of assetPlaylistText(<seconds>)
//                            (HlsStreams.hpp), and seg/0.ts ..., MPEG-TS
//                            segments of kAdAssetSegmentSeconds (the last one
//                            shorter) that each start with a key frame. The
//                            MP4's own coded frames, packaged again.
//   stamp                    written last, once all of it is there.

inline constexpr int kMediaWidth = 640;
inline constexpr int kMediaHeight = 360;
inline constexpr int kMediaFramesPerSecond = 30;

inline constexpr std::int64_t kContentSegmentCount = 30;
inline constexpr double kContentSegmentSeconds = 2;

struct MediaColour {
  std::uint8_t red, green, blue;
};

// The colour at the centre of every content frame: the green bar.
inline constexpr MediaColour kContentCentreColour{0, 255, 0};

struct AdClip {
  std::int64_t seconds;
  std::uint8_t red, green, blue;

  constexpr MediaColour colour() const { return {red, green, blue}; }
};

// Saturated colours, far from one another, from black and white, and from
// the content's centre.
inline constexpr std::array<AdClip, 6> kAdClips{{
    {3, 220, 40, 40},    // red
    {4, 40, 70, 220},    // blue
    {5, 235, 215, 40},   // yellow
    {6, 200, 40, 200},   // magenta
    {8, 40, 200, 215},   // cyan
    {10, 240, 130, 20},  // orange
}};

// The clip of `seconds`, or null when there is none of that length.
constexpr const AdClip* findAdClip(std::int64_t seconds) {
  for (const AdClip& clip : kAdClips)
    if (clip.seconds == seconds) return &clip;
  return nullptr;
}

// The length of an HLS ad asset's segments; a clip's asset has
// adAssetSegmentCount() of them.
inline constexpr std::int64_t kAdAssetSegmentSeconds = 2;
constexpr std::int64_t adAssetSegmentCount(std::int64_t seconds) {
  return (seconds + kAdAssetSegmentSeconds - 1) / kAdAssetSegmentSeconds;
}

// Where the files are, relative to the media directory.
inline std::string contentSegmentName(std::int64_t index) {
  char name[40];
  std::snprintf(name, sizeof name, "content/seg%05lld.ts", static_cast<long long>(index));
  return name;
}
inline std::string adClipName(std::int64_t seconds) {
  return "ads/" + std::to_string(seconds) + ".mp4";
}
inline std::string adAssetPlaylistName(std::int64_t seconds) {
  return "ads/hls/" + std::to_string(seconds) + "/index.m3u8";
}
inline std::string adAssetSegmentName(std::int64_t seconds, std::int64_t index) {
  return "ads/hls/" + std::to_string(seconds) + "/seg/" + std::to_string(index) + ".ts";
}

// The media directory of this build; nullopt when the build made no media
// (built without GStreamer). Defined by the test kit, not by the generator.
std::optional<std::filesystem::path> realMediaDir();

// Why the media in `dir` cannot be read, or nothing when they are all there
// (the generator writes the stamp last). An installed program finds them
// only while the build tree that made them is there.
std::optional<std::string> missingRealMedia(
    const std::optional<std::filesystem::path>& dir = realMediaDir());

// The bytes of content segments 0 ... kContentSegmentCount - 1, in order, of
// the clip of `seconds`, and of its HLS asset's playlist and segment
// `index`. Throw std::runtime_error when the build made no media, there is
// no such clip or segment, or a file cannot be read.
std::vector<std::string> loadContentSegments();
std::string loadAdClip(std::int64_t seconds);
std::string loadAdAssetPlaylist(std::int64_t seconds);
std::string loadAdAssetSegment(std::int64_t seconds, std::int64_t index);

}  // namespace telvora::testkit
