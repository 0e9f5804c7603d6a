#pragma once

// Plain sockets for the proxy's tests: a client that writes exactly the
// bytes a test gives (well-formed or not), and an origin that answers each
// connection with a script, for answers a server library would not send.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace telvora::test {

// A connected TCP socket to a loopback port (IPv4, or [::1] with `v6`);
// closed when destroyed.
class RawClient {
 public:
  explicit RawClient(int port, bool v6 = false);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  // Sends all of `bytes`; false once the peer has gone.
  bool send(const std::string& bytes);
  // Reads until the peer closes or `limit` passes; what came, and whether
  // the peer closed.
  std::string readAll(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Reads what arrives within `limit`, at most `max` bytes ("" if nothing).
  std::string readSome(std::size_t max, std::chrono::milliseconds limit);
  // Whether the peer has closed (or reset) within `limit`.
  bool closedWithin(std::chrono::milliseconds limit);
  void close();

 private:
  int fd_ = -1;
};

// "GET target HTTP/1.1" with Host `host` and `extra` header lines, closing.
std::string rawGet(const std::string& target, const std::string& host,
                   const std::string& extra = "");
// Sends `request` to the port and returns the whole answer.
std::string exchangeRaw(int port, const std::string& request, bool v6 = false);
// The status of a raw answer ("HTTP/1.1 421 ..." -> 421), 0 if none.
int statusOf(const std::string& answer);

// An origin on 127.0.0.1 and a free port that runs `script` on a thread of
// its own for each connection, with the connected socket (after reading the
// request header). The script owns nothing: the socket is closed after it.
class ScriptedOrigin {
 public:
  using Script = std::function<void(int socket)>;
  explicit ScriptedOrigin(Script script);
  ~ScriptedOrigin();
  ScriptedOrigin(const ScriptedOrigin&) = delete;
  ScriptedOrigin& operator=(const ScriptedOrigin&) = delete;

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Writes all of `bytes` to `socket`; false once the peer has gone.
  static bool write(int socket, const std::string& bytes);

 private:
  Script script_;
  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> connections_;
};

// The resident memory of this process, in bytes.
std::size_t residentBytes();

}  // namespace telvora::test
