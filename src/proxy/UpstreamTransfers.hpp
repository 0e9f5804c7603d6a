#pragma once

#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

namespace telvora {

class EventLoop;

// libcurl's multi interface driven by an EventLoop: every upstream transfer
// of the stream proxy runs on the loop's thread, sharing connections to the
// origin. Made, used and destroyed on the loop's thread only (checked).
class UpstreamTransfers {
 public:
  using Done = std::function<void(CURLcode result)>;

  explicit UpstreamTransfers(EventLoop& loop);
  // Ends the transfers under way without calling their Done.
  ~UpstreamTransfers();
  UpstreamTransfers(const UpstreamTransfers&) = delete;
  UpstreamTransfers& operator=(const UpstreamTransfers&) = delete;

  // Starts `easy` (owned by the caller, which keeps it until Done or
  // remove()) at once. `done` runs once the transfer is over, never from
  // inside a libcurl callback; it may run before add() returns (this or
  // another transfer's), so callers set up what it needs first.
  bool add(CURL* easy, Done done);
  // Ends `easy` at once; its Done is not called. Never call it from inside
  // one of its libcurl callbacks.
  void remove(CURL* easy);

  // A handle with default options, kept from an earlier transfer when
  // there is one (its allocations are reused); nullptr when libcurl cannot
  // make one. Give it back with recycle() once it is removed or done.
  CURL* acquire();
  void recycle(CURL* easy);

 private:
  static int onSocket(CURL* easy, curl_socket_t socket, int what, void* self, void*);
  static int onTimer(CURLM*, long milliseconds, void* self);
  void act(curl_socket_t socket, int events);
  void finishDone();
  long turn();

  EventLoop& loop_;
  CURLM* multi_;
  std::optional<std::chrono::steady_clock::time_point> timerDue_;
  std::unordered_map<CURL*, Done> running_;
  std::vector<CURL*> spare_;
};

}  // namespace telvora
