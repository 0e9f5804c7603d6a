#pragma once

#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <optional>
#include <unordered_map>

namespace telvora {

class EventLoop;

// libcurl's multi interface driven by an EventLoop: every upstream transfer
// of the stream proxy runs on the loop's thread, sharing connections to the
// origin. Used on the loop's thread only.
class UpstreamTransfers {
 public:
  using Done = std::function<void(CURLcode result)>;

  explicit UpstreamTransfers(EventLoop& loop);
  // Ends the transfers under way without calling their Done.
  ~UpstreamTransfers();
  UpstreamTransfers(const UpstreamTransfers&) = delete;
  UpstreamTransfers& operator=(const UpstreamTransfers&) = delete;

  // Starts `easy` (owned by the caller, which keeps it until Done or
  // remove()). `done` runs on a later turn of the loop, never from inside a
  // libcurl callback.
  bool add(CURL* easy, Done done);
  // Ends `easy` at once; its Done is not called. Never call it from inside
  // one of its libcurl callbacks.
  void remove(CURL* easy);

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
};

}  // namespace telvora
