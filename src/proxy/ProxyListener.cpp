/*
 * Accepts the player's connections on the loopback address, over IPv4 and IPv6, through one
 * libmicrohttpd daemon per listening socket, and drives those daemons from the event loop's turn
 * hook. MHD's callbacks carry each connection through fixed steps. onConnection registers a
 * Client, linked to MHD through the socket context. onRequestLine gives each request a fresh Slot.
 * onRequest checks the request on its first call, then builds and starts its Exchange once the
 * request is whole, and hands it every later call. onCompleted drops the Slot. Every kSweepEvery,
 * turn() shuts connections whose header deadline passed and abandons overdue exchanges.
 */
#include "proxy/ProxyListener.hpp"

#include "base/Caseless.hpp"
#include "proxy/EventLoop.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace telvora {
namespace {

using Clock = std::chrono::steady_clock;

// turn() never waits longer than this, so a header deadline or an overdue upstream is acted on at
// most about this late.
constexpr std::chrono::milliseconds kSweepEvery{250};
// MHD's memory per connection: the request header is read into it (so
// anything beyond it is refused by MHD itself) and answers are sent from it.
constexpr std::size_t kConnectionMemory = 64 << 10;
// Retries happen only when port 0 was asked for: each attempt may get a new free IPv4 port whose
// IPv6 twin is taken.
constexpr int kBindAttempts = 16;
// Caps MHD_run calls per daemon in one turn, so one daemon asking for immediate reruns cannot hold
// the loop.
constexpr int kRunsPerTurn = 4;

// A listening socket on the loopback address of `family`; -1 with errno set.
int openListener(int family, int port) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  // Not SO_REUSEPORT: a second server on this port must fail, not share it.
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  int bound = -1;
  if (family == AF_INET) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } else {
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(static_cast<std::uint16_t>(port));
    address.sin6_addr = in6addr_loopback;
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  // errno is saved around close(), because listen() reads it to tell EADDRINUSE apart from other
  // failures.
  if (bound != 0 || ::listen(fd, SOMAXCONN) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// sin_port and sin6_port sit at the same offset, so reading it through sockaddr_in works for both
// families; 0 when the name cannot be read.
int boundPort(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

// A request no server can read one way only: two Host fields, or
// Content-Length fields that disagree.
bool isAmbiguous(const HttpServerRequest& request) {
  // Content-Length values are compared as text, so "5" and "05" count as disagreeing and the
  // request is refused.
  int hosts = 0;
  std::optional<std::string_view> length;
  for (const auto& [name, value] : request.headers) {
    if (equalsIgnoringCase(name, "Host") && ++hosts > 1) return true;
    if (equalsIgnoringCase(name, MHD_HTTP_HEADER_CONTENT_LENGTH)) {
      if (length && *length != value) return true;
      length = value;
    }
  }
  return false;
}

// Any Transfer-Encoding field counts as a body. A Content-Length that does not parse as a number,
// such as "abc", reads as 0 and so as no body.
bool hasBody(const HttpServerRequest& request) {
  if (request.header("Transfer-Encoding")) return true;
  const std::optional<std::string> length = request.header(MHD_HTTP_HEADER_CONTENT_LENGTH);
  return length && std::strtoull(length->c_str(), nullptr, 10) > 0;
}

}  // namespace

// One request on a connection, from its request line to its completion.
struct ProxyListener::Slot {
  std::string target;
  // A Slot is in one state at a time: exchange set, accepted set, refused, or none of these before
  // begin() has run.
  std::optional<Request> accepted;  // passed every check, not started yet
  std::unique_ptr<Exchange> exchange;
  bool refused = false;
};

// One connection the listener holds.
struct ProxyListener::Client {
  MHD_Connection* connection = nullptr;
  int fd = -1;
  Clock::time_point deadline;  // for a whole request header
  // Busy clients are never shut by keepRoom() or by the header deadline in turn().
  bool busy = false;           // a request is under way
  bool shut = false;
  std::unique_ptr<Slot> slot;
  // Lets onConnection erase the client straight from clients_. std::list keeps each Client at a
  // fixed address, which MHD holds as the socket context.
  std::list<Client>::iterator self;
};

ProxyListener::ProxyListener(EventLoop& loop, Exchange::Context& context, std::string proxyHost)
    : loop_(loop), context_(context), proxyHost_(std::move(proxyHost)) {
  TELVORA_DCHECK_IN_LOOP_THREAD(loop_);
}

ProxyListener::~ProxyListener() {
  close();
}

std::optional<int> ProxyListener::listen(int port) {
  TELVORA_DCHECK_IN_LOOP_THREAD(loop_);
  int v4 = -1;
  int v6 = -1;
  // The loop ends once an IPv4 socket is kept. If IPv6 fails with anything but EADDRINUSE, v6
  // stays -1 and only IPv4 is served.
  for (int attempt = 0; attempt < kBindAttempts && v4 < 0; ++attempt) {
    v4 = openListener(AF_INET, port);
    if (v4 < 0) return std::nullopt;
    v6 = openListener(AF_INET6, boundPort(v4));
    if (v6 < 0 && errno == EADDRINUSE) {
      // Someone else holds [::1] on this port and would get the player's
      // connections there.
      ::close(v4);
      v4 = -1;
      // A fixed port cannot be retried elsewhere. With port 0, the next attempt binds a new free
      // port, e.g. 40000 is dropped because [::1]:40000 is taken.
      if (port != 0) return std::nullopt;
    }
    // Any other failure: this machine has no IPv6 loopback, so nothing can
    // be reached there either.
  }
  // All kBindAttempts found the IPv6 twin taken.
  if (v4 < 0) return std::nullopt;
  const int bound = boundPort(v4);

  for (const int fd : {v4, v6}) {
    if (fd < 0) continue;
    // Epoll mode gives each daemon a single descriptor the loop can watch. Suspend and resume let
    // Exchange hold a connection while it has nothing to send.
    const unsigned flags = MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | (fd == v6 ? MHD_USE_IPv6 : 0);
    MHD_Daemon* daemon = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &ProxyListener::onRequest, this, MHD_OPTION_LISTEN_SOCKET, fd,
        MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(context_.limits.maxConnections),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory, MHD_OPTION_CONNECTION_TIMEOUT,
        static_cast<unsigned>(context_.limits.idleTimeout.count()), MHD_OPTION_URI_LOG_CALLBACK,
        &ProxyListener::onRequestLine, this, MHD_OPTION_NOTIFY_COMPLETED,
        &ProxyListener::onCompleted, this, MHD_OPTION_NOTIFY_CONNECTION,
        &ProxyListener::onConnection, this, MHD_OPTION_STRICT_FOR_CLIENT, 1, MHD_OPTION_END);
    if (!daemon) {
      ::close(fd);
      continue;
    }
    const int epollFd = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_EPOLL_FD)->epoll_fd;
    daemons_.push_back({daemon, epollFd});
    // MHD reads its own descriptor set in the turn hook.
    loop_.watch(epollFd, EPOLLIN, [this, index = daemons_.size() - 1](std::uint32_t) {
      daemons_[index].ready = true;
    });
  }
  // When both sockets were opened, both daemons must start, or a player could reach an address
  // this proxy does not serve; anything less closes everything.
  if (daemons_.empty() || (v4 >= 0 && daemons_.size() < (v6 >= 0 ? 2u : 1u))) {
    close();
    return std::nullopt;
  }
  authority_ = "localhost:" + std::to_string(bound);
  // Maps the served origin to this proxy's own authority.
  origins_.emplace(proxyHost_, authority_);
  const std::string suffix = ":" + std::to_string(bound);
  // The Host values accepted: three spellings of loopback, each with the bound port, compared
  // ignoring case.
  ownHosts_ = {"localhost" + suffix, "127.0.0.1" + suffix, "[::1]" + suffix};
  loop_.addTurnHook([this] { return turn(); });
  return bound;
}

