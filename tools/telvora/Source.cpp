/*
 * Loads the bytes a command-line argument names into a Source, or turns the failure into "kind:
 * detail" text. http and https URLs go through the shared HTTP client, with the calling thread
 * blocked on a promise until the completion handler answers. file: URLs are percent-decoded to a
 * path, and anything else, including text that does not parse as a URL, is read as a plain path.
 */
#include "Source.hpp"

#include "base/Url.hpp"
#include "http/HttpClient.hpp"

#include <fstream>
#include <future>
#include <sstream>

namespace telvora::tool {
namespace {

// The cap on a fetched body: 64 << 20 is 67,108,864 bytes.
constexpr std::size_t kMaxBody = 64 << 20;

Source fetch(const std::string& url) {
  HttpRequest request;
  request.url = url;
  request.timeoutInterval = 30;
  request.maxBodySize = kMaxBody;
  std::promise<Source> answer;
  auto task = HttpClient::shared()->dataTask(
      request,
      [&answer](Bytes body, std::optional<HttpResponse> response, std::optional<HttpError> error) {
        if (error) {
          answer.set_value({nullptr, std::string(toString(error->code)) + ": " + error->message});
        } else if (response->statusCode < 200 || response->statusCode > 299) {
          answer.set_value({nullptr, "httpError: status " + std::to_string(response->statusCode)});
        } else {
          answer.set_value({std::move(body), {}});
        }
      });
  return answer.get_future().get();
}

}  // namespace

bool isWebURL(const std::string& argument) {
  const std::optional<Url> url = Url::parse(argument);
  return url && (url->scheme == "http" || url->scheme == "https");
}

Source readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {nullptr, "fileNotFound: cannot read " + path};
  std::ostringstream text;
  text << in.rdbuf();
  // bad() after the copy catches a read that failed partway through the file.
  if (in.bad()) return {nullptr, "fileNotFound: cannot read " + path};
  return {std::make_shared<const std::string>(std::move(text).str()), {}};
}

Source loadSource(const std::string& argument) {
  if (isWebURL(argument)) return fetch(argument);
  // The URL's path is percent-decoded before reading, so a %20 in it becomes a space in the file
  // name.
  if (std::optional<Url> url = Url::parse(argument); url && url->scheme == "file")
    return readFile(percentDecode(url->path));
  return readFile(argument);
}

}  // namespace telvora::tool
