#pragma once

#include "proxy/Request.hpp"

#include <chrono>
#include <cstddef>

namespace telvora {

// What a client of the stream proxy can make it hold, and for how long.
// The defaults serve a player; tests shorten the times.
struct ProxyLimits {
  // Open connections per listening address; beyond it new ones wait in the
  // system's queue.
  std::size_t maxConnections = 512;
  // Once fewer than this many are left, each new connection closes the
  // oldest connection that has no request under way, so a flood of idle or
  // slow clients never takes the last slots from the player.
  std::size_t keptFree = 64;
  // The request line and header fields together (414 for a longer request
  // line, 431 for more fields), and how many fields.
  std::size_t maxHeaderBytes = 16 << 10;
  std::size_t maxHeaderFields = 100;
  // A connection is closed when it has sent no whole request header this
  // long after it opened or after its last answer (slow or silent
  // clients)...
  std::chrono::milliseconds headerTimeout{20'000};
  // ...and when nothing moved on it for this long (whole seconds).
  std::chrono::seconds idleTimeout{10};
  // The upstream: connecting, the answer's header and a playlist's whole
  // body, and any stall of a streamed body, each at most this long.
  std::chrono::milliseconds upstreamTimeout{static_cast<long>(Request::kTimeoutSeconds * 1000)};
  // A streamed body held per request, at most: a slower player slows the
  // upstream read down to its own pace.
  std::size_t streamBuffer = 256 << 10;
};

}  // namespace telvora
