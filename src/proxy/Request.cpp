#include "proxy/Request.hpp"

#include "manifest/ManifestParser.hpp"
#include "platform/url/Url.hpp"
#include "proxy/UpstreamTasks.hpp"

#include <future>

namespace telvora {
namespace {

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The authority of "scheme://authority".
std::string_view authorityOf(std::string_view origin) {
  const std::size_t separator = origin.find("://");
  return separator == std::string_view::npos ? origin : origin.substr(separator + 3);
}

struct Upstream {
  Bytes body;
  std::optional<HttpResponse> response;
  std::optional<HttpError> error;
};

}  // namespace

Request::Request(HttpServerRequest request, std::string host, std::string proxyAuthority,
                 std::shared_ptr<HttpClient> http)
    : request_(std::move(request)),
      host_(std::move(host)),
      proxyAuthority_(std::move(proxyAuthority)),
      http_(http ? std::move(http) : HttpClient::shared()) {}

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

Request::RunResult Request::run(UpstreamTasks* tasks) const {
  const std::optional<std::string> url = upstreamURL();
  if (!url) return RunResult::failure({NetworkError::Kind::badURL, std::nullopt}, request_.target);

  HttpRequest upstream;
  upstream.url = *url;
  upstream.timeoutInterval = kTimeoutSeconds;
  auto answer = std::make_shared<std::promise<Upstream>>();
  std::future<Upstream> arrived = answer->get_future();
  const std::shared_ptr<HttpDataTask> task = http_->dataTask(
      std::move(upstream),
      [answer](Bytes body, std::optional<HttpResponse> response, std::optional<HttpError> error) {
        answer->set_value(Upstream{std::move(body), std::move(response), std::move(error)});
      });
  if (tasks) tasks->add(task);
  Upstream result = arrived.get();
  if (tasks) tasks->remove(task);

  if (result.error) {
    std::string detail = *url + ": " + result.error->message;
    return RunResult::failure({NetworkError::Kind::error, std::move(result.error)},
                              std::move(detail));
  }
  if (!result.body || !result.response) {
    return RunResult::failure({NetworkError::Kind::noData, std::nullopt}, *url);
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
