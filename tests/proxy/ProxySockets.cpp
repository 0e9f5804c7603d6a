/*
 * Raw loopback sockets for the proxy tests. RawClient connects in its constructor and marks a
 * failed connect by closing, so every later call sees fd_ of -1 and does nothing. Reads poll
 * against one deadline fixed at the start, and exchangeRaw strings connect, send and readAll
 * together for one request per connection. ScriptedOrigin listens on a kernel-chosen loopback
 * port, its accept thread starts one thread per connection, and its destructor shuts the listener
 * so that accept fails and all threads can be joined.
 */
#include "proxy/ProxySockets.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace telvora::test {

using Clock = std::chrono::steady_clock;

RawClient::RawClient(int port, bool v6) {
  fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  int connected = -1;
  if (v6) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(static_cast<std::uint16_t>(port));
    address.sin6_addr = in6addr_loopback;
    connected = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  // Leaves fd_ at -1, so connected() is false and send() returns false.
  if (connected != 0) close();
}

RawClient::~RawClient() {
  close();
}

void RawClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool RawClient::send(const std::string& bytes) {
  return fd_ >= 0 && ScriptedOrigin::write(fd_, bytes);
}

std::string RawClient::readSome(std::size_t max, std::chrono::milliseconds limit) {
  std::string read;
  const auto deadline = Clock::now() + limit;
  char buffer[65536];
  // Ends on the deadline, on a poll error, or when recv returns 0 (peer closed) or an error; each
  // recv asks for no more than what is left of `max`.
  while (fd_ >= 0 && read.size() < max) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, max - read.size()), 0);
    if (n <= 0) break;
    read.append(buffer, static_cast<std::size_t>(n));
  }
  return read;
}

std::string RawClient::readAll(std::chrono::milliseconds limit) {
  // Half of npos works as no limit, so only the peer closing or `limit` passing ends the read.
  return readSome(std::string::npos / 2, limit);
}

bool RawClient::closedWithin(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  char buffer[4096];
  while (fd_ >= 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return false;
    // A return of 0 (closed) or an error (for example a reset) counts as closed; any data that
    // arrives is dropped and the wait goes on.
    if (::recv(fd_, buffer, sizeof buffer, 0) <= 0) return true;
  }
  return true;
}

std::string rawGet(const std::string& target, const std::string& host, const std::string& extra) {
  return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra +
         "Connection: close\r\n\r\n";
}

std::string exchangeRaw(int port, const std::string& request, bool v6) {
  RawClient client(port, v6);
  if (!client.connected()) return "";
  client.send(request);
  return client.readAll();
}

int statusOf(const std::string& answer) {
  if (!answer.starts_with("HTTP/1.")) return 0;
  // Skips the nine characters "HTTP/1.x ", so atoi("421 Misdirected...") gives 421.
  return std::atoi(answer.c_str() + 9);
}

ScriptedOrigin::ScriptedOrigin(Script script) : script_(std::move(script)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener_, 64);
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  // The address was bound with port 0, so the kernel chose a free port, which getsockname reads
  // back.
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] {
    // accept fails once the destructor shuts the listener, which ends this loop. Only this thread
    // adds to connections_, and the destructor joins it before reading them.
    for (int client; (client = ::accept(listener_, nullptr, nullptr)) >= 0;) {
      connections_.emplace_back([this, client] {
        // The request header, up to its blank line.
        std::string header;
        char c = 0;
        // Reads one byte at a time so that nothing past the blank line is taken from the socket;
        // stops early if the peer closes.
        while (!header.ends_with("\r\n\r\n") && ::recv(client, &c, 1, 0) == 1)
          header.push_back(c);
        script_(client);
        ::close(client);
      });
    }
  });
}

ScriptedOrigin::~ScriptedOrigin() {
  ::shutdown(listener_, SHUT_RDWR);
  ::close(listener_);
  // Joining the acceptor first means connections_ no longer grows while it is walked.
  acceptor_.join();
  for (std::thread& connection : connections_)
    connection.join();
}

bool ScriptedOrigin::write(int socket, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would end the test process.
    const ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

std::size_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  std::size_t resident = 0;
  statm >> pages >> resident;
  // The second field of statm is the number of resident pages.
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace telvora::test
