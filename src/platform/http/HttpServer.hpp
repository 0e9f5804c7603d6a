#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <telvora/platform/Bytes.hpp>

namespace telvora {

// One request as the server received it.
struct HttpServerRequest {
  std::string method;  // "GET" or "HEAD"
  // The request target as sent: the path and query of an origin-form target
  // ("/a/b.m3u8?x=1"), or whatever else the client wrote there.
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;

  // The value of the first field called `name`, compared without case.
  std::optional<std::string> header(std::string_view name) const;
};

// What the server sends back. The body is sent as it is, without a copy.
struct HttpServerAnswer {
  int status = 200;
  std::string contentType;
  Bytes body;  // null: no body
};

// A small HTTP/1.1 server for the library's own use (the local stream
// proxy), on cpp-httplib. It listens on the loopback address only, so other
// machines cannot reach it, and runs the handler for every GET or HEAD on
// its worker threads, several at once; a handler that has no answer makes
// status 500, any other method gets 405. Answers go out with TCP_NODELAY:
// without it a small answer waits for the client's delayed ACK.
//
// Thread-safe. The handler may outlive the server object (see stop()): it
// must not refer to what the server's owner destroys with it.
class HttpServer {
 public:
  using Handler = std::function<std::optional<HttpServerAnswer>(const HttpServerRequest&)>;

  // `workers`: requests (connections kept alive) served at once.
  explicit HttpServer(Handler handler, std::size_t workers = 16);
  ~HttpServer();  // stop()
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds 127.0.0.1:`port` (0: a free port the system picks); the bound
  // port, or nullopt when it cannot be bound. Call it once.
  std::optional<int> bind(int port);
  // Serves from a thread of its own once bound; returns when connections are
  // accepted. False when it is not bound or the accept loop did not start.
  bool listen();
  // bind(), then listen().
  std::optional<int> start(int port);

  // Stops accepting at once: the port is free when it returns. It does not
  // wait for the connection workers: a handler still running finishes on
  // its own, and a connection a client keeps alive ends after at most one
  // more request, or once idle for two seconds. Safe to call again, and
  // before start().
  void stop();

  std::optional<int> port() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;  // shared with the connection workers
};

}  // namespace telvora
