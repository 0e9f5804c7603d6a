#pragma once

#include "testkit/PathRules.hpp"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace telvora::testkit {

// A real HTTP server for the tests' own routes: cpp-httplib on 127.0.0.1 and
// an ephemeral port, serving from a thread of its own, with per-path rules
// (injected statuses and delays) and request and connection counts
// (PathRules). The test kit's origin and ad server run on LocalServer
// instead, which needs no cpp-httplib.
//
// The constructor binds the port (std::runtime_error if it cannot). Serving
// starts at the first call of start(), port() or url(), whichever comes first;
// that call returns once connections are accepted. Register every route on
// server() before it, with the state the handlers use already built: worker
// threads exist only from then on, which keeps everything set up before
// ordered before them (requests reach the workers over sockets, which
// ThreadSanitizer does not count as synchronisation). A route added later
// races with the workers.
//
// The destructor wakes handlers sleeping in sleepFor(), stops the server and
// joins its threads. All methods but server() are thread-safe, and handlers
// may call them.
class HttpServerThread {
  // Reaches the listening socket, whose backlog cpp-httplib leaves at 5: too
  // few for a burst of connections, which would then wait on SYN retries.
  struct Server : httplib::Server {
    int listeningSocket() const { return svr_sock_; }
  };

 public:
  enum class Connections {
    // Each connection carries one request, so no idle connection holds a
    // worker, or teardown, up.
    oneRequestEach,
    // A connection carries up to 100 requests and may idle for a second
    // between them, holding its worker: for tests of connection reuse.
    // Destroy the clients before the server, or teardown waits that second.
    keptAlive,
  };

  static constexpr std::size_t kCountLimit = PathRules::kCountLimit;

  // `workers`: requests handled at once (at least one). Debian's cpp-httplib
  // is not built for ThreadSanitizer and its routing of concurrent requests
  // shows up there as races inside the library, hence one by default.
  explicit HttpServerThread(std::size_t workers = 1,
                            Connections connections = Connections::oneRequestEach);
  ~HttpServerThread();
  HttpServerThread(const HttpServerThread&) = delete;
  HttpServerThread& operator=(const HttpServerThread&) = delete;

  // Add routes here before serving starts. The server's pre-routing handler
  // applies the rules and counts below: do not replace it.
  httplib::Server& server() { return server_; }

  // Starts serving, unless it has started already.
  void start() { serve(); }

  int port() const {
    serve();
    return port_;
  }
  // "http://127.0.0.1:PORT" followed by `path`.
  std::string url(std::string_view path) const;

  // The per-path rules and counts, as PathRules describes them.
  void failPath(const std::string& path, int status) { rules_.failPath(path, status); }
  void delayPath(const std::string& path, std::chrono::milliseconds delay) {
    rules_.delayPath(path, delay);
  }
  void resetPath(const std::string& path) { rules_.resetPath(path); }
  std::size_t requestCount(const std::string& path) const { return rules_.requestCount(path); }
  std::size_t connectionCount() const { return rules_.connectionCount(); }

  // Blocks up to `duration`; returns early (false) once the server is
  // stopping, so a slow handler never holds teardown up.
  bool sleepFor(std::chrono::milliseconds duration) { return rules_.sleepFor(duration); }

 private:
  void serve() const;
  httplib::Server::HandlerResponse applyRules(const httplib::Request& req, httplib::Response& res);

  PathRules rules_;

  // After the state the handlers use, so the workers are gone before it is.
  // Serving starts from const calls (port(), url()), hence mutable.
  mutable Server server_;
  int port_ = -1;
  mutable std::once_flag serving_;
  mutable std::atomic<bool> listenEnded_ = false;
  mutable std::thread thread_;
};

// A loopback port where nothing listens (taken from the kernel and released).
int unusedLocalPort();

}  // namespace telvora::testkit
