/*
 * Maps player request targets to upstream URLs and upstream URLs back to proxy URLs. The content
 * origin lives at the proxy's root; every other origin gets a "/.telvora/<scheme>/<authority>"
 * prefix, encoded by prefixFor() and decoded in route(). Origins are compared through originKey(),
 * which writes the port out. throughProxy() adds an origin to the served list, and route() serves
 * a prefixed origin only if it is on that list.
 */
#include "proxy/ServedOrigins.hpp"

#include "base/Caseless.hpp"
#include "base/ReplaceAll.hpp"
#include "base/Url.hpp"

#include <algorithm>

namespace telvora {
namespace {

std::optional<std::string> defaultPort(std::string_view scheme) {
  if (scheme == "http") return "80";
  if (scheme == "https") return "443";
  return std::nullopt;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), asciiLower);
  return out;
}

// "scheme://host:port" with the host in lower case and the port written, for
// an http(s) URL with a host; nullopt for anything else.
std::optional<std::string> originKey(const Url& url) {
  const std::optional<std::string> fallback = defaultPort(url.scheme);
  if (!fallback || !url.hasAuthority || url.host.empty() || url.userinfo) return std::nullopt;
  const std::string port = url.port && !url.port->empty() ? *url.port : *fallback;
  return url.scheme + "://" + lowered(url.host) + ":" + port;
}

// The prefix naming the origin of `key` ("https://[::1]:443").
std::string prefixFor(std::string_view key) {
  const std::size_t separator = key.find("://");
  std::string authority(key.substr(separator + 3));
  // Brackets are percent-encoded so that "[::1]:443" stays one path segment:
  // "/.telvora/https/%5B::1%5D:443".
  replaceAll(authority, "[", "%5B");
  replaceAll(authority, "]", "%5D");
  return std::string(ServedOrigins::kPrefix) + std::string(key.substr(0, separator)) + "/" +
         authority;
}

}  // namespace

ServedOrigins::ServedOrigins(std::string_view contentOrigin, std::string proxyAuthority)
    : contentOrigin_(contentOrigin), proxyAuthority_(std::move(proxyAuthority)) {
  if (const std::optional<Url> url = Url::parse(std::string(contentOrigin) + "/"))
    contentKey_ = originKey(*url).value_or("");
}

std::optional<ServedOrigins::Route> ServedOrigins::route(std::string_view target) const {
  // Only a path (origin form) names something served; an absolute URL or "*"
  // would make the proxy fetch from elsewhere.
  if (!target.starts_with('/') || target.starts_with("//")) return std::nullopt;
  Route route;
  if (target.starts_with(kPrefix)) {
    // "<scheme>/<authority>" and what follows.
    const std::string_view named = target.substr(kPrefix.size());
    const std::size_t slash = named.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    // For "https/cdn.example.com:443/live/a.ts?x=1" the scheme is "https", the authority runs to
    // the next '/' or '?', and the rest is "/live/a.ts?x=1".
    const std::size_t end = named.find_first_of("/?", slash + 1);
    const std::string_view scheme = named.substr(0, slash);
    const std::string_view authority =
        named.substr(slash + 1, (end == std::string_view::npos ? named.size() : end) - slash - 1);
    std::string rest(end == std::string_view::npos ? "" : named.substr(end));
    // An authority followed directly by '?' or by nothing gets a root path: "?x=1" becomes
    // "/?x=1".
    if (!rest.starts_with('/')) rest.insert(0, "/");
    const std::string origin = lowered(scheme) + "://" + percentDecode(authority);
    const std::optional<Url> url = Url::parse(origin + rest);
    const std::optional<std::string> key = url ? originKey(*url) : std::nullopt;
    // The content origin is only served at the root, and another origin only after throughProxy()
    // has registered it.
    if (!key || *key == contentKey_ ||
        std::find(others_.begin(), others_.end(), *key) == others_.end())
      return std::nullopt;
    route.upstreamURL = url->toString();
    route.origin = *key;
    route.prefix = prefixFor(*key);
    return route;
  }
  std::string path(target);
  // A URL of the proxy's own inside the target (a query naming the next
  // playlist) is put back to the origin's.
  const std::size_t separator = contentOrigin_.find("://");
  if (separator != std::string::npos)
    replaceAll(path, proxyAuthority_, std::string_view(contentOrigin_).substr(separator + 3));
  route.upstreamURL = contentOrigin_ + path;
  if (!Url::parse(route.upstreamURL)) return std::nullopt;
  route.origin = contentKey_;
  return route;
}

std::optional<std::string> ServedOrigins::throughProxy(std::string_view text) {
  const std::optional<Url> url = Url::parse(text);
  const std::optional<std::string> key = url ? originKey(*url) : std::nullopt;
  if (!key) return std::nullopt;
  std::string through = "http://" + proxyAuthority_;
  if (*key != contentKey_) {
    if (std::find(others_.begin(), others_.end(), *key) == others_.end()) {
      // At kMaxOrigins a new origin is refused and the caller keeps the URL as written; origins
      // already served still pass.
      if (others_.size() >= kMaxOrigins) return std::nullopt;
      others_.push_back(*key);
    }
    through += prefixFor(*key);
  }
  through += url->path.empty() ? "/" : url->path;
  if (url->query) through += "?" + *url->query;
  if (url->fragment) through += "#" + *url->fragment;
  return through;
}

}  // namespace telvora
