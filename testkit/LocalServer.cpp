/*
 * Runs a loopback HTTP server on libmicrohttpd. The constructor creates and listens on its own
 * socket, so the port is known early, and serve() later hands that socket to a daemon that runs a
 * thread per connection. Each request enters Connection::onRequest, which rejects methods other
 * than GET and HEAD, gathers the query, target and headers into a LocalRequest, and asks answer()
 * for a LocalResponse. answer() checks PathRules first, then tries the routes in the order they
 * were added, using '*' pattern matching. queue() turns the result into an MHD response, cutting
 * out a single byte range of a 200 body when the Range field asks for one.
 */
#include "testkit/LocalServer.hpp"

#include "base/Caseless.hpp"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <optional>
#include <stdexcept>

namespace telvora::testkit {
namespace {

// Connections served at once (a thread each), and how long one may idle.
constexpr unsigned kConnectionLimit = 256;
// This is passed as MHD_OPTION_CONNECTION_TIMEOUT, which is in seconds.
constexpr unsigned kIdleSeconds = 60;

// Whether `path` matches `pattern`, with what each '*' matched in `parts`.
bool matches(std::string_view pattern, std::string_view path, std::vector<std::string>& parts) {
  while (!pattern.empty() && pattern.front() != '*') {
    if (path.empty() || path.front() != pattern.front()) return false;
    pattern.remove_prefix(1);
    path.remove_prefix(1);
  }
  // With no pattern left, the match holds only if the whole path was consumed.
  if (pattern.empty()) return path.empty();
  // Starting at length 1 keeps '*' from matching nothing. The condition stops once the last
  // character taken is '/', so a part never crosses a segment.
  for (std::size_t length = 1; length <= path.size() && path[length - 1] != '/'; ++length) {
    parts.emplace_back(path.substr(0, length));
    if (matches(pattern.substr(1), path.substr(length), parts)) return true;
    parts.pop_back();
  }
  return false;
}

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Empty text, trailing characters and values past uint64 all give nullopt.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The part of a body of `size` bytes a Range field asks for.
struct ByteRange {
  // whole means the field is ignored and the full body answers.
  enum class Kind { whole, part, unsatisfiable } kind = Kind::whole;
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
};

// A single range of bytes ("bytes=0-99", "bytes=100-", "bytes=-100"). A
// field that does not read, or asks for several ranges, is ignored: the
// whole body answers, as HTTP allows.
ByteRange byteRange(std::string_view field, std::uint64_t size) {
  constexpr std::string_view kUnit = "bytes=";
  if (!field.starts_with(kUnit)) return {};
  field.remove_prefix(kUnit.size());
  const std::size_t dash = field.find('-');
  if (dash == std::string_view::npos || field.find(',') != std::string_view::npos) return {};
  const std::string_view from = field.substr(0, dash);
  const std::string_view to = field.substr(dash + 1);
  const ByteRange unsatisfiable{ByteRange::Kind::unsatisfiable};
  if (from.empty()) {  // the last N bytes
    const auto suffix = number(to);
    if (!suffix) return {};
    // A zero-byte suffix, or any suffix of an empty body, selects nothing.
    if (*suffix == 0 || size == 0) return unsatisfiable;
    return {ByteRange::Kind::part, size - std::min(*suffix, size), size - 1};
  }
  const auto first = number(from);
  // An open end is read as UINT64_MAX and then clamped to the last byte below.
  const auto last = to.empty() ? std::optional<std::uint64_t>(UINT64_MAX) : number(to);
  // A range whose end comes before its start is treated as unreadable, so the whole body answers.
  if (!first || !last || *last < *first) return {};
  if (*first >= size) return unsatisfiable;
  return {ByteRange::Kind::part, *first, std::min(*last, size - 1)};
}

// This is the free callback given to MHD. It deletes the heap string that queue() moved the body
// into.
void freeBody(void* body) {
  delete static_cast<std::string*>(body);
}

int clientPortOf(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  // Only an IPv4 client address yields a port; any other case gives -1.
  if (!info || !info->client_addr || info->client_addr->sa_family != AF_INET) return -1;
  return ntohs(reinterpret_cast<const sockaddr_in*>(info->client_addr)->sin_port);
}

// The response is taken by value so its body can be moved onto the heap and handed to MHD.
MHD_Result queue(MHD_Connection* connection, LocalResponse response, const char* rangeField) {
  std::uint64_t offset = 0;
  std::uint64_t length = response.body.size();
  std::string contentRange;
  // A Range field is honoured only for a 200 with a non-empty body and ranges enabled. rangeField
  // is null when the request has no Range field.
  if (rangeField && response.ranges && response.status == MHD_HTTP_OK && !response.body.empty()) {
    const ByteRange range = byteRange(rangeField, length);
    if (range.kind == ByteRange::Kind::part) {
      contentRange = "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) +
                     "/" + std::to_string(length);
      response.status = MHD_HTTP_PARTIAL_CONTENT;
      offset = range.first;
      // For "bytes=100-199" of 1000 bytes: status 206, offset 100, length 100, and Content-Range
      // "bytes 100-199/1000".
      length = range.last - range.first + 1;
    } else if (range.kind == ByteRange::Kind::unsatisfiable) {
      contentRange = "bytes */" + std::to_string(length);
      response.status = MHD_HTTP_RANGE_NOT_SATISFIABLE;
      response.body.clear();
      response.contentType.clear();
      length = 0;
    }
  }
  // After the range step, a 206 or 416 makes this false, but its non-empty contentRange still
  // earns Accept-Ranges below.
  const bool whole = response.ranges && response.status == MHD_HTTP_OK && !response.body.empty();
  // The answer points into this string at the offset, and freeBody releases the string when MHD is
  // done with the response.
  auto* body = new std::string(std::move(response.body));
  MHD_Response* answer = MHD_create_response_from_buffer_with_free_callback_cls(
      length, body->data() + offset, &freeBody, body);
  // Without a response the callback was never registered, so the string is deleted here.
  if (!answer) {
    delete body;
    return MHD_NO;
  }
  if (!response.contentType.empty())
    MHD_add_response_header(answer, MHD_HTTP_HEADER_CONTENT_TYPE, response.contentType.c_str());
  if (whole || !contentRange.empty())
    MHD_add_response_header(answer, MHD_HTTP_HEADER_ACCEPT_RANGES, "bytes");
  if (!contentRange.empty())
    MHD_add_response_header(answer, MHD_HTTP_HEADER_CONTENT_RANGE, contentRange.c_str());
  for (const auto& [name, value] : response.headers)
    MHD_add_response_header(answer, name.c_str(), value.c_str());
  const MHD_Result queued =
      MHD_queue_response(connection, static_cast<unsigned>(response.status), answer);
  // This releases only this function's reference; the queued response stays alive until it is
  // sent.
  MHD_destroy_response(answer);
  return queued;
}

}  // namespace

struct LocalServer::Connection {
  // Answers at the first call for each request: no route reads a body.
  static MHD_Result onRequest(void* self, MHD_Connection* connection, const char* url,
                              const char* method, const char*, const char*, std::size_t*, void**) {
    LocalRequest request;
    request.method = method;
    request.path = url;
    // Other methods are refused before any request field is gathered.
    if (request.method != MHD_HTTP_METHOD_GET && request.method != MHD_HTTP_METHOD_HEAD) {
      return queue(connection, {MHD_HTTP_METHOD_NOT_ALLOWED, "text/plain", "method not allowed\n"},
                   nullptr);
    }
    MHD_get_connection_values(
        connection, MHD_GET_ARGUMENT_KIND,
        [](void* query, MHD_ValueKind, const char* key, const char* value) {
          // emplace keeps the first value of a repeated name. A key without a value is stored as
          // "".
          static_cast<std::map<std::string, std::string>*>(query)->emplace(key, value ? value : "");
          return MHD_YES;
        },
        &request.query);
    // This rebuilds the target with '?' before the first argument and '&' before the rest.
    // Arguments x=1 and a bare flag turn "/a.m3u8" into "/a.m3u8?x=1&flag".
    struct Target {
      LocalRequest& request;
      char separator = '?';
    } target{request};
    request.target = request.path;
    MHD_get_connection_values(
        connection, MHD_GET_ARGUMENT_KIND,
        [](void* context, MHD_ValueKind, const char* key, const char* value) {
          auto* target = static_cast<Target*>(context);
          target->request.target += target->separator + std::string(key);
          if (value) target->request.target += "=" + std::string(value);
          target->separator = '&';
          return MHD_YES;
        },
        &target);
    MHD_get_connection_values(
        connection, MHD_HEADER_KIND,
        [](void* headers, MHD_ValueKind, const char* key, const char* value) {
          static_cast<std::vector<std::pair<std::string, std::string>>*>(headers)->emplace_back(
              key, value ? value : "");
          return MHD_YES;
        },
        &request.headers);
    // The client port lets the rules count distinct connections.
    LocalResponse response =
        static_cast<LocalServer*>(self)->answer(request, clientPortOf(connection));
    // The Range value is null when the request has none.
    return queue(connection, std::move(response),
                 MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_RANGE));
  }
};