void ProxyListener::close() {
  TELVORA_DCHECK_IN_LOOP_THREAD(loop_);
  // Nothing is listening, so a second call, such as the destructor's after the thread's own
  // close(), does nothing.
  if (daemons_.empty()) return;
  for (Client& client : clients_) {
    // Abandoning resumes any suspended connection, so the MHD_run below can send its 500 or end
    // its cut body before the daemon stops.
    if (client.slot && client.slot->exchange) client.slot->exchange->abandon();
  }
  // The resumed connections answer, then everything closes.
  for (const Daemon& daemon : daemons_) {
    MHD_run(daemon.mhd);
    // Unwatched before the daemon stops, since stopping closes that epoll descriptor.
    loop_.unwatch(daemon.epollFd);
    MHD_stop_daemon(daemon.mhd);
  }
  daemons_.clear();
  clients_.clear();
}

// MHD calls this once the request line is read, before the header fields. The Slot returned
// becomes the request's context, which onRequest receives as *slotPointer. A new request replaces
// the previous Slot.
void* ProxyListener::onRequestLine([[maybe_unused]] void* self, const char* uri,
                                   MHD_Connection* connection) {
  TELVORA_DCHECK_IN_LOOP_THREAD(static_cast<ProxyListener*>(self)->loop_);
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  auto* client = info ? static_cast<Client*>(info->socket_context) : nullptr;
  if (!client) return nullptr;
  client->slot = std::make_unique<Slot>();
  client->slot->target = uri;
  return client->slot.get();
}

