#pragma once

#include <telvora/platform/Bytes.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace telvora {

enum class HttpMethod { GET, HEAD };

// The client keeps no cache of its own; the policy is carried for callers
// that want to say what they expect, and sent as request headers where that
// means something ("no-cache" for reloadIgnoringLocalCacheData).
enum class CachePolicy { useProtocolCachePolicy, reloadIgnoringLocalCacheData };

struct HttpRequest {
  std::string url;
  HttpMethod method = HttpMethod::GET;
  // Seconds the whole exchange may take, connection included (millisecond
  // precision). Zero, negative or NaN times out at once; infinity never does.
  double timeoutInterval = 60.0;
  CachePolicy cachePolicy = CachePolicy::useProtocolCachePolicy;
  std::vector<std::pair<std::string, std::string>> headers;
  // Bodies longer than this are not read: the task ends with bodyTooLarge and
  // the response it had received. nullopt: no limit.
  std::optional<std::size_t> maxBodySize;
  // Redirects followed at most (http and https only); one more ends the task
  // with tooManyRedirects. Zero follows none; negative counts as zero, and
  // more than 50 as 50.
  int maxRedirects = 10;
};

struct HttpResponse {
  int statusCode = 0;
  // The URL that answered, after redirects.
  std::string url;
  // Header fields of the final response, in the order received.
  std::vector<std::pair<std::string, std::string>> headers;

  // The value of the first field called `name`, compared without case.
  std::optional<std::string> header(std::string_view name) const;
};

enum class HttpErrorCode {
  badURL,          // not a URL, or a scheme other than http and https
  cannotFindHost,  // DNS failure
  cannotConnect,   // connection refused or unreachable
  timedOut,
  cancelled,
  tooManyRedirects,
  bodyTooLarge,      // maxBodySize exceeded; the response is still reported
  transportFailure,  // anything else the transport reports (TLS, reset, ...)
};

struct HttpError {
  HttpErrorCode code;
  std::string message;
};

std::string_view toString(HttpErrorCode code);

// What a data task hands its completion: the body (absent on error, never
// null without one: an empty body is an empty string), the HTTP response
// (absent when none arrived: transport failure, DNS failure, refused
// connection, time-out, cancellation) and the error, if any. An HTTP status
// such as 404 or 500 is a response, not an error.
using DataTaskCompletion = std::function<void(Bytes body, std::optional<HttpResponse> response,
                                              std::optional<HttpError> error)>;

// What a request ended with, as a data task's completion receives it.
struct HttpOutcome {
  Bytes body;
  std::optional<HttpResponse> response;
  std::optional<HttpError> error;
};

// A running request. cancel() ends it with HttpErrorCode::cancelled unless it
// has already finished; the completion runs exactly once either way.
class HttpDataTask {
 public:
  virtual ~HttpDataTask() = default;
  virtual void cancel() = 0;
};

// Fetches over HTTP for the library: configuration documents, VAST
// responses, wrappers and tracking. The library's own HttpClient implements
// it on libcurl; a host with its own HTTP stack, or a test answering from
// memory, implements it instead and hands it over in PlatformServices.
//
// The contract every implementation keeps: dataTask() returns at once and
// the completion runs exactly once, later, never inside the dataTask() call
// itself; it may run on any thread (receivers post to the main queue before
// they touch anything). Thread-safe: tasks may be started and cancelled from
// any thread.
class HttpFetcher {
 public:
  virtual ~HttpFetcher() = default;

  // Starts the request. A request that cannot be sent (not an http or https
  // URL, a header field with a line break) completes with badURL. An empty
  // completion makes a fire-and-forget request.
  virtual std::shared_ptr<HttpDataTask> dataTask(HttpRequest request,
                                                 DataTaskCompletion completion) = 0;
};

}  // namespace telvora
