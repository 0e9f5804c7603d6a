#include "proxy/PlayerProxyServer.hpp"

#include "proxy/EventLoop.hpp"
#include "proxy/Exchange.hpp"
#include "proxy/ProxyListener.hpp"
#include "proxy/UpstreamTransfers.hpp"

#include <future>

namespace telvora {

// Everything the proxy's thread owns, made, run and torn down on that
// thread.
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
  std::promise<std::optional<int>> listening;
  std::future<std::optional<int>> bound = listening.get_future();
  // The thread has copies of what it needs: it touches nothing else of this
  // object but loop_.
  thread_ = std::thread([this, limits = limits_, handOver = handlePlaylist, proxyHost,
                         port = requestedPort_, listening = std::move(listening)]() mutable {
    Running running(limits, std::move(handOver), std::move(proxyHost));
    const std::optional<int> listened =
        running.loop.valid() ? running.listener.listen(port) : std::nullopt;
    if (!listened) {
      listening.set_value(std::nullopt);
      return;
    }
    {
      MutexLock lock(mutex_);
      loop_ = &running.loop;
    }
    listening.set_value(listened);
    running.loop.run();
    {
      MutexLock lock(mutex_);
      loop_ = nullptr;
    }
    // The loop has ended: nothing calls back from here on.
    running.context.handOver = nullptr;
    running.listener.close();
  });
  port_ = bound.get();
  if (!port_) thread_.join();
  return port_;
}

void PlayerProxyServer::stop() {
  handlePlaylist = nullptr;
  {
    MutexLock lock(mutex_);
    if (loop_) loop_->quit();
  }
  if (thread_.joinable()) thread_.join();
  port_.reset();
}

}  // namespace telvora
