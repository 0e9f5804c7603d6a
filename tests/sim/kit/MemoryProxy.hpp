#pragma once

#include <telvora/platform/StreamProxy.hpp>

#include "sim/kit/MemoryNet.hpp"

#include <memory>
#include <optional>
#include <string>

namespace telvora::sim {

// The local stream proxy over MemoryNet: it serves "localhost:PORT" on the
// net, fetches each request from the origin through the net, and answers as
// the library's proxy does (the same Request rules: the upstream URL, a
// master playlist turned to the proxy, the origin's status and type; a
// request it cannot fetch is 500), handing every 2xx body to the session.
// A port already served on the net cannot be bound; port 0 takes a free one.
class MemoryProxy final : public StreamProxy {
 public:
  MemoryProxy(std::shared_ptr<MemoryNet> net, PlaylistHandler handlePlaylist, int port);
  ~MemoryProxy() override;

  // The factory for PlatformServices::makeProxy.
  static Factory factory(const std::shared_ptr<MemoryNet>& net);

  std::optional<int> start(const std::string& proxyHost) override;
  void stop() override;
  std::optional<int> port() const override { return bound_; }
  std::string authority() const override;

 private:
  struct State;
  std::shared_ptr<MemoryNet> net_;
  std::shared_ptr<State> state_;  // shared with the requests under way
  int requestedPort_;
  std::optional<int> bound_;
};

}  // namespace telvora::sim
