#pragma once

#include <telvora/platform/ThreadAnnotations.hpp>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

namespace telvora::testkit {

// A real HTTP server for the test kit and the tests: cpp-httplib on 127.0.0.1
// and an ephemeral port, serving from a thread of its own, with per-path rules
// (injected statuses and delays) and request and connection counts.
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

  // At most this many distinct paths are counted, and at most this many
  // connections: a server that runs for days (a live stream asks for a new
  // segment every few seconds) stays small.
  static constexpr std::size_t kCountLimit = 4096;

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

  // From now on `path` (exact, without query) answers `status` with a short
  // text body instead of its usual answer.
  void failPath(const std::string& path, int status);
  // From now on `path` answers only after `delay` of real time (or as soon as
  // the server is stopping). Zero or less removes the delay.
  void delayPath(const std::string& path, std::chrono::milliseconds delay);
  // Removes the status and the delay set for `path`.
  void resetPath(const std::string& path);

  // Requests received for `path` (without query), counted before any rule or
  // handler runs. Only the first kCountLimit distinct paths are counted: a
  // path first requested after those counts zero.
  std::size_t requestCount(const std::string& path) const;
  // Distinct client connections seen, told apart by their source port; stops
  // growing at kCountLimit.
  std::size_t connectionCount() const;

  // Blocks up to `duration`; returns early (false) once the server is
  // stopping, so a slow handler never holds teardown up.
  bool sleepFor(std::chrono::milliseconds duration);

 private:
  void serve() const;
  httplib::Server::HandlerResponse applyRules(const httplib::Request& req, httplib::Response& res);

  mutable Mutex mutex_;
  std::condition_variable stoppingChanged_;
  bool stopping_ TELVORA_GUARDED_BY(mutex_) = false;
  std::map<std::string, std::size_t> requests_ TELVORA_GUARDED_BY(mutex_);
  std::set<int> clientPorts_ TELVORA_GUARDED_BY(mutex_);
  std::map<std::string, int> statuses_ TELVORA_GUARDED_BY(mutex_);
  std::map<std::string, std::chrono::milliseconds> delays_ TELVORA_GUARDED_BY(mutex_);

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
