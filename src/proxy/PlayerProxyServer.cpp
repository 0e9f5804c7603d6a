#include "proxy/PlayerProxyServer.hpp"

#include "proxy/EventLoop.hpp"
#include "proxy/Exchange.hpp"
#include "proxy/ProxyListener.hpp"
#include "proxy/UpstreamTransfers.hpp"

namespace telvora {

// Everything the proxy's thread owns, made and finally torn down on the
// owner's thread while that thread is not running.
struct PlayerProxyServer::Running {
  Running(const ProxyLimits& limits, PlaylistHandler handOver, std::string proxyHost)
      : transfers(loop),
        context{loop, transfers, limits, std::move(handOver)},
        listener(loop, context, std::move(proxyHost)) {}

  EventLoop loop;
  UpstreamTransfers transfers;
  Exchange::Context context;
  ProxyListener listener;  // destroyed first: its exchanges use the transfers
};

PlayerProxyServer::PlayerProxyServer(PlaylistHandler handlePlaylist, int port, ProxyLimits limits)
    : handlePlaylist(std::move(handlePlaylist)), limits_(limits), requestedPort_(port) {}

PlayerProxyServer::~PlayerProxyServer() {
  stop();
}

std::string PlayerProxyServer::authority(int port) {
  return "localhost:" + std::to_string(port);
}

std::string PlayerProxyServer::authority() const {
  return port_ ? authority(*port_) : std::string();
}

std::optional<int> PlayerProxyServer::start(const std::string& proxyHost) {
  if (started_) return std::nullopt;
  started_ = true;
  auto running = std::make_unique<Running>(limits_, handlePlaylist, proxyHost);
  if (!running->loop.valid()) return std::nullopt;
  const std::optional<int> bound = running->listener.listen(requestedPort_);
  if (!bound) return std::nullopt;
  webServer = std::move(running);
  port_ = bound;
  thread_ = std::thread([loop = &webServer->loop] { loop->run(); });
  return bound;
}

void PlayerProxyServer::stop() {
  handlePlaylist = nullptr;
  if (!webServer) return;
  webServer->loop.quit();
  if (thread_.joinable()) thread_.join();
  // The thread is gone: nothing calls back from here on.
  webServer->context.handOver = nullptr;
  webServer->listener.close();
  webServer.reset();
  port_.reset();
}

}  // namespace telvora
