#pragma once

#include <telvora/platform/StreamProxy.hpp>
#include <telvora/platform/ThreadAnnotations.hpp>

#include "proxy/ProxyLimits.hpp"

#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace telvora {

class EventLoop;

// The local stream proxy: serves one origin's stream to the content player
// on the loopback address. One event loop on a thread of its own owns every
// player connection (libmicrohttpd) and every upstream transfer (libcurl's
// multi interface); see Request for what is fetched and answered, Exchange
// for how a body travels, ProxyListener for who may connect and the limits.
//
// Made, started and stopped on the main queue. Everything the loop drives
// is made, run and torn down on the proxy's thread: start() waits for that
// thread to bind the port. handlePlaylist runs on the proxy's thread, once
// per successful playlist answer, before the player has that answer: the
// receiver moves its work to its own queue. stop() ends every transfer,
// frees the port and returns once the proxy's thread is gone, so the
// callback is never called after it returns.
class PlayerProxyServer final : public StreamProxy {
 public:
  static constexpr int kDefaultPort = 8080;

  // `port`: where to listen; 0 takes a free port.
  PlayerProxyServer(PlaylistHandler handlePlaylist, int port, ProxyLimits limits = {});
  ~PlayerProxyServer() override;  // stop()
  PlayerProxyServer(const PlayerProxyServer&) = delete;
  PlayerProxyServer& operator=(const PlayerProxyServer&) = delete;

  // Listens on the port and serves `proxyHost` ("https://cdn.example.com",
  // scheme and authority); the bound port, or nullopt when the port cannot
  // be bound. Start a proxy once.
  std::optional<int> start(const std::string& proxyHost) override;
  void stop() override;

  std::optional<int> port() const override { return port_; }
  // "localhost:PORT".
  std::string authority() const override;
  static std::string authority(int port);

 private:
  struct Running;

  // The owner's thread.
  PlaylistHandler handlePlaylist;
  ProxyLimits limits_;
  int requestedPort_;
  std::optional<int> port_;
  bool started_ = false;
  std::thread thread_;
  // The proxy's loop while it runs, for stop() to end it.
  Mutex mutex_;
  EventLoop* loop_ TELVORA_GUARDED_BY(mutex_) = nullptr;
};

}  // namespace telvora
