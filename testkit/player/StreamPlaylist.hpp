#pragma once

#include <telvora/Result.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvora {

// One segment of a media playlist, its URL resolved.
struct MediaSegment {
  std::uint64_t sequence = 0;  // EXT-X-MEDIA-SEQUENCE plus its place in the list
  double duration = 0;         // EXTINF, seconds
  std::string url;
  friend bool operator==(const MediaSegment&, const MediaSegment&) = default;
};

enum class StreamPlaylistError {
  notAPlaylist,  // not an HLS playlist at all
  noVariant,     // a master playlist without a variant stream
  badTag,        // a tag the player needs holds no usable value
  badURI,        // a URI that does not make a URL against the playlist's
};

// What the simulated player takes from a playlist body: the variants and
// the renditions of a master playlist, or the segments of a media playlist. Relative URIs are
// resolved against `url`, the URL that answered with the body.
//
// The reader is strict about what it uses: a segment URI without an EXTINF
// before it, a duration that is no finite number from 0 to a day, or a media
// sequence that is no unsigned integer fails the whole playlist rather than
// playing something else than the stream says. Pure; any thread.
struct StreamPlaylist {
  // Set for a master playlist: the URI of its first EXT-X-STREAM-INF, and
  // those of the others, in order.
  std::optional<std::string> variantURL;
  std::vector<std::string> otherVariantURLs;
  // A master playlist's audio and subtitle renditions (EXT-X-MEDIA with a URI).
  std::vector<std::string> renditionURLs;
  // The rest describes a media playlist.
  double targetDuration = 0;  // EXT-X-TARGETDURATION; 0 when absent
  std::uint64_t mediaSequence = 0;
  bool endList = false;
  std::vector<MediaSegment> segments;

  bool isMaster() const { return variantURL.has_value(); }

  static Result<StreamPlaylist, StreamPlaylistError> read(std::string_view body,
                                                          std::string_view url);
};

}  // namespace telvora
