#pragma once

#include <telvora/platform/Bytes.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace telvora {

// The local stream proxy between the content player and the stream's origin,
// as the session sees it: it serves one origin's stream on a loopback port,
// so that every playlist the player loads passes through it, and hands
// every successful playlist answer to the session.
//
// The library's own proxy implements it; a test (or a host that routes the
// player through its own HTTP stack) supplies another through
// PlatformServices. Made, started and stopped on the main queue. The body
// callback may run on any thread, several calls at once; it is not called
// again once stop() has returned.
class StreamProxy {
 public:
  // Receives a successful playlist answer: the request target as the
  // player sent it (path and query, "/live/index.m3u8?token=1") and the
  // body as the player got it.
  using PlaylistHandler = std::function<void(const std::string& target, const Bytes& body)>;
  // Makes a proxy that will listen on `port` (0: any free port) and hand its
  // bodies to `handlePlaylist`.
  using Factory =
      std::function<std::unique_ptr<StreamProxy>(PlaylistHandler handlePlaylist, int port)>;

  virtual ~StreamProxy() = default;

  // Starts serving the origin `proxyHost` ("https://cdn.example.com:8443",
  // scheme and authority); the bound port, or nullopt when the server could
  // not listen. Start a proxy once.
  virtual std::optional<int> start(const std::string& proxyHost) = 0;
  // Stops serving at once: the port is free when it returns. Safe to call
  // again.
  virtual void stop() = 0;

  // The bound port while serving.
  virtual std::optional<int> port() const = 0;
  // What the player calls the proxy ("localhost:8080"), once it serves.
  virtual std::string authority() const = 0;
};

}  // namespace telvora
