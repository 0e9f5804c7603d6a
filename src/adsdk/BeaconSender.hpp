#pragma once

#include <telvora/platform/Beacon.hpp>
#include <telvora/platform/Clock.hpp>
#include <telvora/platform/RunLoop.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace telvora {

class HttpFetcher;
class HttpDataTask;

struct BeaconSettings {
  std::size_t maxConcurrent = 6;  // requests in flight at once, over all origins
  // Attempts a beacon gets when the server answers 5xx (the first included).
  int maxAttempts = 4;
  // The wait before a retry, in seconds: firstBackoff, then doubled for each
  // further retry, never more than maxBackoff. No jitter, so tests and logs
  // read the same every time.
  double firstBackoff = 1.0;
  double maxBackoff = 60.0;
  double requestTimeout = 10.0;  // seconds per attempt
  // Beacons waiting to be sent, over all origins; beyond it the oldest is
  // dropped ("queue full"). Beacons in flight do not count.
  std::size_t maxQueued = 1000;
  double maxAge = 3600.0;  // seconds a beacon may wait before it is dropped ("too old")
  // Redirects followed per attempt; one more fails the beacon
  // (tooManyRedirects), without a retry.
  int maxRedirects = 5;
};

// Delivers tracking beacons so that they arrive: retries what a server
// failed, waits out a network outage, and reports what became of each.
//
// An answer decides a beacon: 2xx is sent; 3xx (a redirect the client did not
// follow) and 4xx fail at once; 5xx is retried with backoff, the same URL
// each time, up to maxAttempts. A refused connection, a DNS failure, a
// time-out or a broken transfer instead marks the beacon's origin
// (scheme://host:port) down: its beacons wait, in order, while its oldest one
// probes it with backoff (never more than maxBackoff apart); the first
// answer of any kind brings it back up, and its beacons then start in the
// order they were given. Such failures use up no attempts, so an outage loses
// nothing younger than maxAge. Other origins are not held up. A report comes
// for every attempt made and for the end of each beacon; a beacon that only
// waits is not reported until it goes out or is dropped.
//
// One origin gets at most half of maxConcurrent (at least one) at once, so a
// tracker that hangs ties up at most half the slots, each for requestTimeout.
// The time-out goes with each request: the fetcher keeps it in its own time.
// Settings out of range are made safe: at least one slot and one attempt; a
// time, backoff or age that is not above zero gets its default, one beyond
// 10^7 s is cut to that, and maxBackoff is at least firstBackoff. (A backoff
// of zero would probe a refusing origin in a tight loop.)
//
// stop() makes the sender quiet: it starts nothing more, drops and counts
// every beacon not yet started (queued, waiting for a retry or for a down
// origin), and calls no reporter handed to it before. Requests already in
// flight are not cancelled (a beacon on the wire has most likely reached its
// server); their outcome is counted but neither retried nor reported. A
// send() after stop() reports each beacon dropped ("stopped").
//
// Main queue only. Completions from the HTTP client's thread post back to the
// main queue and find the sender through a weak_ptr: destroying it (its last
// shared_ptr) silences it the same way, leaving its requests to finish alone.
class BeaconSender : public std::enable_shared_from_this<BeaconSender> {
 public:
  static std::shared_ptr<BeaconSender> create(std::shared_ptr<HttpFetcher> http,
                                              BeaconSettings settings = {});
  ~BeaconSender();
  BeaconSender(const BeaconSender&) = delete;
  BeaconSender& operator=(const BeaconSender&) = delete;

  // All beacons of one event start at once, as far as maxConcurrent and the
  // per-origin share allow; a slow tracker never delays the others.
  void send(std::vector<Beacon> beacons, BeaconReporter report);
  void stop();
  BeaconCounts counts() const;

 private:
  // A beacon the sender holds, waiting or in flight.
  struct Entry {
    Beacon beacon;
    std::shared_ptr<const BeaconReporter> report;
    std::string origin;
    ClockDuration givenAt{};
    ClockDuration readyAt{};  // not started before (a 5xx retry's backoff)
    int attempts = 0;         // made so far
    int serverErrors = 0;     // 5xx answers so far, counted against maxAttempts
  };
  struct Flight {
    Entry entry;
    std::shared_ptr<HttpDataTask> task;
  };
  struct Origin {
    std::size_t waiting = 0;
    std::size_t inFlight = 0;
    bool down = false;
    int failures = 0;                    // network failures in a row while down
    ClockDuration probeAt{};             // when down: the next probe's time
    std::optional<std::uint64_t> probe;  // when down: the beacon last sent to probe it
  };

  BeaconSender(std::shared_ptr<HttpFetcher> http, BeaconSettings settings);

  void dispatch();
  void start(std::uint64_t id, Entry entry);
  void finish(std::uint64_t id, int attempt, std::optional<int> status, std::string error,
              bool network);
  void requeue(std::uint64_t id, Entry entry, ClockDuration readyAt);
  void dropExpired(ClockDuration now);
  void dropOverflow();
  void drop(std::map<std::uint64_t, Entry>::iterator at, const char* detail);
  void forgetIdleOrigin(const std::string& key);
  void scheduleWakeUp(ClockDuration now);
  void post(const Entry& entry, BeaconReport::Status status, std::optional<int> httpStatus,
            std::string detail);
  ClockDuration backoff(int failures) const;
  std::size_t perOriginLimit() const;

  std::shared_ptr<HttpFetcher> http_;
  BeaconSettings settings_;
  bool stopped_ = false;
  std::uint64_t generation_ = 0;  // bumped by stop(): reports posted before it are not delivered
  std::uint64_t nextId_ = 0;      // beacons are kept in the order given: by id
  std::map<std::uint64_t, Entry> waiting_;
  std::map<std::uint64_t, Flight> inFlight_;
  std::map<std::string, Origin> origins_;  // those with beacons waiting or in flight
  Timer wakeUp_;                           // the next retry, probe or expiry
  BeaconCounts counts_;
};

}  // namespace telvora
