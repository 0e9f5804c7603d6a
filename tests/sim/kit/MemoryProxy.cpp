/*
 * Stands in for the local stream proxy on a MemoryNet. start() binds a localhost authority and
 * registers a handler that rebuilds each player request as a server request, lets Request derive
 * the upstream request, fetches it through the same net and answers with what Request makes of the
 * outcome. The State is shared with every request in flight. Once stop() clears the playlist
 * handler, answers still on their way no longer reach the session, though their responses are
 * still sent.
 */
#include "sim/kit/MemoryProxy.hpp"

#include "proxy/Request.hpp"

#include <utility>

namespace telvora::sim {

struct MemoryProxy::State {
  PlaylistHandler handlePlaylist;  // empty once stopped
};

MemoryProxy::MemoryProxy(std::shared_ptr<MemoryNet> net, PlaylistHandler handlePlaylist, int port)
    : net_(std::move(net)), state_(std::make_shared<State>()), requestedPort_(port) {
  state_->handlePlaylist = std::move(handlePlaylist);
}

MemoryProxy::~MemoryProxy() {
  stop();
}

// Each proxy the factory makes uses the same net, so several proxies can coexist under different
// ports.
StreamProxy::Factory MemoryProxy::factory(const std::shared_ptr<MemoryNet>& net) {
  return [net](PlaylistHandler handlePlaylist, int port) {
    return std::make_unique<MemoryProxy>(net, std::move(handlePlaylist), port);
  };
}

std::string MemoryProxy::authority() const {
  return bound_ ? "localhost:" + std::to_string(*bound_) : std::string();
}

// A second start() while bound returns nullopt and keeps the binding. Port 0 scans upward from
// 40000: with 40000 and 40001 already served, it binds 40002. A requested port that is already
// served returns nullopt.
std::optional<int> MemoryProxy::start(const std::string& proxyHost) {
  if (bound_) return std::nullopt;
  int port = requestedPort_;
  if (port == 0) {
    port = 40000;
    while (net_->serving("localhost:" + std::to_string(port)))
      ++port;
  }
  const std::string authority = "localhost:" + std::to_string(port);
  if (net_->serving(authority)) return std::nullopt;
  bound_ = port;
  auto origins = std::make_shared<ServedOrigins>(proxyHost, authority);
  // The handler holds the net only weakly, which avoids a cycle through the net's own server
  // table. A request that arrives after the net is gone answers 500.
  net_->serve(authority, [net = std::weak_ptr<MemoryNet>(net_), state = state_, origins](
                             const HttpRequest& request, MemoryNet::Respond respond) {
    // The player's request as a server would receive it.
    HttpServerRequest received;
    // Only method and target are filled in; the headers and body of the player's request are not
    // carried over.
    received.method = "GET";
    received.target = MemoryNet::targetOf(request.url);
    const Request exchange(std::move(received), *origins);
    const std::optional<HttpRequest> upstream = exchange.upstreamRequest();
    auto fetcher = net.lock();
    // If no upstream request can be built, or the net is gone, the answer is 500 with an empty
    // body.
    if (!upstream || !fetcher) {
      respond(MemoryNet::Answer{500, "text/plain", "", std::nullopt, 0});
      return;
    }
    fetcher->dataTask(*upstream, [state, exchange, respond](Bytes body,
                                                            std::optional<HttpResponse> response,
                                                            std::optional<HttpError> error) {
      Request::RunResult answered =
          exchange.answer(HttpOutcome{std::move(body), std::move(response), std::move(error)});
      if (!answered) {
        respond(MemoryNet::Answer{500, "text/plain", "", std::nullopt, 0});
        return;
      }
      const ServerResponse& served = answered.value();
      // As the real proxy: a successful playlist goes to the session.
      const std::string_view bytes = served.data() ? std::string_view(*served.data()) : "";
      // The session sees a body only when three things hold: Request hands the status over, the
      // body road is collect, and the proxy has not been stopped. It receives the target as the
      // proxy received it.
      if (Request::handsOver(served.status()) &&
          Request::bodyRoad(served.status(), served.contentType(), std::nullopt, bytes, true) ==
              Request::BodyRoad::collect &&
          state->handlePlaylist)
        state->handlePlaylist(exchange.request().target, served.data());
      // Every answer from the proxy, relayed or 500, goes out with no added delay; any delay came
      // from the upstream request.
      respond(MemoryNet::Answer{served.status(), served.contentType(),
                                served.data() ? *served.data() : std::string(), std::nullopt, 0});
    });
  });
  return bound_;
}

// Calling stop() before start(), or a second time, only clears the handler again. The destructor
// calls it, so a destroyed proxy no longer serves its port.
void MemoryProxy::stop() {
  state_->handlePlaylist = nullptr;
  if (bound_) net_->stopServing("localhost:" + std::to_string(*bound_));
  bound_.reset();
}

}  // namespace telvora::sim
