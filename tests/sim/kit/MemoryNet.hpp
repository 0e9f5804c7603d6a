#pragma once

#include <telvora/platform/HttpFetcher.hpp>
#include <telvora/platform/RunLoop.hpp>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace telvora::sim {

// HTTP in memory, for whole sessions in one process on a manual clock: the
// fetcher the session, the ad SDK and the player are given, and the servers
// they reach (origin, ad server, the local proxy), registered by authority
// ("origin.sim", "localhost:8080").
//
// It keeps the contract of HttpFetcher as the real client does: every
// request completes exactly once and never inside dataTask(); a request to
// an authority nobody serves is refused (cannotConnect); an answer later than
// the request's time-out is a timedOut error, and cancel() ends a request at
// once. Answers come after their delay on the main run loop's clock, so a
// run is the same every time. Main queue only.
class MemoryNet final : public HttpFetcher, public std::enable_shared_from_this<MemoryNet> {
 public:
  struct Answer {
    int status = 200;
    std::string contentType = "text/plain";
    std::string body;
    // Ends the request without a response instead.
    std::optional<HttpErrorCode> error;
    // Seconds on the clock before the answer reaches the client.
    double delay = 0;
  };
  using Respond = std::function<void(Answer answer)>;
  // Answers one request, now or later (the proxy answers once its own
  // upstream request is over). Called on a task of its own, never inside
  // dataTask().
  using Handler = std::function<void(const HttpRequest& request, Respond respond)>;

  static std::shared_ptr<MemoryNet> create();

  void serve(const std::string& authority, Handler handler);
  void stopServing(const std::string& authority);
  bool serving(const std::string& authority) const { return servers_.contains(authority); }

  std::shared_ptr<HttpDataTask> dataTask(HttpRequest request,
                                         DataTaskCompletion completion) override;

  // The target a server receives for `url`: its path and query ("/" for
  // none).
  static std::string targetOf(const std::string& url);

  // Requests made, and those not yet completed.
  std::size_t requests() const { return requests_; }
  std::size_t inFlight() const { return inFlight_; }

 private:
  struct Exchange;
  void complete(const std::shared_ptr<Exchange>& exchange, Bytes body,
                std::optional<HttpResponse> response, std::optional<HttpError> error);

  std::map<std::string, Handler> servers_;
  std::size_t requests_ = 0;
  std::size_t inFlight_ = 0;
};

}  // namespace telvora::sim
