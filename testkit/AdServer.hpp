#pragma once

#include "testkit/LocalServer.hpp"

#include <telvora/platform/ThreadAnnotations.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace telvora::testkit {

// A local ad server for tests and the demo, on a LocalServer (127.0.0.1 and an
// ephemeral port). Each answer is chosen by its URL:
//
//   /vast?ads=15,10            a VAST response with ads of 15 and 10 seconds
//   /wrapper?ads=15,10         a wrapper ad pointing at /vast?ads=15,10
//   /empty                     a VAST response without ads
//   /error                     status 500
//   /slow?ms=2000&ads=15       the /vast answer, after 2 s of real time
//   /vast?ads=5&media=broken   every ad's media file is /media/broken.mp4
//   /media/5.mp4               the generated ad clip of 5 s (AdMedia::real)
//   /media/broken.mp4          a few KiB of bytes no player can read
//
// The media files of the ads are placeholders on a CDN no test reaches
// (https://cdn.example.com/15.mp4), or, with AdMedia::real, the generated
// clips of RealMedia.hpp served here, where a clip of that length exists.
// Media are served as video/mp4 and answer single byte ranges.
//
// The inline ads carry an error URL, an impression URL and start, quartile,
// complete and skip tracking URLs on the server (/track/error?code=...,
// /track/impression, /track/start, /track/firstQuartile, ...), whose hits it
// counts. It serves from start() or the first URL asked for, whichever comes
// first; thread-safe.
class AdServer {
 public:
  enum class AdMedia { placeholder, real };

  AdServer();
  // AdMedia::real: std::runtime_error when the build made no media.
  explicit AdServer(AdMedia media);
  void start();

  std::string vastURL(const std::vector<std::int64_t>& durations) const;
  // The /vast answer whose ads all have the broken media file.
  std::string brokenMediaVastURL(const std::vector<std::int64_t>& durations) const;
  // "/media/<seconds>.mp4" and "/media/broken.mp4" on this server.
  std::string mediaURL(std::int64_t seconds) const;
  std::string brokenMediaURL() const;
  std::string wrapperURL(const std::vector<std::int64_t>& durations) const;
  std::string emptyURL() const;
  std::string errorURL() const;
  std::string slowURL(std::chrono::milliseconds delay,
                      const std::vector<std::int64_t>& durations) const;

  // Requests for `path` ("/vast", "/empty", ...), without query.
  std::size_t requestCount(const std::string& path) const { return server_.requestCount(path); }
  // Hits of one tracking event: "impression", "start", "firstQuartile",
  // "midpoint", "thirdQuartile", "complete", "skip", or "error". Counted
  // together with lastErrorCode(): once a hit shows, so does its code.
  std::size_t trackingHits(const std::string& event) const;
  // The code of the last error reported to /track/error, as it came.
  std::optional<std::string> lastErrorCode() const;

  // From now on each tracking URL (path and query, as sent) answers 500 to
  // its first `times` requests, then as usual: a tracker that fails.
  void failEachBeacon(int times);
  // The tracking requests answered 2xx, by URL target (path and query, as
  // decoded), in the order they came; an identical URL counts each time.
  std::vector<std::string> beaconsDelivered() const;
  LocalServer& server() { return server_; }

 private:
  std::string vastFor(const LocalRequest& req) const;

  // The clips by their seconds, with their bit rates in kbit/s; fixed once
  // built. Empty with placeholder media.
  struct Clip {
    std::string bytes;
    std::int64_t kilobitsPerSecond = 0;
  };
  std::map<std::int64_t, Clip> clips_;
  mutable Mutex mutex_;
  std::optional<std::string> lastErrorCode_ TELVORA_GUARDED_BY(mutex_);
  int failBeacons_ TELVORA_GUARDED_BY(mutex_) = 0;
  std::map<std::string, int> beaconRequests_ TELVORA_GUARDED_BY(mutex_);
  std::map<std::string, std::size_t, std::less<>> trackingHits_ TELVORA_GUARDED_BY(mutex_);
  std::vector<std::string> beaconsDelivered_ TELVORA_GUARDED_BY(mutex_);
  // Last, so its threads are gone before the state they use.
  LocalServer server_;
};

}  // namespace telvora::testkit
