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

}  // namespace telvora
