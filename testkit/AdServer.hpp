#pragma once

#include "testkit/HttpServerThread.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace telvora::testkit {

// A local ad server for tests and the demo, on cpp-httplib, 127.0.0.1 and an
// ephemeral port. Each answer is chosen by its URL:
//
//   /vast?ads=15,10            a VAST response with ads of 15 and 10 seconds
//   /wrapper?ads=15,10         a wrapper ad pointing at /vast?ads=15,10
//   /empty                     a VAST response without ads
//   /error                     status 500
//   /slow?ms=2000&ads=15       the /vast answer, after 2 s of real time
//
// The inline ads carry an impression and start, complete and skip tracking
// URLs on the server (/track/impression, /track/start, ...), whose hits it
// counts. It serves from start() or the first URL asked for, whichever comes
// first; thread-safe.
class AdServer {
 public:
  AdServer();
  void start();

  std::string vastURL(const std::vector<std::int64_t>& durations) const;
  std::string wrapperURL(const std::vector<std::int64_t>& durations) const;
  std::string emptyURL() const;
  std::string errorURL() const;
  std::string slowURL(std::chrono::milliseconds delay,
                      const std::vector<std::int64_t>& durations) const;

  // Requests for `path` ("/vast", "/empty", ...), without query.
  std::size_t requestCount(const std::string& path) const { return server_.requestCount(path); }
  // Hits of one tracking event: "impression", "start", "complete", "skip".
  std::size_t trackingHits(const std::string& event) const {
    return server_.requestCount("/track/" + event);
  }
  HttpServerThread& server() { return server_; }

 private:
  HttpServerThread server_;
};

}  // namespace telvora::testkit
