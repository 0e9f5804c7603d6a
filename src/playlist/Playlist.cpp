#include "playlist/Playlist.hpp"

#include "base/Number.hpp"
#include "base/Trim.hpp"

#include <string.h>  // memrchr
#include <algorithm>
#include <array>
#include <cstring>

namespace telvora::hls {
namespace {

constexpr std::string_view kHeader = "#EXTM3U";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Walks the lines of a body, trimmed, one at a time.
class Lines {
 public:
  explicit Lines(std::string_view body) : rest_(body) {}

  bool next(std::string_view& line) {
    while (!rest_.empty()) {
      const void* found = std::memchr(rest_.data(), '\n', rest_.size());
      const std::size_t length =
          found ? static_cast<std::size_t>(static_cast<const char*>(found) - rest_.data())
                : rest_.size();
      line = trimSpace(rest_.substr(0, length));
      rest_.remove_prefix(found ? length + 1 : length);
      if (!line.empty()) return true;
    }
    return false;
  }

 private:
  std::string_view rest_;
};

// How far into a body the header may start: room for a few lines of
// comments and blank lines before it, while a body that is no playlist but
// looks like comments costs at most this much to refuse.
constexpr std::size_t kHeaderSearchLimit = 4096;

// Where the lines after the header begin, or whether the body is no
// playlist or needs more bytes to tell (`whole`: no more will come). Only
// blank lines and comments may come before the header, and only within the
// first kHeaderSearchLimit bytes; any other line before it refuses the body
// there, so a segment or an error page costs its first bytes.
struct HeaderSearch {
  Playlist::Start start;
  std::string_view rest;  // the text after the header line's "#EXTM3U"
};

HeaderSearch findHeader(std::string_view body, bool whole) {
  const HeaderSearch refused{Playlist::Start::no, {}};
  const HeaderSearch more{whole ? Playlist::Start::no : Playlist::Start::undecided, {}};
  if (kByteOrderMark.starts_with(body.substr(0, kByteOrderMark.size())) &&
      body.size() < kByteOrderMark.size())
    return more;
  if (body.starts_with(kByteOrderMark)) body.remove_prefix(kByteOrderMark.size());
  const std::size_t limit = std::min(body.size(), kHeaderSearchLimit);
  std::size_t at = 0;
  while (at < limit) {
    if (isLineSpace(body[at]) || body[at] == '\n') {
      ++at;
      continue;
    }
    std::string_view rest = body.substr(at);
    if (rest.starts_with(kHeader)) {
      rest.remove_prefix(kHeader.size());
      std::size_t end = 0;
      while (end < rest.size() && rest[end] != '\n') {
        if (!isLineSpace(rest[end])) return refused;  // "#EXTM3UX"
        ++end;
      }
      if (end == rest.size() && !whole) return more;  // "#EXTM3U" then perhaps "X"
      return {Playlist::Start::yes, rest};
    }
    if (kHeader.starts_with(rest)) return more;  // "#EXT" so far
    if (rest.front() != '#' || rest.substr(1).starts_with("EXT")) return refused;
    const void* lineEnd = std::memchr(body.data() + at, '\n', limit - at);  // a comment
    if (!lineEnd) return limit < kHeaderSearchLimit ? more : refused;
    at = static_cast<std::size_t>(static_cast<const char*>(lineEnd) - body.data()) + 1;
  }
  return limit < kHeaderSearchLimit ? more : refused;
}

// The lines after the header, or nothing when the body is no playlist.
std::optional<Lines> bodyLines(std::string_view body) {
  const HeaderSearch search = findHeader(body, true);
  if (search.start != Playlist::Start::yes) return std::nullopt;
  return Lines(search.rest);
}

// A tag line split into name and value; a URI line; or nothing for a comment.
std::optional<Tag> readTag(std::string_view line) {
  if (line.front() != '#') return Tag{std::nullopt, line};
  if (!line.starts_with("#EXT")) return std::nullopt;
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return Tag{line, {}};
  return Tag{line.substr(0, colon), line.substr(colon + 1)};
}

constexpr std::array<std::string_view, 6> kMasterTags = {
    "#EXT-X-STREAM-INF",   "#EXT-X-MEDIA",       "#EXT-X-I-FRAME-STREAM-INF",
    "#EXT-X-SESSION-DATA", "#EXT-X-SESSION-KEY", "#EXT-X-CONTENT-STEERING"};

constexpr std::array<std::string_view, 23> kMediaTags = {"#EXTINF",
                                                         "#EXT-X-TARGETDURATION",
                                                         "#EXT-X-MEDIA-SEQUENCE",
                                                         "#EXT-X-DISCONTINUITY-SEQUENCE",
                                                         "#EXT-X-ENDLIST",
                                                         "#EXT-X-PLAYLIST-TYPE",
                                                         "#EXT-X-I-FRAMES-ONLY",
                                                         "#EXT-X-BYTERANGE",
                                                         "#EXT-X-DISCONTINUITY",
                                                         "#EXT-X-KEY",
                                                         "#EXT-X-MAP",
                                                         "#EXT-X-PROGRAM-DATE-TIME",
                                                         "#EXT-X-GAP",
                                                         "#EXT-X-BITRATE",
                                                         "#EXT-X-PART",
                                                         "#EXT-X-PART-INF",
                                                         "#EXT-X-SERVER-CONTROL",
                                                         "#EXT-X-SKIP",
                                                         "#EXT-X-PRELOAD-HINT",
                                                         "#EXT-X-RENDITION-REPORT",
                                                         "#EXT-X-CUE-OUT",
                                                         "#EXT-X-CUE-OUT-CONT",
                                                         "#EXT-X-CUE-IN"};

template <std::size_t N>
bool isOneOf(std::string_view name, const std::array<std::string_view, N>& names) {
  for (std::string_view candidate : names)
    if (name == candidate) return true;
  return false;
}

// The kind a tag shows, if it shows one. A URI line met before any variant
// tag is a segment.
std::optional<Playlist::Kind> kindOf(const Tag& tag) {
  if (!tag.name) return Playlist::Kind::media;
  if (isOneOf(*tag.name, kMediaTags)) return Playlist::Kind::media;
  if (isOneOf(*tag.name, kMasterTags)) return Playlist::Kind::master;
  return std::nullopt;
}

Result<Playlist, ParseError> notAPlaylist() {
  return Result<Playlist, ParseError>::failure(ParseError::notAPlaylist,
                                               "the body does not start with #EXTM3U");
}

Result<Playlist, ParseError> emptyPlaylist() {
  return Result<Playlist, ParseError>::failure(ParseError::empty,
                                               "the playlist has neither variants nor segments");
}

}  // namespace

std::optional<std::string_view> Playlist::afterHeader(std::string_view body) {
  const HeaderSearch search = findHeader(body, true);
  if (search.start != Start::yes) return std::nullopt;
  return search.rest;
}

Playlist::Start Playlist::startsAsPlaylist(std::string_view firstBytes, bool whole) {
  return findHeader(firstBytes, whole).start;
}

Result<Playlist, ParseError> Playlist::parse(std::string_view body) {
  std::optional<Lines> lines = bodyLines(body);
  if (!lines) return notAPlaylist();
  Playlist playlist;
  playlist.tags.reserve(body.size() / 32);
  std::optional<Kind> kind;
  std::string_view line;
  while (lines->next(line)) {
    std::optional<Tag> tag = readTag(line);
    if (!tag) continue;
    if (!kind) kind = kindOf(*tag);
    playlist.tags.push_back(*tag);
  }
  if (!kind) return emptyPlaylist();
  playlist.kind = *kind;
  return Result<Playlist, ParseError>::success(std::move(playlist));
}

Result<Playlist::Kind, ParseError> Playlist::classify(std::string_view body) {
  using KindResult = Result<Kind, ParseError>;
  std::optional<Lines> lines = bodyLines(body);
  if (!lines) return notAPlaylist().forwardFailure<Kind>();
  std::string_view line;
  while (lines->next(line)) {
    std::optional<Tag> tag = readTag(line);
    if (!tag) continue;
    if (std::optional<Kind> kind = kindOf(*tag)) return KindResult::success(*kind);
  }
  return emptyPlaylist().forwardFailure<Kind>();
}

bool Playlist::containsTag(std::string_view body, std::string_view name) {
  if (name.empty()) return false;
  // From the end back, "#" to "#": the tags asked for (#EXT-X-ENDLIST) close
  // a playlist, so an on-demand one answers at once.
  std::size_t limit = body.size();
  const auto find = [&]() -> std::size_t {
    while (limit > 0) {
      const void* hash = memrchr(body.data(), name.front(), limit);
      if (!hash) break;
      const auto at = static_cast<std::size_t>(static_cast<const char*>(hash) - body.data());
      limit = at;
      // The last byte first: it tells most other tags apart without a call.
      if (at + name.size() <= body.size() && body[at + name.size() - 1] == name.back() &&
          body.substr(at, name.size()) == name)
        return at;
    }
    return std::string_view::npos;
  };
  for (std::size_t at = find(); at != std::string_view::npos; at = find()) {
    // Only white space between the line's start and the name...
    std::size_t before = at;
    while (before > 0 && isLineSpace(body[before - 1]))
      --before;
    if (before > 0 && body[before - 1] != '\n') continue;
    // ...and after it a ":" or only white space up to the line's end.
    std::size_t after = at + name.size();
    if (after < body.size() && body[after] == ':') return true;
    while (after < body.size() && isLineSpace(body[after]))
      ++after;
    if (after == body.size() || body[after] == '\n') return true;
  }
  return false;
}

}  // namespace telvora::hls
