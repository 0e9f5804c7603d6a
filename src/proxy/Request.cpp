/*
 * Decides how each player request is sent upstream and how the answer comes back.
 * upstreamRequest() builds the fetch from the route ServedOrigins gave the target, dropping the
 * fields the proxy owns. bodyRoad() chooses whether a body is collected whole or streamed. For a
 * collected body, collected() rewrites the playlist's URIs through throughProxy() and passedBack()
 * filters the answer's fields, fixing Set-Cookie and Location. answer() does the same for an
 * outcome that is already whole.
 */
#include "proxy/Request.hpp"

#include "base/Caseless.hpp"
#include "base/Trim.hpp"
#include "base/Url.hpp"
#include "playlist/Playlist.hpp"
#include "playlist/PlaylistUris.hpp"
#include "proxy/ContentDecoding.hpp"

#include <algorithm>
#include <charconv>

namespace telvora {
namespace {

// "application/vnd.apple.mpegurl; charset=utf-8" and its kin.
bool isPlaylistType(std::string_view contentType) {
  // Only the media type before any parameter is compared, so "audio/mpegurl;charset=utf-8" still
  // counts; npos as the end keeps the whole string.
  const std::size_t end = contentType.find_first_of("; \t");
  const std::string_view type = contentType.substr(0, end);
  for (std::string_view known : {"application/vnd.apple.mpegurl", "application/x-mpegurl",
                                 "audio/mpegurl", "audio/x-mpegurl"}) {
    if (equalsIgnoringCase(type, known)) return true;
  }
  return false;
}

bool isListed(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::any_of(names.begin(), names.end(),
                     [name](std::string_view listed) { return equalsIgnoringCase(name, listed); });
}

// The fields that belong to one connection, not to the exchange (RFC 9110
// 7.6.1), with those that Connection names.
bool isHopByHop(std::string_view name,
                const std::vector<std::pair<std::string, std::string>>& fields) {
  // Besides the fixed list, a field is hop-by-hop when any Connection field names it as a
  // comma-separated option: with "Connection: close, X-Foo", X-Foo is dropped too.
  if (isListed(name, {"Connection", "Keep-Alive", "Proxy-Connection", "TE", "Trailer",
                      "Transfer-Encoding", "Upgrade", "Proxy-Authenticate", "Proxy-Authorization"}))
    return true;
  for (const auto& [field, value] : fields) {
    if (!equalsIgnoringCase(field, "Connection")) continue;
    std::string_view options = value;
    while (!options.empty()) {
      const std::size_t comma = options.find(',');
      if (equalsIgnoringCase(trimSpace(options.substr(0, comma)), name)) return true;
      if (comma == std::string_view::npos) break;
      options.remove_prefix(comma + 1);
    }
  }
  return false;
}

std::optional<std::string_view> fieldOf(
    const std::vector<std::pair<std::string, std::string>>& fields, std::string_view name) {
  for (const auto& [field, value] : fields)
    if (equalsIgnoringCase(field, name)) return value;
  return std::nullopt;
}

// A Set-Cookie without its Domain attribute: the player keeps it for the
// host it asked, the proxy's.
std::string withoutDomain(std::string_view cookie) {
  std::string kept;
  std::size_t start = 0;
  bool first = true;
  // The loop uses <= so that the last part, after the final ';', is still taken; the first part
  // (name=value) is always kept, and every later attribute is kept unless its name is Domain.
  while (start <= cookie.size()) {
    std::size_t end = cookie.find(';', start);
    if (end == std::string_view::npos) end = cookie.size();
    const std::string_view part = cookie.substr(start, end - start);
    const std::string_view name = trimSpace(part.substr(0, part.find('=')));
    if (first || !equalsIgnoringCase(name, "Domain")) {
      if (!first) kept += ';';
      kept += part;
    }
    first = false;
    start = end + 1;
  }
  return kept;
}

// The first and last byte and the length of a "bytes F-L/N" Content-Range.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint64_t length = 0;
};
std::optional<ByteRange> byteRange(std::string_view value) {
  value = trimSpace(value);
  if (!value.starts_with("bytes ")) return std::nullopt;
  value.remove_prefix(6);
  ByteRange range;
  const auto number = [&value](std::uint64_t& into, char until) {
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), into);
    // A zero `until` marks the last number, which may end the text; any other number must be
    // followed by its separator, which is consumed too.
    if (error != std::errc() || (until && (end == value.data() + value.size() || *end != until)))
      return false;
    value.remove_prefix(static_cast<std::size_t>(end - value.data()) + (until ? 1 : 0));
    return true;
  };
  if (!number(range.first, '-') || !number(range.last, '/') || !number(range.length, 0) ||
      !value.empty())
    return std::nullopt;
  return range;
}

