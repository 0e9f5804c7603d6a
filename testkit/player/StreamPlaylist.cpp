/*
 * Turns a playlist body into a StreamPlaylist. The generic HLS parser checks the text and tells a
 * master playlist from a media playlist, then one of two readers walks the tags in order,
 * resolving each URI against the URL that answered. The first bad tag or URI stops the walk and
 * returns a failure whose detail quotes that tag, so no partly read playlist ever comes back.
 */
#include "testkit/player/StreamPlaylist.hpp"

#include "base/Number.hpp"
#include "base/Trim.hpp"
#include "base/UrlReference.hpp"
#include "playlist/CueTagValues.hpp"
#include "playlist/Playlist.hpp"

#include <charconv>
#include <limits>

namespace telvora {
namespace {

using Read = Result<StreamPlaylist, StreamPlaylistError>;

// One day in seconds, the upper bound for EXTINF and EXT-X-TARGETDURATION; the error texts below
// repeat it as 86400.
constexpr double kLongestDuration = 24 * 60 * 60;

// Rebuilds the tag as written, for error messages: a tag without a name gives just its value, and
// a named tag with an empty value gives just its name, with no colon.
std::string quoted(const hls::Tag& tag) {
  std::string text = tag.name ? std::string(*tag.name) : std::string();
  if (tag.name && !tag.value.empty()) text += ":";
  text += tag.value;
  return "\"" + text + "\"";
}

Read badTag(const hls::Tag& tag, std::string_view why) {
  return Read::failure(StreamPlaylistError::badTag, quoted(tag) + ": " + std::string(why));
}

Read badURI(const hls::Tag& tag) {
  return Read::failure(StreamPlaylistError::badURI, quoted(tag) + " does not make a URL");
}

// readNumber does the parsing; negatives and anything above a day are refused, so 6.006 passes and
// 90000 fails.
std::optional<double> readDuration(std::string_view text) {
  const std::optional<double> seconds = readNumber(text);
  if (!seconds || *seconds < 0 || *seconds > kLongestDuration) return std::nullopt;
  return seconds;
}

// Only the whole trimmed text, as decimal digits, counts: " 42 " gives 42, while "42x", "", "-1"
// and values beyond 64 bits give nothing.
std::optional<std::uint64_t> readSequence(std::string_view text) {
  text = trimSpace(text);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A URI line is a variant only right after EXT-X-STREAM-INF; the first variant fills variantURL
// and later ones go to otherVariantURLs in order. Of the EXT-X-MEDIA tags, only AUDIO and
// SUBTITLES entries with a URI are kept.
Read readMaster(const hls::Playlist& playlist, std::string_view url) {
  StreamPlaylist master;
  bool afterStreamInf = false;
  for (const hls::Tag& tag : playlist.tags) {
    if (tag.isURI()) {
      // A URI line not preceded by EXT-X-STREAM-INF is passed over rather than failing the
      // playlist.
      if (!afterStreamInf) continue;
      afterStreamInf = false;
      std::optional<std::string> variant = resolveReference(url, tag.value);
      if (!variant) return badURI(tag);
      if (master.variantURL) {
        master.otherVariantURLs.push_back(std::move(*variant));
      } else {
        master.variantURL = std::move(variant);
      }
    } else if (*tag.name == "#EXT-X-STREAM-INF") {
      afterStreamInf = true;
    } else if (*tag.name == "#EXT-X-MEDIA") {
      const auto type = manifest::attributeValue(tag.value, "TYPE");
      const auto uri = manifest::attributeValue(tag.value, "URI");
      if (!uri || !type || (*type != "AUDIO" && *type != "SUBTITLES")) continue;
      std::optional<std::string> rendition = resolveReference(url, *uri);
      if (!rendition) return badURI(tag);
      master.renditionURLs.push_back(std::move(*rendition));
    }
  }
  // Without any variant the result would read as a media playlist, since isMaster() tests
  // variantURL, so this case fails instead.
  if (!master.variantURL)
    return Read::failure(StreamPlaylistError::noVariant, "a master playlist without a variant");
  return Read::success(std::move(master));
}

// Each EXTINF sets the duration for the next URI line only; a second EXTINF before that line
// replaces the first. Sequence numbers are given after the walk because EXT-X-MEDIA-SEQUENCE may
// come after segments.
Read readMedia(const hls::Playlist& playlist, std::string_view url) {
  StreamPlaylist media;
  std::optional<double> duration;  // of the next URI line
  for (const hls::Tag& tag : playlist.tags) {
    if (tag.isURI()) {
      if (!duration) return badTag(tag, "a segment without EXTINF");
      std::optional<std::string> segment = resolveReference(url, tag.value);
      if (!segment) return badURI(tag);
      media.segments.push_back({0, *duration, std::move(*segment)});
      duration.reset();
    } else if (*tag.name == "#EXTINF") {
      // Only the text before the first comma is the duration; a title after it is ignored.
      duration = readDuration(tag.value.substr(0, tag.value.find(',')));
      if (!duration) return badTag(tag, "no duration from 0 to 86400 seconds");
    } else if (*tag.name == "#EXT-X-TARGETDURATION") {
      const std::optional<double> target = readDuration(tag.value);
      if (!target) return badTag(tag, "no duration from 0 to 86400 seconds");
      media.targetDuration = *target;
    } else if (*tag.name == "#EXT-X-MEDIA-SEQUENCE") {
      const std::optional<std::uint64_t> sequence = readSequence(tag.value);
      if (!sequence) return badTag(tag, "not an unsigned integer");
      media.mediaSequence = *sequence;
    } else if (*tag.name == "#EXT-X-ENDLIST") {
      media.endList = true;
    }
  }
  // Keeps one number free after the last segment, for the segment to come.
  if (media.segments.size() > std::numeric_limits<std::uint64_t>::max() - media.mediaSequence) {
    return Read::failure(StreamPlaylistError::badTag,
                         "the media sequence runs past the largest sequence number");
  }
  for (std::size_t i = 0; i < media.segments.size(); ++i)
    media.segments[i].sequence = media.mediaSequence + i;
  return Read::success(std::move(media));
}

}  // namespace

// A master playlist goes to readMaster and every other kind to readMedia; a parse failure becomes
// notAPlaylist carrying the parser's detail.
Result<StreamPlaylist, StreamPlaylistError> StreamPlaylist::read(std::string_view body,
                                                                 std::string_view url) {
  Result<hls::Playlist, hls::ParseError> parsed = hls::Playlist::parse(body);
  if (!parsed) return Read::failure(StreamPlaylistError::notAPlaylist, parsed.detail());
  const hls::Playlist& playlist = parsed.value();
  return playlist.kind == hls::Playlist::Kind::master ? readMaster(playlist, url)
                                                      : readMedia(playlist, url);
}

}  // namespace telvora
