#include "platform/http/HttpServer.hpp"

#include <httplib.h>

#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace telvora {
namespace {

// The server's connection workers. Unlike httplib's own pool, shutting down
// does not wait for them: a worker may sit up to the keep-alive time-out on
// an idle connection a client keeps open, and stop() must not. The workers
// are detached and hold `keepAlive` (the server) until they end, which they
// do once the connection they serve closes, serving nothing more: the
// server's accept loop is over by then.
class ConnectionWorkers final : public httplib::TaskQueue {
 public:
  ConnectionWorkers(std::size_t workers, std::shared_ptr<void> keepAlive)
      : jobs_(std::make_shared<Jobs>()) {
    for (std::size_t i = 0; i < workers; ++i)
      std::thread([jobs = jobs_, keepAlive] { jobs->work(); }).detach();
  }
  ~ConnectionWorkers() override { shutdown(); }

  void enqueue(std::function<void()> job) override {
    {
      std::lock_guard lock(jobs_->mutex);
      jobs_->queue.push_back(std::move(job));
    }
    jobs_->changed.notify_one();
  }
  void shutdown() override {
    {
      std::lock_guard lock(jobs_->mutex);
      jobs_->shutdown = true;
    }
    jobs_->changed.notify_all();
  }

 private:
  struct Jobs {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> queue;
    bool shutdown = false;

    // Runs jobs until shut down with none left.
    void work() {
      for (;;) {
        std::function<void()> job;
        {
          std::unique_lock lock(mutex);
          changed.wait(lock, [this] { return shutdown || !queue.empty(); });
          if (queue.empty()) return;
          job = std::move(queue.front());
          queue.pop_front();
        }
        job();
      }
    }
  };
  std::shared_ptr<Jobs> jobs_;
};

}  // namespace

std::optional<std::string> HttpServerRequest::header(std::string_view name) const {
  for (const auto& [field, value] : headers) {
    if (field.size() == name.size() && ::strncasecmp(field.data(), name.data(), name.size()) == 0)
      return value;
  }
  return std::nullopt;
}

struct HttpServer::Impl {
  // Reaches the listening socket, which httplib closes only while serving.
  struct Server : httplib::Server {
    void closeUnusedSocket() {
      const int sock = svr_sock_.exchange(INVALID_SOCKET);
      if (sock != INVALID_SOCKET) ::close(sock);
    }
  };

  Handler handler;
  Server server;
  std::mutex mutex;  // start() and stop()
  std::thread thread;
  std::atomic<int> port = 0;
  std::atomic<bool> listenEnded = false;
  bool bound = false;
  bool stopped = false;

  httplib::Server::HandlerResponse serve(const httplib::Request& req, httplib::Response& res) const;
};

httplib::Server::HandlerResponse HttpServer::Impl::serve(const httplib::Request& req,
                                                         httplib::Response& res) const {
  if (req.method != "GET" && req.method != "HEAD") {
    res.status = 405;
    return httplib::Server::HandlerResponse::Handled;
  }
  HttpServerRequest request;
  request.method = req.method;
  request.target = req.target;
  request.headers.assign(req.headers.begin(), req.headers.end());

  std::optional<HttpServerAnswer> answer = handler ? handler(request) : std::nullopt;
  if (!answer) {
    res.status = 500;
    return httplib::Server::HandlerResponse::Handled;
  }
  res.status = answer->status;
  const Bytes body = answer->body;
  // httplib cuts a requested range out of the whole body; say so.
  if (res.status == 200 && !req.ranges.empty() && body && !body->empty()) res.status = 206;
  if (!body || body->empty()) {
    res.set_content("", answer->contentType);
  } else {
    // Streams from the shared bytes; the provider keeps them alive.
    res.set_content_provider(
        body->size(), answer->contentType,
        [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          return sink.write(body->data() + offset, std::min(length, body->size() - offset));
        });
  }
  return httplib::Server::HandlerResponse::Handled;
}

HttpServer::HttpServer(Handler handler, std::size_t workers) : impl_(std::make_shared<Impl>()) {
  impl_->handler = std::move(handler);
  workers = std::max<std::size_t>(workers, 1);
  httplib::Server& server = impl_->server;
  server.new_task_queue = [workers, weak = std::weak_ptr<Impl>(impl_)]() -> httplib::TaskQueue* {
    return new ConnectionWorkers(workers, weak.lock());
  };
  server.set_tcp_nodelay(true);
  server.set_keep_alive_max_count(1000);
  server.set_keep_alive_timeout(2);
  // SO_REUSEADDR only: httplib's default adds SO_REUSEPORT, with which a
  // second server (of any program of the same user) binds the same port and
  // silently takes a share of the connections.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server.set_pre_routing_handler(
      [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) {
        return impl->serve(req, res);
      });
}

HttpServer::~HttpServer() {
  stop();
}

std::optional<int> HttpServer::bind(int port) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->bound || port < 0 || port > 65535) return std::nullopt;
  httplib::Server& server = impl_->server;
  int bound = port;
  if (port == 0) {
    bound = server.bind_to_any_port("127.0.0.1");
    if (bound <= 0) return std::nullopt;
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    return std::nullopt;
  }
  impl_->bound = true;
  impl_->port = bound;
  return bound;
}

bool HttpServer::listen() {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->bound || impl_->thread.joinable()) return false;
  impl_->thread = std::thread([impl = impl_.get()] {
    impl->server.listen_after_bind();
    impl->listenEnded = true;
  });
  // stop() does nothing until the accept loop runs, so wait for it.
  while (!impl_->server.is_running() && !impl_->listenEnded) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  if (impl_->server.is_running()) return true;
  impl_->thread.join();
  impl_->port = 0;
  return false;
}

std::optional<int> HttpServer::start(int port) {
  const std::optional<int> bound = bind(port);
  if (!bound || !listen()) return std::nullopt;
  return bound;
}

void HttpServer::stop() {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->bound || impl_->stopped) return;
  impl_->stopped = true;
  impl_->port = 0;
  if (!impl_->thread.joinable()) {
    impl_->server.closeUnusedSocket();  // bound, never served
    return;
  }
  // Closes the listening socket (the port is free from here on) and ends
  // the accept loop; the connection workers end by themselves.
  impl_->server.stop();
  impl_->thread.join();
}

std::optional<int> HttpServer::port() const {
  const int port = impl_->port;
  if (port <= 0) return std::nullopt;
  return port;
}

}  // namespace telvora