MHD_Result ProxyListener::onRequest(void* self, MHD_Connection* connection, const char*,
                                    const char* method, const char*, const char*,
                                    std::size_t* uploadSize, void** slotPointer) {
  auto* listener = static_cast<ProxyListener*>(self);
  TELVORA_DCHECK_IN_LOOP_THREAD(listener->loop_);
  auto* slot = static_cast<Slot*>(*slotPointer);
  // No Slot means the connection had no Client. MHD_NO closes it.
  if (!slot) return MHD_NO;
  if (*uploadSize > 0) {  // refused before it came: dropped
    *uploadSize = 0;
    return MHD_YES;
  }
  // The checks run in this order because MHD calls again for the same request. A started exchange
  // serves every later call (after a resume, say). An accepted request starts on the call after
  // its header was checked. A refused one already has its answer queued.
  if (slot->exchange) return slot->exchange->serve();
  if (slot->accepted) return listener->exchange(connection, *slot);
  if (slot->refused) return MHD_YES;
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  auto* client = info ? static_cast<Client*>(info->socket_context) : nullptr;
  if (!client) return MHD_NO;
  // Set before the checks, so even a request being refused keeps its connection from being shut
  // until onCompleted.
  client->busy = true;
  return listener->begin(*client, *slot, method);
}

