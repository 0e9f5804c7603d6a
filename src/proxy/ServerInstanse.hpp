#pragma once

#include <optional>
#include <string>

namespace telvora {

// A local server that serves one origin's stream to the content player.
class ServerInstanse {
 public:
  virtual ~ServerInstanse() = default;

  // Starts serving the origin `proxyHost` ("https://cdn.example.com:8443",
  // scheme and authority); the bound port, or nullopt when the server could
  // not listen.
  virtual std::optional<int> start(const std::string& proxyHost) = 0;
  virtual void stop() = 0;
};

}  // namespace telvora
