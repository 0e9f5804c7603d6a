#pragma once

#include <telvora/Result.hpp>
#include <telvora/platform/HttpFetcher.hpp>

#include "proxy/ServedOrigins.hpp"
#include "proxy/ServerResponse.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace telvora {

// One request as the proxy received it.
struct HttpServerRequest {
  std::string method;  // "GET" or "HEAD"
  // The request target as sent: the path and query of an origin-form target
  // ("/a/b.m3u8?x=1"), or whatever else the client wrote there.
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;

  // The value of the first field called `name`, compared without case.
  std::optional<std::string> header(std::string_view name) const;
};

// The rules for one request of the player, whatever transport carries it:
// which upstream request it makes, how the upstream's body travels back, and
// what the player is answered. The proxy stays out of the way: the player
// must get what it would get from the origin itself.
//
// The target goes to the origin ServedOrigins routes it to; the request's
// Host header is not read. Every end-to-end field of the player goes
// upstream (cookies, credentials, tokens, ranges, conditions); the hop-by-hop
// fields, Host and Accept-Encoding are the proxy's own. Every end-to-end
// field of the answer comes back, with its status: a Set-Cookie without its
// Domain (the player keeps the cookie for the proxy's host), a Location that
// leads back through the proxy.
//
// A playlist answer is collected whole and decoded: its URIs on other
// origins (and, under a prefix, its root-relative ones) are turned to the
// proxy, it is answered decoded with its own length, and a successful one is
// handed to the session. Any other body streams through as it came.
class Request {
 public:
  struct NetworkError {
    enum class Kind {
      error,   // the exchange failed; `error` says how
      badURL,  // the target is no path, or the URL made from it is no URL
      noData,  // an answer without a body
    };
    Kind kind;
    std::optional<HttpError> error;
  };
  using RunResult = Result<ServerResponse, NetworkError>;

  static constexpr double kTimeoutSeconds = 60;
  // The content type of a playlist answer that names none.
  static constexpr std::string_view kPlaylistContentType = "application/vnd.apple.mpegurl";
  // A playlist longer than this is no playlist anyone can play: 500.
  static constexpr std::size_t kMaxPlaylistBytes = 16 << 20;

  // `origins` outlives the request.
  Request(HttpServerRequest request, ServedOrigins& origins);

  const HttpServerRequest& request() const { return request_; }

  // The URL fetched upstream; nullopt when there is none (badURL, or an
  // origin the proxy does not serve).
  std::optional<std::string> upstreamURL() const;
  // The upstream request; nullopt when there is none.
  std::optional<HttpRequest> upstreamRequest() const;

  // How an upstream answer's body travels. A successful answer whose first
  // bytes (decoded) read as a playlist, or whose type is an HLS one, is
  // collected, a partial one only when its Content-Range covers the whole
  // body; anything else streams. `undecided` while `firstBytes` cannot tell
  // yet (never once `whole`).
  enum class BodyRoad { collect, stream, undecided };
  static BodyRoad bodyRoad(int status, std::string_view contentType,
                           std::optional<std::string_view> contentRange,
                           std::string_view firstBytes, bool whole);
  // Whether a collected body goes to the session.
  static bool handsOver(int status) { return status >= 200 && status < 300; }

  // The upstream's answer fields that come back to the player, in the order
  // received: the end-to-end ones but Content-Type (answered on its own) and
  // the framing the proxy redoes (Content-Length, and Content-Encoding when
  // the body is `decoded`).
  ServerResponse::Headers passedBack(
      const std::vector<std::pair<std::string, std::string>>& upstream, bool decoded) const;

  // What the player is answered for a (decoded) body collected whole: a
  // playlist's URIs turned to the proxy, the origin's status, its content
  // type (a playlist's kPlaylistContentType when it names none), the fields
  // of `upstream` passed back, and a whole-body range answered as the range
  // of the body sent.
  ServerResponse collected(int status, std::optional<std::string> contentType, const Bytes& body,
                           const std::vector<std::pair<std::string, std::string>>& upstream,
                           bool decoded) const;
  // The same for a whole upstream outcome, as a transport that collects
  // every body has it (the in-memory proxy of the tests).
  RunResult answer(HttpOutcome outcome) const;

  // A URI of the origin's (a playlist's, a Location) as the player must see
  // it: through the proxy. nullopt: keep it as written.
  std::optional<std::string> throughProxy(std::string_view uri) const;

 private:
  HttpServerRequest request_;
  ServedOrigins* origins_;
  std::optional<ServedOrigins::Route> route_;
};

std::string_view toString(Request::NetworkError::Kind kind);

}  // namespace telvora
