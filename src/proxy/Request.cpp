#include "proxy/Request.hpp"

#include "manifest/ManifestParser.hpp"
#include "platform/text/ReplaceAll.hpp"
#include "platform/url/Url.hpp"

namespace telvora {
namespace {

// The authority of "scheme://authority".
std::string_view authorityOf(std::string_view origin) {
  const std::size_t separator = origin.find("://");
  return separator == std::string_view::npos ? origin : origin.substr(separator + 3);
}

}  // namespace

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
  upstream.timeoutInterval = kTimeoutSeconds;
  return upstream;
}

Request::RunResult Request::run(const Upstream& fetch, const std::atomic<bool>* cancelled) const {
  const std::optional<HttpRequest> upstream = upstreamRequest();
  if (!upstream) {
    return RunResult::failure({NetworkError::Kind::badURL, std::nullopt}, request_.target);
  }
  // On this thread: the worker waits for the answer anyway, and a hop to
  // the client's threads and back would only add to every request's time.
  return answer(fetch(*upstream, cancelled));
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
  std::string contentType =
      result.response->header("Content-Type").value_or(std::string(kDefaultContentType));
  Bytes body =
      ManifestParser::updateMasterManifest(authorityOf(host_), result.body, proxyAuthority_);
  return RunResult::success(
      ServerResponse(std::move(body), std::move(contentType), result.response->statusCode));
}

std::string_view toString(Request::NetworkError::Kind kind) {
  switch (kind) {
    case Request::NetworkError::Kind::error:
      return "error";
    case Request::NetworkError::Kind::badURL:
      return "badURL";
    case Request::NetworkError::Kind::noContentType:
      return "noContentType";
    case Request::NetworkError::Kind::noData:
      return "noData";
  }
  return "?";
}

}  // namespace telvora
