#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace telvora::test {

// The real players of the compatibility suite, each run as a program of its
// own, as fast as it decodes, with what it decoded written out per frame:
//
//   ffmpeg     libavformat's HLS demuxer; `-f framemd5` over every video and
//              audio stream (all variants' video, so both key URIs of the
//              AES shape are read)
//   gstreamer  playbin3 with hlsdemux2 (compat_gst_frames): each decoded
//              video frame's md5 and one md5 over all decoded audio; the top
//              variant
//   mpv        its encoding mode into `framemd5` (raw video, PCM audio)
//   vlc        its HLS demuxer's output remuxed by VLC into MPEG-TS
//              (`--sout #std`), whose video frames ffmpeg decodes: the
//              frames' md5 without their timestamps
//
// ffmpeg and GStreamer run in CI (make test); mpv and VLC in `make compat`.
enum class Player { ffmpeg, gstreamer, mpv, vlc };
std::string_view playerName(Player player);

// What a player decoded from one URL.
struct Decoded {
  bool played = false;              // it ran to the end without error
  std::string failure;              // why not (exit status, its last error lines)
  std::vector<std::string> frames;  // one line per decoded frame (and audio)
  std::size_t videoFrames = 0;
  std::size_t audioFrames = 0;  // packets (ffmpeg, mpv) or samples (GStreamer)

  std::string summary() const;
};

// Header fields the player is told to send with every request.
using HeaderFields = std::vector<std::pair<std::string, std::string>>;

// Why `player` cannot run on this machine, or nothing when it can.
std::optional<std::string> playerMissing(Player player);
// Whether `player` can be told to send header fields of our choosing with
// every request. VLC has no option for it; GStreamer 1.22's hlsdemux2 sends
// only the User-Agent, Referer and cookies of its source element's fields
// with its own requests (playlists, segments), so a header token reaches
// the master alone.
bool sendsHeaderFields(Player player);

// Whether `player` keeps a cookie whose Domain attribute names the host it
// came from. libavformat 5.1 (ffmpeg, mpv) matches the attribute against
// the host and its port, so on any port but 80 it never sends that cookie
// back, not even straight from the origin.
bool keepsDomainCookies(Player player);

// Whether `player` plays from an origin that gzips every playlist whatever
// it was asked for. GStreamer 1.22 does not, not even straight from the
// origin: hlsdemux2 fails with "Server does not support seeking" on the
// MPEG-TS shapes and stalls on CMAF (with souphttpsrc's compress on).
bool takesGzip(Player player);

// Plays `url` to its end with `player`.
Decoded play(Player player, const std::string& url, const HeaderFields& headers);

}  // namespace telvora::test
