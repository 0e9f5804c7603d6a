#pragma once

#include <telvora/platform/HttpFetcher.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace telvora {

namespace detail {
struct HttpClientState;
}

// An HTTP/HTTPS client on libcurl: one multi handle driven by its own thread,
// so connections and DNS answers are reused between requests. Redirects are
// followed (http and https only, as many as the request allows); a redirect that cannot be
// followed (no Location, or another scheme) is itself the response. The
// client keeps no cache. Completions run on the client's callback thread, one
// at a time, never on the calling thread and never on the main queue: a slow
// completion delays other completions but not the transfers.
//
// Thread-safe: tasks may be started and cancelled from any thread. Destroy a
// client anywhere except inside one of its own completions.
class HttpClient final : public HttpFetcher {
 public:
  HttpClient();
  // Cancels what is still running and drops the completions not yet run; a
  // completion under way finishes first.
  ~HttpClient() override;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  static std::shared_ptr<HttpClient> shared();

  // Starts the request at once (see HttpFetcher).
  std::shared_ptr<HttpDataTask> dataTask(HttpRequest request,
                                         DataTaskCompletion completion) override;

  // Convenience for the common GET with default settings.
  std::shared_ptr<HttpDataTask> dataTask(std::string url, DataTaskCompletion completion) {
    HttpRequest request;
    request.url = std::move(url);
    return dataTask(std::move(request), std::move(completion));
  }

 private:
  // Shared so that a task's cancel() can outlive the client safely.
  std::shared_ptr<detail::HttpClientState> state_;
};

}  // namespace telvora