void LocalServer::StopDaemon::operator()(MHD_Daemon* daemon) const {
  MHD_stop_daemon(daemon);
}

std::string LocalRequest::param(const std::string& name) const {
  const auto found = query.find(name);
  return found == query.end() ? std::string() : found->second;
}

// The headers are scanned linearly, and the first field whose name matches case-insensitively
// wins.
std::string LocalRequest::header(std::string_view name) const {
  for (const auto& [field, value] : headers)
    if (equalsIgnoringCase(field, name)) return value;
  return "";
}

// Listening here makes the port known and queues connections before the daemon exists.
// SOCK_CLOEXEC keeps the socket out of programs started by exec.
LocalServer::LocalServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("LocalServer: socket() failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, SOMAXCONN) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener_);
    throw std::runtime_error("LocalServer: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
}

LocalServer::~LocalServer() {
  // The rules stop first, waking routes sleeping in sleepFor() before the daemon's stop waits on
  // their threads.
  rules_.stop();
  if (daemon_) {
    daemon_.reset();  // closes the listener too
  } else if (listener_ >= 0) {
    ::close(listener_);
  }
}

void LocalServer::route(std::string pattern, Route route) {
  // Connection threads read routes_ without a lock, so it must not change once the daemon exists.
  if (daemon_) throw std::logic_error("LocalServer: a route added after serving started");
  routes_.push_back({std::move(pattern), std::move(route)});
}

void LocalServer::serve() const {
  std::call_once(serving_, [this] {
    // The routes reach back into the server through a pointer of their own:
    // what they change (the rules) is thread-safe.
    auto* self = const_cast<LocalServer*>(this);
    // MHD_USE_ITC gives the daemon a channel to wake its threads when it is stopped.
    daemon_.reset(MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION |
                                       MHD_USE_AUTO | MHD_USE_ITC,
                                   0, nullptr, nullptr, &Connection::onRequest, self,
                                   MHD_OPTION_LISTEN_SOCKET, listener_, MHD_OPTION_CONNECTION_LIMIT,
                                   kConnectionLimit, MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds,
                                   MHD_OPTION_END));
    // A throw leaves serving_ unset, so a later start(), port() or url() tries again.
    if (!daemon_) throw std::runtime_error("LocalServer: libmicrohttpd did not start");
  });
}

std::string LocalServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

LocalResponse LocalServer::answer(LocalRequest& request, int clientPort) {
  // A verdict from the rules answers instead of any route. An empty rule body gets no content
  // type.
  if (const auto ruled = rules_.admit(request.path, clientPort)) {
    return {ruled->status, ruled->body.empty() ? "" : "text/plain", ruled->body};
  }
  for (const Entry& entry : routes_) {
    // Each pattern is tried starting from empty parts.
    request.parts.clear();
    if (!matches(entry.pattern, request.path, request.parts)) continue;
    LocalResponse response;
    try {
      entry.route(request, response);
    } catch (const std::exception& error) {
      return {MHD_HTTP_INTERNAL_SERVER_ERROR, "text/plain", std::string(error.what()) + "\n"};
    } catch (...) {
      return {MHD_HTTP_INTERNAL_SERVER_ERROR, "text/plain", "route failed\n"};
    }
    return response;
  }
  // An unmatched path answers 404 with no body and no content type.
  return {MHD_HTTP_NOT_FOUND, "", ""};
}

}  // namespace telvora::testkit
