/*
 * Runs a loopback HTTP test server on cpp-httplib. The constructor sets the worker pool, the
 * keep-alive policy and a pre-routing hook, then binds an ephemeral port and widens the listen
 * backlog. serve() starts the accept loop on its own thread once and waits until that loop is
 * running. Every request passes through applyRules first: it is counted under the mutex, waits out
 * any delay set for its path, then answers any injected status or falls through to the registered
 * routes. The destructor sets stopping_ and notifies under the same mutex, so sleeping handlers
 * wake before the server is stopped and joined.
 */
#include "testkit/HttpServerThread.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>

namespace telvora::testkit {

HttpServerThread::HttpServerThread(std::size_t workers, Connections connections) {
  // Zero is raised to one, keeping the "at least one" the header promises.
  if (workers == 0) workers = 1;
  // The lambda captures the count by value because httplib calls it later, when serving starts,
  // not during construction.
  server_.new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
  server_.set_tcp_nodelay(true);  // headers and body go out in separate writes
  if (connections == Connections::keptAlive) {
    // Each connection may idle one second between requests and carry at most 100 requests.
    server_.set_keep_alive_timeout(1);
    server_.set_keep_alive_max_count(100);
  } else {
    // A maximum of one request makes the server close each connection after its first answer.
    server_.set_keep_alive_max_count(1);
  }
  server_.set_pre_routing_handler(
      [this](const httplib::Request& req, httplib::Response& res) { return applyRules(req, res); });

  // bind_to_any_port returns the chosen port, or a value of zero or less on failure.
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("HttpServerThread: cannot bind to 127.0.0.1");
  // Calling listen() again on the bound socket sets the larger backlog. The socket is closed here
  // because the destructor does not run when the constructor throws.
  if (::listen(server_.listeningSocket(), SOMAXCONN) != 0) {
    ::close(server_.listeningSocket());
    throw std::runtime_error("HttpServerThread: cannot widen the listen backlog");
  }
}

HttpServerThread::~HttpServerThread() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  stoppingChanged_.notify_all();
  if (thread_.joinable()) {
    server_.stop();
    thread_.join();
  } else {
    ::close(server_.listeningSocket());  // stop() closes it only while serving
  }
}

void HttpServerThread::serve() const {
  std::call_once(serving_, [this] {
    thread_ = std::thread([this] {
      server_.listen_after_bind();
      listenEnded_ = true;
    });
    // stop() does nothing until the accept loop runs, so wait for it.
    while (!server_.is_running() && !listenEnded_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Because this lambda throws, call_once leaves the flag unset, and a later start(), port() or
    // url() tries again.
    if (!server_.is_running()) {
      thread_.join();
      throw std::runtime_error("HttpServerThread: the accept loop did not start");
    }
  });
}

std::string HttpServerThread::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

void HttpServerThread::failPath(const std::string& path, int status) {
  MutexLock lock(mutex_);
  statuses_[path] = status;
}

void HttpServerThread::delayPath(const std::string& path, std::chrono::milliseconds delay) {
  MutexLock lock(mutex_);
  if (delay > std::chrono::milliseconds::zero()) {
    delays_[path] = delay;
  } else {
    delays_.erase(path);
  }
}

void HttpServerThread::resetPath(const std::string& path) {
  MutexLock lock(mutex_);
  statuses_.erase(path);
  delays_.erase(path);
}

std::size_t HttpServerThread::requestCount(const std::string& path) const {
  MutexLock lock(mutex_);
  auto found = requests_.find(path);
  return found == requests_.end() ? 0 : found->second;
}

std::size_t HttpServerThread::connectionCount() const {
  MutexLock lock(mutex_);
  return clientPorts_.size();
}

bool HttpServerThread::sleepFor(std::chrono::milliseconds duration) {
  const auto until = std::chrono::steady_clock::now() + duration;
  MutexLock lock(mutex_);
  // Spurious wakeups loop back to wait again. The loop ends on stop or on the deadline, and the
  // function returns true only if the full duration passed without a stop.
  while (!stopping_ && lock.waitUntil(stoppingChanged_, until) != std::cv_status::timeout) {
  }
  return !stopping_;
}

httplib::Server::HandlerResponse HttpServerThread::applyRules(const httplib::Request& req,
                                                              httplib::Response& res) {
  std::optional<std::chrono::milliseconds> delay;
  std::optional<int> status;
  {
    MutexLock lock(mutex_);
    // A path first seen after kCountLimit distinct paths is never recorded, so requestCount
    // reports zero for it.
    if (auto counted = requests_.find(req.path); counted != requests_.end()) {
      ++counted->second;
    } else if (requests_.size() < kCountLimit) {
      requests_.emplace(req.path, 1);
    }
    if (clientPorts_.size() < kCountLimit) clientPorts_.insert(req.remote_port);
    // The rules are copied under the lock so that the sleep below does not block other callers.
    if (auto found = delays_.find(req.path); found != delays_.end()) delay = found->second;
    if (auto found = statuses_.find(req.path); found != statuses_.end()) status = found->second;
  }
  // The delay comes before the status: a path with a 500 ms delay and status 404 answers 404 after
  // 500 ms.
  if (delay && !sleepFor(*delay)) {
    res.status = 503;  // stopping: answer at once so the worker can end
    return httplib::Server::HandlerResponse::Handled;
  }
  // Unhandled hands the request on to the routes registered on server().
  if (!status) return httplib::Server::HandlerResponse::Unhandled;
  res.status = *status;
  res.set_content("status " + std::to_string(*status) + " set for " + req.path + "\n",
                  "text/plain");
  return httplib::Server::HandlerResponse::Handled;
}

int unusedLocalPort() {
  // The kernel picks the port at bind time because sin_port is zero, and getsockname reads it
  // back.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("unusedLocalPort: socket() failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  // A failure in bind or getsockname leaves port at -1.
  if (port <= 0) throw std::runtime_error("unusedLocalPort: bind() failed");
  return port;
}

}  // namespace telvora::testkit
