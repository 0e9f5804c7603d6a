#include "proxy/PlayerProxyServer.hpp"

#include "platform/http/HttpServer.hpp"

#include <atomic>
#include <mutex>

namespace telvora {

// What the worker threads share with the proxy. The handlers hold this, not
// the proxy, so the proxy is always released (and its server stopped) on the
// thread that owns it, never from inside a handler.
struct ProxyState {
  std::atomic<bool> stopped = false;  // ends the upstream fetches under way
  std::mutex mutex;
  PlayerProxyServer::UpdateManifestData updateManifestData;  // guarded by mutex
  Request::Upstream upstream;                                // fixed before the server starts

  PlayerProxyServer::UpdateManifestData callback() {
    std::lock_guard lock(mutex);
    return updateManifestData;
  }
};

PlayerProxyServer::PlayerProxyServer(UpdateManifestData updateManifestData, int port,
                                     Request::Upstream upstream)
    : state_(std::make_shared<ProxyState>()), requestedPort_(port) {
  state_->updateManifestData = std::move(updateManifestData);
  state_->upstream = std::move(upstream);
}

PlayerProxyServer::~PlayerProxyServer() {
  stop();
}

std::string PlayerProxyServer::authority(int port) {
  return "localhost:" + std::to_string(port);
}

std::optional<int> PlayerProxyServer::start(const std::string& proxyHost) {
  if (webServer) return std::nullopt;
  // What the player calls the proxy, known once the port is bound.
  auto proxyAuthority = std::make_shared<std::string>();
  webServer = std::make_unique<HttpServer>(
      [state = state_, proxyHost,
       proxyAuthority](const HttpServerRequest& request) -> std::optional<HttpServerAnswer> {
        const Request upstream(request, proxyHost, *proxyAuthority);
        Request::RunResult result = upstream.run(state->upstream, &state->stopped);
        if (!result) return std::nullopt;  // 500
        const ServerResponse& response = result.value();
        if (response.status() >= 200 && response.status() < 300) {
          if (auto update = state->callback()) update(response.data());
        }
        return response.asWebResponse();
      });
  const std::optional<int> bound = webServer->bind(requestedPort_);
  // Written before the accept loop, and so before any handler, starts.
  if (bound) *proxyAuthority = authority(*bound);
  if (!bound || !webServer->listen()) {
    webServer.reset();
    return std::nullopt;
  }
  return bound;
}

void PlayerProxyServer::stop() {
  {
    std::lock_guard lock(state_->mutex);
    state_->updateManifestData = nullptr;
  }
  state_->stopped = true;
  if (webServer) webServer->stop();
  webServer.reset();
}

std::string PlayerProxyServer::authority() const {
  const std::optional<int> bound = port();
  return bound ? authority(*bound) : std::string();
}

std::optional<int> PlayerProxyServer::port() const {
  return webServer ? webServer->port() : std::nullopt;
}

}  // namespace telvora
