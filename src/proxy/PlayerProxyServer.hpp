#pragma once

#include <telvora/platform/ServerInstanse.hpp>

#include "proxy/Request.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace telvora {

class HttpServer;
struct ProxyState;

// The local stream proxy: an HTTP server on the loopback address that serves
// one origin's stream to the content player. For every GET it fetches the
// same path and query from the origin (see Request), hands the body of every
// 2xx answer to updateManifestData, after a master playlist's references to
// the origin have been turned to the proxy, and answers the player with the
// origin's status, body and content type; a request it cannot fetch gets 500.
//
// Made, started and stopped on the main queue. updateManifestData runs on
// the server's worker threads, several at once and in no particular order:
// the receiver moves its work to its own queue. After stop() it is not
// called again; stop() frees the port at once and does not wait for the
// upstream fetches under way, which end within about a second (with 500).
class PlayerProxyServer final : public ServerInstanse {
 public:
  static constexpr int kDefaultPort = 8080;

  // `port`: where to listen; 0 takes a free port. `upstream` fetches from
  // the origin on the worker thread that serves the request.
  PlayerProxyServer(UpdateManifestData updateManifestData, int port, Request::Upstream upstream);
  ~PlayerProxyServer() override;  // stop()
  PlayerProxyServer(const PlayerProxyServer&) = delete;
  PlayerProxyServer& operator=(const PlayerProxyServer&) = delete;

  // Listens on the port and serves `proxyHost` ("https://cdn.example.com",
  // scheme and authority); the bound port, or nullopt when the port cannot
  // be bound. Start a proxy once.
  std::optional<int> start(const std::string& proxyHost) override;
  void stop() override;

  std::optional<int> port() const override;
  // "localhost:PORT".
  std::string authority() const override;
  static std::string authority(int port);

 private:
  std::shared_ptr<ProxyState> state_;  // shared with the running handlers
  std::unique_ptr<HttpServer> webServer;
  int requestedPort_;
};

}  // namespace telvora
