/*
 * Serves HTTP requests in memory. dataTask() records an Exchange, counts it, arms an optional
 * time-out timer and posts the dispatch to the main run loop. There the URL is parsed and handed
 * to the handler registered for its host and port. The handler's respond callback schedules the
 * answer after its delay. Every way a request can end goes through complete(): cancel, time-out,
 * bad URL, no server, error answer, oversize body or success. Its done flag lets only the first
 * ending reach the caller's completion. Posted tasks hold the net only weakly, so they do nothing
 * once it is gone.
 */
#include "sim/kit/MemoryNet.hpp"

#include "base/Url.hpp"

#include <utility>

namespace telvora::sim {

// One request under way, and the task handed back to the caller. self is a weak pointer to the
// exchange itself, so cancel() can give the posted task a shared owner without forming a cycle.
// done is set by complete() and stops every later ending.
struct MemoryNet::Exchange : HttpDataTask {
  std::weak_ptr<MemoryNet> net;
  std::weak_ptr<Exchange> self;
  HttpRequest request;
  DataTaskCompletion completion;
  bool done = false;
  Timer timeout;

  // Does nothing after completion, or once the net or the exchange is gone. If an answer lands
  // before the posted cancellation runs, complete() drops the cancellation.
  void cancel() override {
    auto owner = net.lock();
    auto exchange = self.lock();
    if (!owner || !exchange || done) return;
    // Not inside the caller's call: the completion comes on a task of its own.
    RunLoop::main().async([owner, exchange] {
      owner->complete(exchange, nullptr, std::nullopt,
                      HttpError{HttpErrorCode::cancelled, "cancelled"});
    });
  }
};

std::string MemoryNet::targetOf(const std::string& url) {
  const std::optional<Url> parsed = Url::parse(url);
  if (!parsed) return "/";
  std::string target = parsed->path.empty() ? "/" : parsed->path;
  if (parsed->query) target += "?" + *parsed->query;
  return target;
}

// The net must be owned by a shared_ptr, because dataTask() relies on weak_from_this().
std::shared_ptr<MemoryNet> MemoryNet::create() {
  return std::shared_ptr<MemoryNet>(new MemoryNet());
}

// Registering an authority again replaces its handler. A request already dispatched keeps the
// handler copied at dispatch.
void MemoryNet::serve(const std::string& authority, Handler handler) {
  servers_[authority] = std::move(handler);
}

void MemoryNet::stopServing(const std::string& authority) {
  servers_.erase(authority);
}

std::shared_ptr<HttpDataTask> MemoryNet::dataTask(HttpRequest request,
                                                  DataTaskCompletion completion) {
  auto exchange = std::make_shared<Exchange>();
  exchange->net = weak_from_this();
  exchange->self = exchange;
  exchange->request = std::move(request);
  exchange->completion = std::move(completion);
  // requests_ only grows. inFlight_ drops by one in complete(), which acts once per exchange.
  ++requests_;
  ++inFlight_;

  const std::weak_ptr<MemoryNet> weak = weak_from_this();
  const double timeout = exchange->request.timeoutInterval;
  // A NaN time-out fails timeout == timeout and, like one of 1e9 s or more, arms no timer. A
  // negative time-out is clamped to zero.
  if (timeout == timeout && timeout < 1e9) {
    exchange->timeout = RunLoop::main().scheduleTimer(
        fromSeconds(timeout > 0 ? timeout : 0), false, [weak, exchange] {
          if (auto net = weak.lock())
            net->complete(exchange, nullptr, std::nullopt,
                          HttpError{HttpErrorCode::timedOut, "timed out"});
        });
  }
  // Dispatch runs on a task of its own, so even a bad URL or an unserved host completes outside
  // dataTask().
  RunLoop::main().async([weak, exchange] {
    auto net = weak.lock();
    if (!net || exchange->done) return;
    const std::optional<Url> url = Url::parse(exchange->request.url);
    if (!url || (url->scheme != "http" && url->scheme != "https")) {
      net->complete(exchange, nullptr, std::nullopt,
                    HttpError{HttpErrorCode::badURL, "not an http(s) URL"});
      return;
    }
    const auto server = net->servers_.find(url->hostPort());
    if (server == net->servers_.end()) {
      net->complete(
          exchange, nullptr, std::nullopt,
          HttpError{HttpErrorCode::cannotConnect, "nothing listens at " + url->hostPort()});
      return;
    }
    const Handler handler = server->second;
    // The handler may respond at once or later. Each answer is held back by its delay on the run
    // loop's clock, and one arriving after a cancel or time-out is dropped by the done check.
    handler(exchange->request, [weak, exchange](Answer answer) {
      RunLoop::main().asyncAfter(
          fromSeconds(answer.delay), [weak, exchange, answer = std::move(answer)]() mutable {
            auto net = weak.lock();
            if (!net || exchange->done) return;
            if (answer.error) {
              net->complete(exchange, nullptr, std::nullopt, HttpError{*answer.error, "failed"});
              return;
            }
            HttpResponse response;
            response.statusCode = answer.status;
            response.url = exchange->request.url;
            response.headers = {{"Content-Type", answer.contentType}};
            const std::optional<std::size_t> limit = exchange->request.maxBodySize;
            // A body over maxBodySize ends as bodyTooLarge. The completion still carries the
            // response's status and headers, but no body.
            if (limit && answer.body.size() > *limit) {
              net->complete(exchange, nullptr, std::move(response),
                            HttpError{HttpErrorCode::bodyTooLarge, "large"});
              return;
            }
            net->complete(exchange, std::make_shared<const std::string>(std::move(answer.body)),
                          std::move(response), std::nullopt);
          });
    });
  });
  return exchange;
}

void MemoryNet::complete(const std::shared_ptr<Exchange>& exchange, Bytes body,
                         std::optional<HttpResponse> response, std::optional<HttpError> error) {
  // The first ending wins. It disarms the timer and moves the completion out, so the callback and
  // its captures are released even while the exchange lives on.
  if (exchange->done) return;
  exchange->done = true;
  exchange->timeout.invalidate();
  --inFlight_;
  DataTaskCompletion completion = std::move(exchange->completion);
  if (completion) completion(std::move(body), std::move(response), std::move(error));
}

}  // namespace telvora::sim
