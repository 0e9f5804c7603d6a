#pragma once

#include <telvora/platform/ThreadAnnotations.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace telvora::testkit {

// What a test sets per path of a local server (an injected status, a delay)
// and what the server counts (requests per path, client connections), kept
// apart from the server that applies them. Both of the test kit's servers,
// HttpServerThread and LocalServer, hand each request to admit() before
// their routes see it.
//
// Thread-safe: the test's thread sets rules while the servers' threads admit
// requests. stop() wakes every delayed request at once; the servers call it
// before they wait for their threads, so a delay never holds teardown up.
class PathRules {
 public:
  // At most this many distinct paths are counted, and at most this many
  // connections: a server that runs for days (a live stream asks for a new
  // segment every few seconds) stays small.
  static constexpr std::size_t kCountLimit = 4096;

  // The answer a rule gives instead of the route's.
  struct Answer {
    int status = 0;
    std::string body;  // text/plain; empty for none
  };

  // From now on `path` (exact, without query) answers `status` with a short
  // text body instead of its usual answer.
  void failPath(const std::string& path, int status);
  // From now on `path` answers only after `delay` of real time (or as soon as
  // the server is stopping). Zero or less removes the delay.
  void delayPath(const std::string& path, std::chrono::milliseconds delay);
  // Removes the status and the delay set for `path`.
  void resetPath(const std::string& path);

  // Requests received for `path` (without query), counted before any rule or
  // route runs. Only the first kCountLimit distinct paths are counted: a
  // path first requested after those counts zero.
  std::size_t requestCount(const std::string& path) const;
  // Distinct client connections seen, told apart by their source port; stops
  // growing at kCountLimit.
  std::size_t connectionCount() const;

  // Counts a request for `path` from the client's source port, waits out the
  // path's delay, and returns the rule's answer, or nothing when the route
  // answers. A delay cut short by stop() answers 503 with no body.
  std::optional<Answer> admit(const std::string& path, int clientPort);

  // Blocks up to `duration`; returns early (false) once stop() has been
  // called, so a slow route never holds teardown up.
  bool sleepFor(std::chrono::milliseconds duration);
  // Wakes every sleeper; from now on sleepFor() returns false at once.
  void stop();

 private:
  mutable Mutex mutex_;
  std::condition_variable stoppingChanged_;
  bool stopping_ TELVORA_GUARDED_BY(mutex_) = false;
  std::map<std::string, std::size_t> requests_ TELVORA_GUARDED_BY(mutex_);
  std::set<int> clientPorts_ TELVORA_GUARDED_BY(mutex_);
  std::map<std::string, int> statuses_ TELVORA_GUARDED_BY(mutex_);
  std::map<std::string, std::chrono::milliseconds> delays_ TELVORA_GUARDED_BY(mutex_);
};

}  // namespace telvora::testkit
