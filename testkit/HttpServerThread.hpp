#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace telvora::testkit {

// A cpp-httplib server on 127.0.0.1 and an ephemeral port, serving from a
// thread of its own, with the per-path rules the test kit's servers share:
// request counts, injected statuses and delays.
//
// The constructor binds the port (std::runtime_error if it cannot), so port()
// and url() work at once. Register the routes on server(), with the state
// they use already built, then call start(): worker threads exist only from
// there on, which keeps everything set up before ordered before them (requests
// reach the workers over sockets, which ThreadSanitizer does not count as
// synchronisation). The destructor wakes handlers sleeping in sleepFor(),
// stops the server and joins its threads.
//
// Each connection carries one request, so no idle keep-alive connection holds
// a worker (or teardown) up. The rule methods, requestCount() and sleepFor()
// are thread-safe.
class HttpServerThread {
  // Reaches the listening socket, whose backlog cpp-httplib leaves at 5: too
  // few for a burst of connections, which would then wait on SYN retries.
  struct Server : httplib::Server {
    int listeningSocket() const { return svr_sock_; }
  };

 public:
  // `workers`: requests handled at once. Debian's cpp-httplib is not built for
  // ThreadSanitizer and its routing of concurrent requests shows up there as
  // races inside the library, hence one by default.
  explicit HttpServerThread(std::size_t workers = 1);
  ~HttpServerThread();
  HttpServerThread(const HttpServerThread&) = delete;
  HttpServerThread& operator=(const HttpServerThread&) = delete;

  // Add routes here before start(). The server's pre-routing handler applies
  // the rules below: do not replace it.
  httplib::Server& server() { return server_; }

  // Starts serving and returns once connections are accepted. Call it once.
  void start();

  int port() const { return port_; }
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
  // handler runs.
  std::size_t requestCount(const std::string& path) const;

  // Blocks up to `duration`; returns early (false) once the server is
  // stopping, so a slow handler never holds teardown up.
  bool sleepFor(std::chrono::milliseconds duration);

 private:
  httplib::Server::HandlerResponse applyRules(const httplib::Request& req, httplib::Response& res);

  mutable std::mutex mutex_;
  std::condition_variable stopping_changed_;
  bool stopping_ = false;
  std::map<std::string, std::size_t> requests_;
  std::map<std::string, int> statuses_;
  std::map<std::string, std::chrono::milliseconds> delays_;

  // After the state the handlers use, so the workers are gone before it is.
  Server server_;
  int port_ = -1;
  std::atomic<bool> listenEnded_ = false;
  std::thread thread_;
};

}  // namespace telvora::testkit
