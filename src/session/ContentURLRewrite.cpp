/*
 * Maps content URLs onto the local proxy and maps the proxy's request targets back to their
 * origin. The session plays the rewritten URL, and the proxy uses originURL() to find where each
 * request really goes.
 */
#include "session/ContentURLRewrite.hpp"

#include "base/ReplaceAll.hpp"
#include "base/Url.hpp"

namespace telvora {

std::optional<ContentURLRewrite> rewriteContentURL(std::string_view contentURL,
                                                   std::string_view proxyAuthority) {
  const std::optional<Url> url = Url::parse(contentURL);
  if (!url) return std::nullopt;
  ContentURLRewrite result{std::string(contentURL), url->hostPort()};
  replaceAll(result.url, result.proxyHost, proxyAuthority);
  replaceAll(result.url, "https://", "http://");
  if (!Url::parse(result.url)) return std::nullopt;
  return result;
}

std::string originURL(std::string_view contentOrigin, std::string_view target) {
  constexpr std::string_view kPrefix = "/.telvora/";
  // A plain target, or one without a "/" after the scheme, goes under the content origin as it
  // stands.
  if (!target.starts_with(kPrefix)) return std::string(contentOrigin) + std::string(target);
  std::string_view rest = target.substr(kPrefix.size());
  const std::size_t schemeEnd = rest.find('/');
  if (schemeEnd == std::string_view::npos) return std::string(contentOrigin) + std::string(target);
  const std::string_view scheme = rest.substr(0, schemeEnd);
  rest.remove_prefix(schemeEnd + 1);
  const std::size_t authorityEnd = rest.find('/');
  std::string authority(rest.substr(0, authorityEnd));
  replaceAll(authority, "%5B", "[");
  replaceAll(authority, "%5D", "]");
  // An authority with nothing after it gets the path "/".
  const std::string_view path =
      authorityEnd == std::string_view::npos ? std::string_view("/") : rest.substr(authorityEnd);
  return std::string(scheme) + "://" + authority + std::string(path);
}

}  // namespace telvora
