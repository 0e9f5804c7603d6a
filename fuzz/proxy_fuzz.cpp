// Raw bytes from a client into the stream proxy, as a player's connection
// would carry them. One proxy serves a small origin on loopback for the
// whole run; each input is written to a fresh connection, which is then
// half-closed and read until the proxy closes it or falls quiet after
// answering. Whatever comes back must
// be an HTTP/1.x answer, and a plain playlist request through a new
// connection must still be served afterwards.
//
// In an input, "$PORT" stands for the proxy's port and "$ORIGIN" for the
// origin's authority: both are free ports picked at start, and the
// placeholders keep the seeds and the corpus meaningful from run to run.
// "$CUT" is taken out, and makes the client hang up as soon as the first
// bytes of the answer arrive, while the proxy may still be sending. An
// input without a Host field is sent twice: as it is, and with a valid Host
// field after its first line, so that mutations of the request line and the
// other fields reach past the Host check.
//
// The origin answers by path: "master.m3u8" a master playlist, any other
// ".m3u8" a media playlist (without a Content-Type when the path holds
// "notype"), "missing" 404, "empty" an empty body, "big" a body larger than
// the proxy's stream buffer, anything else a small segment (honouring a
// Range field). "close" in the path ends the body with the connection,
// "chunked" sends it chunked, and "cached" answers 304 to If-None-Match.
// "hang" answers nothing and "stall" only the header and half the body, so
// that the proxy gives the upstream up after its time-out. "redirect"
// answers 302 to another path ("away": to another origin, which the master
// playlist names too), "gzip" codes the body whether asked or not
// ("badgzip": a body that is no gzip), and "cookie" sets a cookie with a
// Domain.
#include "proxy/PlayerProxyServer.hpp"
#include "proxy/ProxyLimits.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view kPlaylist = "#EXTM3U\n#EXTINF:6,\nseg.ts\n";
constexpr std::string_view kPlaylistType = "application/vnd.apple.mpegurl";
// How long one input's connection is read before it is given up.
constexpr auto kInputDeadline = 1500ms;
// Once the proxy has answered, how long a pause ends the read: a connection
// kept open after its answers is closed only by the proxy's idle time-out,
// since the half-close came with the request and goes unnoticed.
constexpr auto kQuietGap = 25ms;
// ...and when the input holds no whole request header. The proxy takes no
// notice of a half-close that follows an unfinished header: such a
// connection waits for its header time-out, and all that may come before
// is a refusal of what was read, which comes at once.
constexpr auto kPartialHeaderDeadline = 20ms;
// The check that the proxy still serves may wait longer: it only fails when
// the proxy is stuck or gone.
constexpr auto kServingDeadline = 5s;

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::size_t findIgnoringCase(std::string_view text, std::string_view what) {
  if (what.size() > text.size()) return std::string_view::npos;
  for (std::size_t at = 0; at + what.size() <= text.size(); ++at)
    if (equalsIgnoringCase(text.substr(at, what.size()), what)) return at;
  return std::string_view::npos;
}

// The value of header field `name` in a request header, if present.
std::optional<std::string> fieldOf(std::string_view header, std::string_view name) {
  std::size_t at = header.find("\r\n");
  while (at != std::string_view::npos && at + 2 < header.size()) {
    const std::size_t begin = at + 2;
    const std::size_t end = header.find("\r\n", begin);
    const std::string_view line =
        header.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && equalsIgnoringCase(line.substr(0, colon), name)) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
      return std::string(value);
    }
    at = end;
  }
  return std::nullopt;
}

