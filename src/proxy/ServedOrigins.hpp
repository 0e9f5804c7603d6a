#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvora {

// The origins the proxy fetches from, and how the player addresses each of
// them through the proxy.
//
// The content URL's origin is served at the proxy's root: the player's
// "/live/index.m3u8" is that origin's "/live/index.m3u8". Any other origin is
// served under a path prefix that names it:
//
//   http://localhost:PORT/.telvora/<scheme>/<host>:<port>/path?query
//
// (an IPv6 host written "%5B::1%5D"). A prefix keeps every relative reference
// the player resolves against a playlist there on the same origin; the
// playlists' root-relative references are given the prefix by the rewrite.
//
// The proxy is no open relay: another origin is served only once an origin
// it serves has named it, in a redirect or in a playlist (throughProxy()),
// and at most kMaxOrigins of them. Origins compare by scheme, host and port,
// the port defaulting to the scheme's, the host without case.
//
// Not thread-safe: the proxy's loop owns one.
class ServedOrigins {
 public:
  static constexpr std::string_view kPrefix = "/.telvora/";
  static constexpr std::size_t kMaxOrigins = 64;

  // `contentOrigin`: "scheme://authority" of the content URL.
  // `proxyAuthority`: what the player calls the proxy ("localhost:8080").
  ServedOrigins(std::string_view contentOrigin, std::string proxyAuthority);

  // Where a request target of the player goes.
  struct Route {
    std::string upstreamURL;
    // The origin ("https://cdn.example.com:443") and the prefix it is served
    // under ("" for the content origin).
    std::string origin;
    std::string prefix;
  };
  // nullopt when the target is no path, names an origin not served, or makes
  // no URL.
  std::optional<Route> route(std::string_view target) const;

  // The URL through the proxy for the absolute http(s) URL `url`, serving its
  // origin from now on; nullopt for any other URL, or when no more origins
  // can be served.
  std::optional<std::string> throughProxy(std::string_view url);

  const std::string& proxyAuthority() const { return proxyAuthority_; }
  // The content origin, "scheme://authority" as given.
  const std::string& contentOrigin() const { return contentOrigin_; }

 private:
  std::string contentOrigin_;
  std::string contentKey_;
  std::string proxyAuthority_;
  std::vector<std::string> others_;  // keys: "scheme://host:port", host in lower case
};

}  // namespace telvora
