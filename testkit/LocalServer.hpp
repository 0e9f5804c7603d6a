#pragma once

#include "testkit/PathRules.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct MHD_Daemon;

namespace telvora::testkit {

// A request as a LocalServer route sees it.
struct LocalRequest {
  std::string method;  // "GET" or "HEAD"
  std::string path;    // without the query, percent-decoded
  // What each '*' of the route's pattern matched, in order.
  std::vector<std::string> parts;
  // The query's parameters, decoded; the first of a repeated name wins.
  std::map<std::string, std::string> query;
  // The path and the query as the client sent them ("/a/b.m3u8?x=1"), but
  // percent-decoded.
  std::string target;
  // The request's header fields, in the order sent.
  std::vector<std::pair<std::string, std::string>> headers;

  // The parameter `name`, or "" without one.
  std::string param(const std::string& name) const;
  // The first header field called `name` (any case), or "" without one.
  std::string header(std::string_view name) const;
};

// What a route answers. A 200 answer with a body answers a single byte range
// of it when the request asks for one (206, or 416 when the range lies
// beyond the body), unless `ranges` is false.
struct LocalResponse {
  int status = 200;
  std::string contentType;  // none when empty
  std::string body;
  // Further header fields of the answer (Location, Set-Cookie,
  // Content-Encoding...), in order.
  std::vector<std::pair<std::string, std::string>> headers{};
  bool ranges = true;
};

// The test kit's own HTTP server, for the local origin and ad server that
// the tests and the telvora tool run: libmicrohttpd on 127.0.0.1 and an
// ephemeral port, a thread per connection, routes by path pattern, and the
// per-path rules and counts of PathRules. It needs nothing but libmicrohttpd,
// so a program that serves the demo does not link a test-only library.
//
// The constructor binds the port (std::runtime_error if it cannot); the
// kernel queues connections from then on. Serving starts at the first call
// of start(), port() or url(), whichever comes first. Add every route before
// that, with the state the routes use already built: route() throws
// std::logic_error once serving has started. Routes run on the server's
// connection threads, several at once; a route that blocks holds only its
// own connection.
//
// The destructor wakes routes sleeping in sleepFor(), closes every
// connection and joins the server's threads. All methods but route() are
// thread-safe, and routes may call them.
class LocalServer {
 public:
  // Fills `response` for `request`. An exception it throws answers 500.
  using Route = std::function<void(const LocalRequest& request, LocalResponse& response)>;

  LocalServer();
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  // Answers the paths that match `pattern`: its characters match
  // themselves, and each '*' one or more characters other than '/'
  // ("/media/*.mp4", "/*/seg/*.ts"). Patterns are tried in the order added;
  // a path no pattern matches answers 404, a method other than GET and HEAD
  // 405.
  void route(std::string pattern, Route route);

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
  // stopping, so a slow route never holds teardown up.
  bool sleepFor(std::chrono::milliseconds duration) { return rules_.sleepFor(duration); }

 private:
  struct StopDaemon {
    void operator()(MHD_Daemon* daemon) const;
  };
  struct Entry {
    std::string pattern;
    Route route;
  };

  // The daemon's side: reads a request and queues its answer.
  struct Connection;

  void serve() const;
  // The answer to one request, from the rules or the first matching route.
  LocalResponse answer(LocalRequest& request, int clientPort);

  PathRules rules_;
  std::vector<Entry> routes_;  // fixed once serving starts
  int listener_ = -1;          // handed to the daemon when it starts
  int port_ = -1;
  mutable std::once_flag serving_;
  // Serving starts from const calls (port(), url()), hence mutable.
  mutable std::unique_ptr<MHD_Daemon, StopDaemon> daemon_;
};

}  // namespace telvora::testkit