// `text` as one gzip member.
std::string gzip(std::string_view text) {
  z_stream stream{};
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, text.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// A loopback origin on one thread: a poll loop over its listening socket and
// every connection the proxy opens to it, with keep-alive.
class Origin {
 public:
  Origin() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 128) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::perror("proxy_fuzz: origin");
      std::abort();
    }
    port_ = ntohs(address.sin_port);
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_ < 0) std::abort();
    thread_ = std::thread([this] { run(); });
  }

  ~Origin() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
    thread_.join();
    ::close(wake_);
    ::close(listener_);
  }

  Origin(const Origin&) = delete;
  Origin& operator=(const Origin&) = delete;

  int port() const { return port_; }
  std::string authority() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  struct Peer {
    int fd = -1;
    std::string in;
    std::string out;
    bool closeWhenSent = false;
    bool silent = false;  // answers nothing more, and waits for the proxy to close
    bool gone = false;
  };

  void run() {
    std::vector<Peer> peers;
    std::vector<pollfd> watched;
    for (;;) {
      watched.assign({{wake_, POLLIN, 0}, {listener_, POLLIN, 0}});
      for (const Peer& peer : peers)
        watched.push_back(
            {peer.fd, static_cast<short>(POLLIN | (peer.out.empty() ? 0 : POLLOUT)), 0});
      if (::poll(watched.data(), watched.size(), -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (watched[0].revents != 0) break;
      for (std::size_t i = 0; i < peers.size(); ++i) {
        const short events = watched[i + 2].revents;
        if (events & (POLLIN | POLLHUP | POLLERR)) receive(peers[i]);
        if (!peers[i].gone && !peers[i].out.empty()) flush(peers[i]);
      }
      std::erase_if(peers, [](const Peer& peer) {
        if (!peer.gone) return false;
        ::close(peer.fd);
        return true;
      });
      if (watched[1].revents & POLLIN) {
        for (int fd;
             (fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;)
          peers.emplace_back().fd = fd;
      }
    }
    for (const Peer& peer : peers)
      ::close(peer.fd);
  }

  void receive(Peer& peer) {
    char buffer[16384];
    for (;;) {
      const ssize_t n = ::recv(peer.fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        peer.in.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n < 0 && errno == EINTR) continue;
      peer.gone = true;  // closed by the proxy, or reset
      return;
    }
    // The proxy sends no bodies: every request is its header.
    for (std::size_t end; !peer.closeWhenSent && !peer.silent &&
                          (end = peer.in.find("\r\n\r\n")) != std::string::npos;) {
      peer.out += answer(std::string_view(peer.in).substr(0, end + 2), peer);
      peer.in.erase(0, end + 4);
    }
    if (peer.in.size() > (64u << 10)) peer.gone = true;
  }

  void flush(Peer& peer) {
    const ssize_t n = ::send(peer.fd, peer.out.data(), peer.out.size(), MSG_NOSIGNAL);
    if (n > 0)
      peer.out.erase(0, static_cast<std::size_t>(n));
    else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
      peer.gone = true;
    if (peer.out.empty() && peer.closeWhenSent) peer.gone = true;
  }

  // The answer to one request header (its request line and fields, each
  // ending in CRLF); whether `peer` closes or falls silent after it.
  std::string answer(std::string_view header, Peer& peer) const {
    const std::size_t lineEnd = header.find("\r\n");
    const std::string_view line = header.substr(0, lineEnd);
    const std::size_t space = line.find(' ');
    const std::string_view method = line.substr(0, space);
    std::string_view target =
        space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    target = target.substr(0, target.find(' '));
    const std::string_view path = target.substr(0, target.find('?'));
    const bool head = method == "HEAD";
    const auto has = [&](std::string_view marker) {
      return path.find(marker) != std::string_view::npos;
    };

    int status = 200;
    std::string type = "video/mp2t";
    std::string body;
    std::vector<std::string> fields;
    if (has("missing")) {
      status = 404;
      type = "text/plain";
      body = "not here\n";
    } else if (has("redirect")) {
      status = 302;
      type = "text/plain";
      body = "moved\n";
      fields.emplace_back(has("away") ? "Location: http://127.0.0.1:9/elsewhere/media.m3u8?x=1"
                                      : "Location: /moved/media.m3u8");
    } else if (path.ends_with("master.m3u8")) {
      type = kPlaylistType;
      body = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000\nhttp://" + authority() +
             "/media.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=400000\nlow.m3u8\n"
             "#EXT-X-STREAM-INF:BANDWIDTH=200000\nhttp://127.0.0.1:9/cdn/media.m3u8\n";
    } else if (path.ends_with(".m3u8")) {
      type = has("notype") ? "" : kPlaylistType;
      if (!has("empty")) body = kPlaylist;
    } else if (!has("empty")) {
      const std::size_t size = has("big") ? (48u << 10) : 376u;
      body.reserve(size);
      for (std::size_t i = 0; i < size; ++i)
        body.push_back(i % 188 == 0 ? '\x47' : static_cast<char>('a' + i % 26));
      fields.emplace_back("Accept-Ranges: bytes");
      if (const auto range = fieldOf(header, "Range")) ranged(*range, body, status, fields);
    }
    if (has("cached")) {
      fields.emplace_back("ETag: \"v1\"");
      fields.emplace_back("Cache-Control: max-age=60");
      if (fieldOf(header, "If-None-Match")) {
        status = 304;
        body.clear();
      }
    }

    if (has("cookie")) fields.emplace_back("Set-Cookie: a=1; Domain=127.0.0.1; Path=/");
    if (has("gzip") && !body.empty()) {
      body = has("badgzip") ? "not gzip at all" : gzip(body);
      fields.emplace_back("Content-Encoding: gzip");
    }

    if (has("hang")) {
      peer.silent = true;
      return "";
    }
    const bool chunked = has("chunked") && status != 304;
    const bool closeAfter =
        has("close") || findIgnoringCase(header, "\r\nConnection: close") != std::string_view::npos;
    peer.closeWhenSent = closeAfter;
    std::string out = "HTTP/1.1 " + std::to_string(status) + " Whatever\r\n";
    if (!type.empty()) out += "Content-Type: " + type + "\r\n";
    for (const std::string& field : fields)
      out += field + "\r\n";
    if (chunked) {
      out += "Transfer-Encoding: chunked\r\n";
    } else if (!has("close") && status != 304) {
      out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    if (closeAfter) out += "Connection: close\r\n";
    out += "\r\n";
    if (head || status == 304) return out;
    if (has("stall")) {
      peer.silent = true;
      peer.closeWhenSent = false;
      return out + body.substr(0, body.size() / 2);
    }
    if (chunked) {
      for (std::size_t at = 0; at < body.size(); at += 100) {
        const std::string_view piece = std::string_view(body).substr(at, 100);
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        out += size;
        out += piece;
        out += "\r\n";
      }
      return out + "0\r\n\r\n";
    }
    return out + body;
  }

  // "bytes=A-B", "bytes=A-" or "bytes=-N" on `body`: 206 with its slice, or
  // 416 when it names nothing in it.
  static void ranged(std::string_view range, std::string& body, int& status,
                     std::vector<std::string>& fields) {
    const std::size_t total = body.size();
    const auto fail = [&] {
      status = 416;
      fields.push_back("Content-Range: bytes */" + std::to_string(total));
      body.clear();
    };
    if (!range.starts_with("bytes=")) return;
    range.remove_prefix(6);
    const std::size_t dash = range.find('-');
    if (dash == std::string_view::npos || range.find(',') != std::string_view::npos) return;
    const auto number = [](std::string_view digits) -> std::optional<std::size_t> {
      if (digits.empty() || digits.size() > 9) return std::nullopt;
      std::size_t value = 0;
      for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::size_t>(c - '0');
      }
      return value;
    };
    const auto first = number(range.substr(0, dash));
    const auto last = number(range.substr(dash + 1));
    std::size_t from = 0;
    std::size_t to = total - 1;
    if (first) {
      from = *first;
      if (last)
        to = std::min(*last, total - 1);
      else if (dash + 1 != range.size())
        return fail();
    } else if (last && *last > 0) {
      from = total - std::min(*last, total);
    } else {
      return fail();
    }
    if (from >= total || from > to) return fail();
    status = 206;
    fields.push_back("Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(to) +
                     "/" + std::to_string(total));
    body = body.substr(from, to - from + 1);
  }

  int listener_ = -1;
  int wake_ = -1;
  int port_ = 0;
  std::thread thread_;
};

std::atomic<long> handedOver{0};

// The origin and the proxy in front of it, for the whole run.
struct Harness {
  Harness()
      : proxy(
            [](const std::string&, const telvora::Bytes& body) {
              if (!body) {
                std::fprintf(stderr, "proxy_fuzz: the proxy handed over no body\n");
                std::abort();
              }
              ++handedOver;
            },
            0, limits()) {
    const std::optional<int> bound = proxy.start("http://" + origin.authority());
    if (!bound) {
      std::fprintf(stderr, "proxy_fuzz: the proxy could not listen\n");
      std::abort();
    }
    port = *bound;
  }

  static telvora::ProxyLimits limits() {
    telvora::ProxyLimits limits;
    limits.headerTimeout = 200ms;
    limits.idleTimeout = 1s;
    limits.upstreamTimeout = 300ms;
    limits.streamBuffer = 4u << 10;
    return limits;
  }

  Origin origin;
  telvora::PlayerProxyServer proxy;
  int port = 0;
};

Harness* harness = nullptr;

// How the client behaves on one connection.
struct Manner {
  Clock::duration limit;                      // reads no longer than this
  std::optional<Clock::duration> quietGap{};  // stops after such a pause once bytes came
  bool halfClose = true;                      // once the request is written
  bool hangUp = false;                        // closes once the first bytes of the answer came
};

struct Reply {
  std::string bytes;
  bool closed = false;  // the proxy closed the connection in order
  bool reset = false;
  Clock::duration took{};
};

// Writes `request` to a new connection to the proxy and reads until the
// proxy closes it, or `manner` says to stop.
Reply exchange(int port, std::string_view request, const Manner& manner) {
  Reply reply;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::perror("proxy_fuzz: connecting to the proxy");
    std::abort();
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  const Clock::time_point started = Clock::now();
  const Clock::time_point deadline = started + manner.limit;
  bool writing = true;
  const auto endWriting = [&] {
    writing = false;
    if (manner.halfClose) ::shutdown(fd, SHUT_WR);
  };
  if (request.empty()) endWriting();
  char buffer[16384];
  Clock::time_point lastReceived{};
  for (;;) {
    Clock::time_point until = deadline;
    if (manner.quietGap && !writing && !reply.bytes.empty())
      until = std::min(until, lastReceived + *manner.quietGap);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) break;
    pollfd ready{fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
    const int n = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (writing && (ready.revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      if (sent > 0) request.remove_prefix(static_cast<std::size_t>(sent));
      // The proxy may close before taking everything (a refused request):
      // what it answered is still read.
      if (request.empty() || (sent < 0 && errno != EAGAIN && errno != EINTR)) endWriting();
    }
    if (ready.revents & (POLLIN | POLLERR | POLLHUP)) {
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got > 0) {
        reply.bytes.append(buffer, static_cast<std::size_t>(got));
        lastReceived = Clock::now();
        if (manner.hangUp) break;
      } else if (got == 0) {
        reply.closed = true;
        break;
      } else if (errno != EAGAIN && errno != EINTR) {
        reply.reset = true;
        break;
      }
    }
  }
  ::close(fd);
  reply.took = Clock::now() - started;
  return reply;
}

std::string printable(std::string_view bytes) {
  std::string out;
  for (const char c : bytes.substr(0, 400)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f) {
      out.push_back(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    }
  }
  return out;
}

[[noreturn]] void fail(const char* what, std::string_view request, const Reply& reply) {
  std::fprintf(stderr, "proxy_fuzz: %s\n  sent: %s\n  got (%zu bytes, %s): %s\n", what,
               printable(request).c_str(), reply.bytes.size(),
               reply.closed ? "closed" : (reply.reset ? "reset" : "still open"),
               printable(reply.bytes).c_str());
  std::abort();
}

// With PROXY_FUZZ_TRACE set, every exchange is printed (for a reproducer).
void trace(std::string_view request, const Reply& reply) {
  static const bool on = std::getenv("PROXY_FUZZ_TRACE") != nullptr;
  if (!on) return;
  std::fprintf(stderr, "> %s\n< (%zu bytes, %s after %lld ms) %s\n", printable(request).c_str(),
               reply.bytes.size(), reply.closed ? "closed" : (reply.reset ? "reset" : "still open"),
               static_cast<long long>(
                   std::chrono::duration_cast<std::chrono::milliseconds>(reply.took).count()),
               printable(reply.bytes).c_str());
}

// Whatever the proxy answers starts with an HTTP/1.x status line, and an
// answer it closed in order has its whole header.
void checkAnswer(std::string_view request, const Reply& reply) {
  trace(request, reply);
  const std::string_view bytes = reply.bytes;
  if (bytes.empty()) return;
  // "HTTP/1.", a minor version digit, a space and three digits; an answer
  // cut short by the deadline is checked as far as it goes.
  const auto fits = [](std::size_t at, char c) {
    if (at < 7) return c == "HTTP/1."[at];
    if (at == 7) return c == '0' || c == '1';
    if (at == 8) return c == ' ';
    return c >= '0' && c <= '9';
  };
  const std::size_t seen = std::min<std::size_t>(bytes.size(), 12);
  for (std::size_t at = 0; at < seen; ++at)
    if (!fits(at, bytes[at])) fail("the answer is no HTTP/1.x status line", request, reply);
  if (seen == 12 && (bytes[9] < '1' || bytes[9] > '5'))
    fail("the answer's status is out of range", request, reply);
  if (reply.closed && bytes.find("\r\n\r\n") == std::string_view::npos)
    fail("the proxy closed the connection within an answer's header", request, reply);
}

// A plain playlist request through a new connection is answered with the
// origin's playlist, which has been handed over first. The connection stays
// open both ways, as a player's does, so that the check does not depend on
// how the proxy treats a half-close beside the unfinished connections the
// inputs leave behind.
//
// A 500 is asked again once: the upstream time-out is short, and a machine
// under load may overrun it.
void checkServing(int port) {
  const long before = handedOver.load();
  const std::string request =
      "GET /live/check.m3u8 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nConnection: close\r\n\r\n";
  const Manner manner{.limit = kServingDeadline, .halfClose = false};
  Reply reply = exchange(port, request, manner);
  trace(request, reply);
  if (reply.bytes.starts_with("HTTP/1.1 500 ")) {
    reply = exchange(port, request, manner);
    trace(request, reply);
  }
  if (!reply.bytes.starts_with("HTTP/1.1 200 ") || !reply.bytes.ends_with(kPlaylist))
    fail("the proxy no longer serves a plain playlist request", request, reply);
  if (handedOver.load() <= before)
    fail("a playlist was answered without being handed over", request, reply);
}

Manner mannerFor(std::string_view request, bool hangUp) {
  const bool whole = request.find("\r\n\r\n") != std::string_view::npos;
  return Manner{.limit = whole ? Clock::duration(kInputDeadline) : kPartialHeaderDeadline,
                .quietGap = kQuietGap,
                .hangUp = hangUp};
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  harness = new Harness();
  // Stopped before the sanitizers' exit checks run, so that no thread is
  // left running and nothing is reported as leaked.
  std::atexit([] {
    delete harness;
    harness = nullptr;
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int port = harness->port;
  std::string request(reinterpret_cast<const char*>(data), size);
  replaceAll(request, "$PORT", std::to_string(port));
  replaceAll(request, "$ORIGIN", harness->origin.authority());
  const bool hangUp = request.find("$CUT") != std::string::npos;
  replaceAll(request, "$CUT", "");

  checkAnswer(request, exchange(port, request, mannerFor(request, hangUp)));
  if (!request.empty() && findIgnoringCase(request, "\nHost:") == std::string::npos) {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    const std::size_t lineEnd = request.find('\n');
    if (lineEnd == std::string::npos)
      request += "\r\n" + host + "\r\n";
    else
      request.insert(lineEnd + 1, host);
    checkAnswer(request, exchange(port, request, mannerFor(request, hangUp)));
  }
  checkServing(port);
  return 0;
}