// Whether a partial answer holds the whole body.
bool coversWholeBody(std::optional<std::string_view> contentRange) {
  if (!contentRange) return false;
  const std::optional<ByteRange> range = byteRange(*contentRange);
  // For "bytes 0-99/100": first is 0, the length is 100 and 99 + 1 == 100, so the range is the
  // whole body; "bytes 0-49/100" is not.
  return range && range->first == 0 && range->length > 0 && range->last + 1 == range->length;
}

}  // namespace

std::optional<std::string> HttpServerRequest::header(std::string_view name) const {
  if (std::optional<std::string_view> value = fieldOf(headers, name)) return std::string(*value);
  return std::nullopt;
}

Request::Request(HttpServerRequest request, ServedOrigins& origins)
    : request_(std::move(request)), origins_(&origins), route_(origins.route(request_.target)) {}

std::optional<std::string> Request::upstreamURL() const {
  if (!route_) return std::nullopt;
  return route_->upstreamURL;
}

std::optional<HttpRequest> Request::upstreamRequest() const {
  if (!route_) return std::nullopt;
  HttpRequest upstream;
  upstream.url = route_->upstreamURL;
  // Only GET and HEAD reach upstream; any other method is fetched as GET.
  upstream.method = request_.method == "HEAD" ? HttpMethod::HEAD : HttpMethod::GET;
  upstream.timeoutInterval = kTimeoutSeconds;
  for (const auto& [name, value] : request_.headers) {
    // Host is rebuilt from the upstream URL and Accept-Encoding is replaced by the codings the
    // proxy can decode. A CR or LF in a field, or a colon in its name, would break the header line
    // into another, so that field is dropped.
    if (isHopByHop(name, request_.headers) ||
        isListed(name, {"Host", "Accept-Encoding", "Content-Length", "Expect"}) ||
        name.find_first_of("\r\n:") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos)
      continue;
    upstream.headers.emplace_back(name, value);
  }
  upstream.headers.emplace_back("Accept-Encoding", std::string(acceptedCodings()));
  return upstream;
}

Request::BodyRoad Request::bodyRoad(int status, std::string_view contentType,
                                    std::optional<std::string_view> contentRange,
                                    std::string_view firstBytes, bool whole) {
  // Only a 2xx answer is collected, and a 206 only when its range is the whole body; a rewrite
  // would not fit into a fragment of a playlist.
  if (!handsOver(status) || (status == 206 && !coversWholeBody(contentRange)))
    return BodyRoad::stream;
  if (isPlaylistType(contentType)) return BodyRoad::collect;
  switch (hls::Playlist::startsAsPlaylist(firstBytes, whole)) {
    case hls::Playlist::Start::yes:
      return BodyRoad::collect;
    case hls::Playlist::Start::no:
      return BodyRoad::stream;
    case hls::Playlist::Start::undecided:
      break;
  }
  // The first bytes could still begin a playlist; the caller asks again once more bytes have come.
  return BodyRoad::undecided;
}

