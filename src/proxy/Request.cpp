#include "proxy/Request.hpp"

#include "base/Caseless.hpp"
#include "base/ReplaceAll.hpp"
#include "base/Url.hpp"
#include "playlist/ManifestParser.hpp"
#include "playlist/Playlist.hpp"

namespace telvora {
namespace {

// The authority of "scheme://authority".
std::string_view authorityOf(std::string_view origin) {
  const std::size_t separator = origin.find("://");
  return separator == std::string_view::npos ? origin : origin.substr(separator + 3);
}

// "application/vnd.apple.mpegurl; charset=utf-8" and its kin.
bool isPlaylistType(std::string_view contentType) {
  const std::size_t end = contentType.find_first_of("; \t");
  const std::string_view type = contentType.substr(0, end);
  for (std::string_view known : {"application/vnd.apple.mpegurl", "application/x-mpegurl",
                                 "audio/mpegurl", "audio/x-mpegurl"}) {
    if (equalsIgnoringCase(type, known)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> HttpServerRequest::header(std::string_view name) const {
  for (const auto& [field, value] : headers) {
    if (equalsIgnoringCase(field, name)) return value;
  }
  return std::nullopt;
}

Request::Request(HttpServerRequest request, std::string host, std::string proxyAuthority)
    : request_(std::move(request)),
      host_(std::move(host)),
      proxyAuthority_(std::move(proxyAuthority)) {}

std::optional<std::string> Request::upstreamURL() const {
  // Only a path (origin form) names something on the origin; an absolute
  // URL or "*" would make the proxy fetch from elsewhere.
  if (!request_.target.starts_with('/') || request_.target.starts_with("//")) return std::nullopt;
  std::string target = request_.target;
  replaceAll(target, proxyAuthority_, authorityOf(host_));
  std::string url = host_ + target;
  if (!Url::parse(url)) return std::nullopt;
  return url;
}

std::optional<HttpRequest> Request::upstreamRequest() const {
  const std::optional<std::string> url = upstreamURL();
  if (!url) return std::nullopt;
  HttpRequest upstream;
  upstream.url = *url;
  upstream.method = request_.method == "HEAD" ? HttpMethod::HEAD : HttpMethod::GET;
  upstream.timeoutInterval = kTimeoutSeconds;
  for (std::string_view name : kForwarded) {
    if (std::optional<std::string> value = request_.header(name))
      upstream.headers.emplace_back(std::string(name), std::move(*value));
  }
  return upstream;
}

Request::BodyRoad Request::bodyRoad(int status, std::string_view contentType,
                                    std::string_view firstBytes, bool whole) {
  if (!handsOver(status) || status == 206) return BodyRoad::stream;
  if (isPlaylistType(contentType)) return BodyRoad::collect;
  switch (hls::Playlist::startsAsPlaylist(firstBytes, whole)) {
    case hls::Playlist::Start::yes:
      return BodyRoad::collect;
    case hls::Playlist::Start::no:
      return BodyRoad::stream;
    case hls::Playlist::Start::undecided:
      break;
  }
  return BodyRoad::undecided;
}

ServerResponse::Headers Request::passedBack(
    const std::vector<std::pair<std::string, std::string>>& upstream) {
  ServerResponse::Headers kept;
  for (const auto& [field, value] : upstream) {
    for (std::string_view name : kPassedBack) {
      if (equalsIgnoringCase(field, name)) {
        kept.emplace_back(field, value);
        break;
      }
    }
  }
  return kept;
}

ServerResponse Request::collected(int status, std::optional<std::string> contentType,
                                  const Bytes& body, ServerResponse::Headers headers) const {
  Bytes rewritten = ManifestParser::updateMasterManifest(authorityOf(host_), body, proxyAuthority_);
  return ServerResponse(std::move(rewritten),
                        std::move(contentType).value_or(std::string(kDefaultContentType)), status,
                        std::move(headers));
}

Request::RunResult Request::answer(HttpOutcome result) const {
  const std::string url = upstreamURL().value_or(request_.target);
  if (result.error) {
    std::string detail = url + ": " + result.error->message;
    return RunResult::failure({NetworkError::Kind::error, std::move(result.error)},
                              std::move(detail));
  }
  if (!result.body || !result.response) {
    return RunResult::failure({NetworkError::Kind::noData, std::nullopt}, url);
  }
  return RunResult::success(collected(result.response->statusCode,
                                      result.response->header("Content-Type"), result.body,
                                      passedBack(result.response->headers)));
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
  return "?";
}

}  // namespace telvora
