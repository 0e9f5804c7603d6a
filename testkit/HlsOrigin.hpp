#pragma once

#include <telvora/platform/Clock.hpp>

#include "testkit/HlsStreams.hpp"
#include "testkit/LocalServer.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace telvora::testkit {

// A local HLS origin for tests and the demo: streams generated from a few
// numbers, served by a LocalServer on 127.0.0.1 and an ephemeral port.
//
// For a stream called NAME it serves /NAME/master.m3u8 (one variant),
// /NAME/index.m3u8 (the media playlist), /NAME/audio.m3u8 (the audio
// rendition's, when the stream has one) and /NAME/seg/N.ts (segment N,
// `segmentBytes` bytes of filler, or real media from the overloads below).
// Beside the streams it serves HLS ad assets for interstitials:
// /ads/Ns.m3u8 (an on-demand playlist of N seconds, "4s.m3u8",
// "2.5s-b.m3u8") and their filler segments; and, where the build made real
// media (RealMedia.hpp), /ads/real/N/index.m3u8, the generated ad clip of N
// seconds as an HLS asset, with its segments at /ads/real/N/seg/I.ts (404
// for a length no clip has, or without the media).
// An on-demand playlist holds all segments and ends with EXT-X-ENDLIST. A
// live playlist's window slides on `clock`: at clock time t it starts with
// segment floor(t / segmentSeconds), whose number is its media sequence, and
// a segment can be fetched once it has appeared.
//
// Add the streams, then start(): the server serves from the first of
// start(), masterURL() and mediaURL() on, and its streams are fixed from
// there. Thread-safe from then on; failPath(), delayPath() and requestCount()
// of server() break or watch single paths.
class HlsOrigin {
 public:
  // `clock`: what live windows slide on; null takes a steady clock.
  explicit HlsOrigin(std::shared_ptr<const Clock> clock = nullptr);

  void addStream(const std::string& name, StreamSettings settings);
  // A stream of real media: segment N is segments[N % segments.size()]
  // (files of MPEG-TS), and the playlist marks where they start over
  // (settings.loopEvery becomes segments.size(); segmentBytes is unused).
  // std::invalid_argument without segments.
  void addStream(const std::string& name, StreamSettings settings,
                 std::vector<std::string> segments);
  // A stream of the content the build generated (RealMedia.hpp): segments
  // of kContentSegmentSeconds (whatever settings.segmentSeconds says), which
  // start over after kContentSegmentCount. std::runtime_error when the build
  // made no media.
  void addRealStream(const std::string& name, StreamSettings settings);
  void start();

  std::string masterURL(const std::string& name) const;
  std::string mediaURL(const std::string& name) const;
  LocalServer& server() { return server_; }

  // The media playlist of `name` as it is served now.
  std::string mediaPlaylist(const std::string& name) const;

 private:
  struct Stream {
    StreamSettings settings;
    // Segment N is segments[N % segments.size()]: one for filler streams.
    std::vector<std::string> segments;
  };
  // The segments of the playlist now: [first, end).
  std::pair<std::int64_t, std::int64_t> window(const Stream& stream) const;

  std::shared_ptr<const Clock> clock_;
  std::map<std::string, Stream> streams_;  // fixed once started
  // Last, so its threads are gone before the state they use.
  LocalServer server_;
};

}  // namespace telvora::testkit
