#pragma once

#include <telvora/Result.hpp>
#include <telvora/platform/HttpFetcher.hpp>

#include "proxy/ServerResponse.hpp"

#include <array>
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
// what the player is answered.
//
// The upstream URL is the origin (scheme and authority of the content URL)
// followed by the request's path and query, in which the proxy's authority
// is put back to the origin's. The request's Host header is not read, so the
// proxy fetches from its origin only. Of the player's header fields only
// those of a range or conditional request go upstream; of the upstream's
// answer, its status and the fields in kPassedBack come back. A playlist
// answer is collected whole: a master playlist's references to the origin
// are turned to the proxy, and a successful one is handed to the session.
// Any other body streams through unchanged.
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
  // The content type of an answer that names none.
  static constexpr std::string_view kDefaultContentType = "audio/mpegurl";
  // A playlist longer than this is no playlist anyone can play: 500.
  static constexpr std::size_t kMaxPlaylistBytes = 16 << 20;
  // The player's header fields that go upstream.
  static constexpr std::array<std::string_view, 4> kForwarded = {
      "Range", "If-Range", "If-None-Match", "If-Modified-Since"};
  // The upstream's header fields that come back (Content-Type aside).
  static constexpr std::array<std::string_view, 7> kPassedBack = {
      "Content-Range", "Accept-Ranges", "ETag", "Last-Modified", "Cache-Control", "Expires", "Age"};

  // `host`: the origin, "scheme://authority". `proxyAuthority`: what the
  // player calls the proxy ("localhost:8080").
  Request(HttpServerRequest request, std::string host, std::string proxyAuthority);

  const HttpServerRequest& request() const { return request_; }
  const std::string& host() const { return host_; }

  // The URL fetched from the origin; nullopt when there is none (badURL).
  std::optional<std::string> upstreamURL() const;
  // The upstream request; nullopt when there is none (badURL).
  std::optional<HttpRequest> upstreamRequest() const;

  // How an upstream answer's body travels. A successful answer (2xx, a
  // partial one aside) whose first bytes read as a playlist, or whose type
  // is an HLS one, is collected; anything else streams. `undecided` while
  // `firstBytes` cannot tell yet (never once `whole`).
  enum class BodyRoad { collect, stream, undecided };
  static BodyRoad bodyRoad(int status, std::string_view contentType, std::string_view firstBytes,
                           bool whole);
  // Whether a collected body goes to the session.
  static bool handsOver(int status) { return status >= 200 && status < 300; }
  // The upstream fields that come back to the player, in the order received.
  static ServerResponse::Headers passedBack(
      const std::vector<std::pair<std::string, std::string>>& upstream);

  // What the player is answered for a body collected whole: a master
  // playlist's references to the origin turned to the proxy, the origin's
  // status, its content type or kDefaultContentType, the fields passed back.
  ServerResponse collected(int status, std::optional<std::string> contentType, const Bytes& body,
                           ServerResponse::Headers headers) const;
  // The same for a whole upstream outcome, as a transport that collects
  // every body has it (the in-memory proxy of the tests).
  RunResult answer(HttpOutcome outcome) const;

 private:
  HttpServerRequest request_;
  std::string host_;
  std::string proxyAuthority_;
};

std::string_view toString(Request::NetworkError::Kind kind);

}  // namespace telvora
