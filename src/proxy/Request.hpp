#pragma once

#include <telvora/Result.hpp>

#include <telvora/platform/HttpFetcher.hpp>

#include "platform/http/HttpServer.hpp"
#include "proxy/ServerResponse.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace telvora {

// One request of the player, fetched from the origin: run() makes the
// upstream GET on the proxy's worker thread that serves the request, and
// returns when it is over.
//
// The upstream URL is the origin (scheme and authority of the content URL)
// followed by the request's path and query, in which the proxy's authority
// is put back to the origin's. The request's Host header is not read, so the
// proxy fetches from its origin only; none of the request's headers are
// forwarded. The origin's answer comes back whatever its status, with a
// master playlist's references to the origin turned to the proxy.
class Request {
 public:
  struct NetworkError {
    enum class Kind {
      error,          // the exchange failed; `error` says how
      badURL,         // the target is no path, or the URL made from it is no URL
      noContentType,  // never produced: a missing type is replaced by the default
      noData,         // an answer without a body
    };
    Kind kind;
    std::optional<HttpError> error;
  };
  using RunResult = Result<ServerResponse, NetworkError>;
  // Makes one upstream request on the calling thread and returns when it is
  // over; it ends with HttpErrorCode::cancelled soon after `cancelled` turns
  // true. The proxy is given one (HttpClient::perform in the library's own).
  using Upstream =
      std::function<HttpOutcome(const HttpRequest& request, const std::atomic<bool>* cancelled)>;

  static constexpr double kTimeoutSeconds = 60;
  // The content type of an answer that names none.
  static constexpr std::string_view kDefaultContentType = "audio/mpegurl";

  // `host`: the origin, "scheme://authority". `proxyAuthority`: what the
  // player calls the proxy ("localhost:8080").
  Request(HttpServerRequest request, std::string host, std::string proxyAuthority);

  const HttpServerRequest& request() const { return request_; }
  const std::string& host() const { return host_; }

  // The URL fetched from the origin; nullopt when there is none (badURL).
  std::optional<std::string> upstreamURL() const;

  // Fetches (at most kTimeoutSeconds) through `upstream`, on this thread;
  // ends with an `error` of HttpErrorCode::cancelled soon after `cancelled`
  // turns true.
  RunResult run(const Upstream& upstream, const std::atomic<bool>* cancelled = nullptr) const;

  // The upstream request run() makes; nullopt when there is none (badURL).
  std::optional<HttpRequest> upstreamRequest() const;
  // What the player is answered once the upstream request made by whatever
  // transport has ended with `outcome`: a master playlist's references to
  // the origin turned to the proxy, the origin's status and content type.
  RunResult answer(HttpOutcome outcome) const;

 private:
  HttpServerRequest request_;
  std::string host_;
  std::string proxyAuthority_;
};

std::string_view toString(Request::NetworkError::Kind kind);

}  // namespace telvora