MHD_Result ProxyListener::begin(Client& client, Slot& slot, const char* method) {
  TELVORA_DCHECK_IN_LOOP_THREAD(loop_);
  MHD_Connection* connection = client.connection;
  HttpServerRequest request;
  request.method = method;
  request.target = slot.target;
  // Counts the method and target, then for each field its name and value plus 4 for ": " and CRLF.
  // "Host: localhost:8080" adds 4 + 14 + 4 = 22.
  std::size_t headerBytes = slot.target.size() + request.method.size();
  MHD_get_connection_values(
      connection, MHD_HEADER_KIND,
      [](void* into, MHD_ValueKind, const char* key, const char* value) {
        static_cast<HttpServerRequest*>(into)->headers.emplace_back(key, value ? value : "");
        return MHD_YES;
      },
      &request);
  for (const auto& [name, value] : request.headers)
    headerBytes += name.size() + value.size() + 4;

  const ProxyLimits& limits = context_.limits;
  // Set first so every early return below leaves the slot refused. Only the successful path clears
  // it.
  slot.refused = true;
  if (slot.target.size() + request.method.size() > limits.maxHeaderBytes)
    return refuse(connection, MHD_HTTP_URI_TOO_LONG, "request target too long\n");
  if (headerBytes > limits.maxHeaderBytes || request.headers.size() > limits.maxHeaderFields)
    return refuse(connection, MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE,
                  "request header too large\n");
  if (isAmbiguous(request)) return refuse(connection, MHD_HTTP_BAD_REQUEST, "bad request\n");
  if (request.method != "GET" && request.method != "HEAD")
    return refuse(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "method not allowed\n");
  // With the port bound to 8080, "LOCALHOST:8080" and "[::1]:8080" pass, while "localhost" without
  // a port gets 421.
  if (!hostIsThisProxy(MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Host")))
    return refuse(connection, MHD_HTTP_MISDIRECTED_REQUEST, "host not served here\n");
  if (hasBody(request))
    return refuse(connection, MHD_HTTP_CONTENT_TOO_LARGE, "no request body expected\n");

  slot.accepted.emplace(std::move(request), *origins_);
  // Request turns the target and served origins into an upstream request. None means there is
  // nothing to fetch.
  if (!slot.accepted->upstreamRequest()) {
    // A path naming an origin nobody named is not fetched.
    if (slot.target.starts_with(ServedOrigins::kPrefix))
      return refuse(connection, MHD_HTTP_FORBIDDEN, "origin not served here\n");
    return refuse(connection, MHD_HTTP_INTERNAL_SERVER_ERROR, "");
  }
  // Answered once MHD has the whole request: an answer queued before that
  // would close the connection instead of keeping it for the next request.
  slot.refused = false;
  return MHD_YES;
}

MHD_Result ProxyListener::exchange(MHD_Connection* connection, Slot& slot) {
  TELVORA_DCHECK_IN_LOOP_THREAD(loop_);
  // Read before the Request is moved into the Exchange.
  const std::optional<HttpRequest> upstream = slot.accepted->upstreamRequest();
  slot.exchange = std::make_unique<Exchange>(context_, connection, std::move(*slot.accepted));
  slot.accepted.reset();
  if (!slot.exchange->start(*upstream)) {
    slot.exchange.reset();
    // Marked refused so MHD's later calls for this request return MHD_YES without starting
    // anything again.
    slot.refused = true;
    return refuse(connection, MHD_HTTP_INTERNAL_SERVER_ERROR, "");
  }
  return slot.exchange->serve();
}

// The text is a string literal, so MHD sends it from that memory without copying or freeing it.
// All refusals except 500 close the connection; a 500 leaves it open for the next request.
MHD_Result ProxyListener::refuse(MHD_Connection* connection, unsigned status, const char* text) {
  TELVORA_DCHECK_IN_LOOP_THREAD(loop_);
  MHD_Response* response = MHD_create_response_from_buffer(
      std::strlen(text), const_cast<char*>(text), MHD_RESPMEM_PERSISTENT);
  if (!response) return MHD_NO;
  MHD_add_response_header(response, "Content-Type", "text/plain");
  if (status != MHD_HTTP_INTERNAL_SERVER_ERROR)
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
  const MHD_Result queued = MHD_queue_response(connection, status, response);
  // Releases this reference only; the queued answer stays with the connection.
  MHD_destroy_response(response);
  return queued;
}

bool ProxyListener::hostIsThisProxy(const char* host) const {
  TELVORA_DCHECK_IN_LOOP_THREAD(loop_);
  if (!host) return false;
  for (const std::string& own : ownHosts_)
    if (equalsIgnoringCase(host, own)) return true;
  return false;
}

void ProxyListener::onCompleted(void* self, MHD_Connection* connection, void**,
                                MHD_RequestTerminationCode) {
  TELVORA_DCHECK_IN_LOOP_THREAD(static_cast<ProxyListener*>(self)->loop_);
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  auto* client = info ? static_cast<Client*>(info->socket_context) : nullptr;
  if (!client) return;
  const ProxyLimits& limits = static_cast<ProxyListener*>(self)->context_.limits;
  client->slot.reset();  // ends the upstream transfer, if still under way
  client->busy = false;
  // Kept alive: idle for at most idleTimeout, then the next request's header.
  client->deadline = Clock::now() + limits.idleTimeout + limits.headerTimeout;
}

void ProxyListener::onConnection(void* self, MHD_Connection* connection, void** context,
                                 MHD_ConnectionNotificationCode what) {
  auto* listener = static_cast<ProxyListener*>(self);
  TELVORA_DCHECK_IN_LOOP_THREAD(listener->loop_);
  if (what == MHD_CONNECTION_NOTIFY_STARTED) {
    // Runs before the new client is added, so the count excludes it.
    listener->keepRoom();
    Client& client = listener->clients_.emplace_back();
    client.self = std::prev(listener->clients_.end());
    client.connection = connection;
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    client.fd = info ? info->connect_fd : -1;
    client.deadline = Clock::now() + listener->context_.limits.headerTimeout;
    *context = &client;
    return;
  }
  auto* client = static_cast<Client*>(*context);
  if (!client) return;
  *context = nullptr;
  listener->clients_.erase(client->self);
}

// Clients are appended as they open, so the first one found is the oldest idle one. With the
// defaults, nothing is shut until 448 are held (448 + 64 is not below 512). Each new connection
// shuts at most one. When all are busy, none is shut.
void ProxyListener::keepRoom() {
  TELVORA_DCHECK_IN_LOOP_THREAD(loop_);
  const ProxyLimits& limits = context_.limits;
  if (clients_.size() + limits.keptFree < limits.maxConnections) return;
  for (Client& client : clients_) {
    if (!client.busy && !client.shut) {
      shut(client);
      return;
    }
  }
}

// shutdown(), not close(): MHD owns the descriptor and must be the one to close it.
void ProxyListener::shut(Client& client) {
  TELVORA_DCHECK_IN_LOOP_THREAD(loop_);
  // MHD sees the connection end and closes it on its next turn.
  client.shut = true;
  if (client.fd >= 0) ::shutdown(client.fd, SHUT_RDWR);
}

// Returns how long the loop may wait, in milliseconds. That is the time to the next sweep or to
// the earliest daemon run MHD asked for. Example: sweep in 250 ms, a daemon due in 40.3 ms, so 41.
long ProxyListener::turn() {
  TELVORA_DCHECK_IN_LOOP_THREAD(loop_);
  const Clock::time_point now = Clock::now();
  if (now >= nextSweep_) {
    nextSweep_ = now + kSweepEvery;
    for (Client& client : clients_) {
      if (client.shut) continue;
      if (!client.busy && now > client.deadline) {
        shut(client);
      } else if (client.slot && client.slot->exchange && client.slot->exchange->overdue(now)) {
        client.slot->exchange->abandon();
      }
    }
  }
  // A daemon runs when its descriptors or a resumed connection need it, or
  // when it asked for a run by now: not every turn.
  const bool resumed = std::exchange(context_.resumed, false);
  long wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextSweep_ - now).count();
  for (Daemon& daemon : daemons_) {
    // MHD asks for another run at once while a connection moves on from
    // one answer to the next request: given here, without a turn between.
    bool wanted = daemon.ready || resumed;
    // The first run happens when the descriptor was ready, a connection was resumed, or MHD's
    // timeout has passed. A timeout of 0 sets due to now, so the next pass runs again at once, up
    // to kRunsPerTurn runs.
    for (int run = 0; run < kRunsPerTurn && (wanted || now >= daemon.due); ++run) {
      wanted = false;
      daemon.ready = false;
      MHD_run(daemon.mhd);
      MHD_UNSIGNED_LONG_LONG timeout = 0;
      // No timeout from MHD means this daemon runs only when its descriptor is ready or a
      // connection is resumed.
      daemon.due = MHD_get_timeout(daemon.mhd, &timeout) == MHD_YES
                       ? now + std::chrono::milliseconds(timeout)
                       : Clock::time_point::max();
    }
    if (daemon.due != Clock::time_point::max())
      wait = std::min<long>(
          wait, std::max<long>(
                    0, std::chrono::ceil<std::chrono::milliseconds>(daemon.due - now).count()));
  }
  return wait;
}

}  // namespace telvora