std::optional<std::string> Request::throughProxy(std::string_view uri) const {
  if (!route_) return std::nullopt;
  // A network-path reference ("//cdn.example.com/a") names another origin in
  // the scheme of this one.
  if (uri.starts_with("//")) {
    const std::string_view origin = route_->origin;
    return origins_->throughProxy(std::string(origin.substr(0, origin.find("://") + 1)) +
                                  std::string(uri));
  }
  // The player resolves a root-relative reference against the proxy's root:
  // under a prefix, it must keep the prefix.
  if (uri.starts_with('/')) {
    // The content origin is served at the proxy's root, so its root-relative references already
    // resolve correctly; under a prefix, "/seg.ts" becomes
    // "/.telvora/https/cdn.example.com:443/seg.ts".
    if (route_->prefix.empty()) return std::nullopt;
    return route_->prefix + std::string(uri);
  }
  const std::size_t colon = uri.find(':');
  if (colon == std::string_view::npos || uri.find_first_of("/?#") < colon) return std::nullopt;
  return origins_->throughProxy(uri);
}

ServerResponse::Headers Request::passedBack(
    const std::vector<std::pair<std::string, std::string>>& upstream, bool decoded) const {
  ServerResponse::Headers kept;
  for (const auto& [field, value] : upstream) {
    if (isHopByHop(field, upstream) || isListed(field, {"Content-Length", "Content-Type"}) ||
        (decoded && equalsIgnoringCase(field, "Content-Encoding")))
      continue;
    if (equalsIgnoringCase(field, "Set-Cookie")) {
      kept.emplace_back(field, withoutDomain(value));
    } else if (equalsIgnoringCase(field, "Location")) {
      // A Location the proxy cannot route (relative, or an origin over the limit) is passed back
      // as the origin wrote it.
      kept.emplace_back(field, throughProxy(trimSpace(value)).value_or(value));
    } else {
      kept.emplace_back(field, value);
    }
  }
  return kept;
}

ServerResponse Request::collected(int status, std::optional<std::string> contentType,
                                  const Bytes& body,
                                  const std::vector<std::pair<std::string, std::string>>& upstream,
                                  bool decoded) const {
  Bytes rewritten =
      hls::rewriteUris(body, [this](std::string_view uri) { return throughProxy(uri); });
  // The decision uses the rewritten bytes, as a whole body, so the type is only filled in when
  // they really read as a playlist.
  const bool playlist =
      rewritten && hls::Playlist::startsAsPlaylist(*rewritten, true) == hls::Playlist::Start::yes;
  if (!contentType && playlist) contentType = std::string(kPlaylistContentType);
  ServerResponse::Headers headers = passedBack(upstream, decoded);
  // The rewrite can change the length: a 1000-byte range answer rewritten to 1200 bytes is
  // announced as "bytes 0-1199/1200".
  if (status == 206 && rewritten && !rewritten->empty()) {
    // The range was the whole body: it still is, as sent.
    const std::string size = std::to_string(rewritten->size());
    for (auto& [field, value] : headers)
      if (equalsIgnoringCase(field, "Content-Range"))
        value = "bytes 0-" + std::to_string(rewritten->size() - 1) + "/" + size;
  }
  return ServerResponse(std::move(rewritten), std::move(contentType).value_or(""), status,
                        std::move(headers));
}

Request::RunResult Request::answer(HttpOutcome result) const {
  // With no route, the raw target names the request in the failure detail.
  const std::string url = upstreamURL().value_or(request_.target);
  if (result.error) {
    std::string detail = url + ": " + result.error->message;
    return RunResult::failure({NetworkError::Kind::error, std::move(result.error)},
                              std::move(detail));
  }
  if (!result.body || !result.response) {
    return RunResult::failure({NetworkError::Kind::noData, std::nullopt}, url);
  }
  // The body is passed as not decoded, so a Content-Encoding of the upstream answer comes back
  // with it.
  return RunResult::success(collected(result.response->statusCode,
                                      result.response->header("Content-Type"), result.body,
                                      result.response->headers, false));
}

std::string_view toString(Request::NetworkError::Kind kind) {
  switch (kind) {
    case Request::NetworkError::Kind::error:
      return "error";
    case Request::NetworkError::Kind::badURL:
      return "badURL";
    case Request::NetworkError::Kind::noData:
      return "noData";
  }
  // Reached only for a value outside the enum's named ones.
  return "?";
}

}  // namespace telvora
