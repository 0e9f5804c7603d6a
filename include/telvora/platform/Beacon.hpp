#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace telvora {

// A tracking request: what it tells the ad server ("impression", "start",
// "firstQuartile", "error", "breakStart", ...) and its URL, resolved once
// (its macros filled): every attempt sends exactly this URL, so a server can
// tell a retry from a second impression.
struct Beacon {
  std::string kind;
  std::string url;
};

// What became of a beacon: sent (an answer of 2xx, after any redirects),
// retrying (an attempt failed and another follows), failed (for good: an
// answer of 3xx or 4xx, the last attempt at 5xx, a URL that is not http or
// https) or dropped (never sent: the queue was full, it waited too long, or
// the sender stopped).
struct BeaconReport {
  enum class Status { sent, retrying, failed, dropped };
  std::string kind;
  std::string url;
  Status status = Status::sent;
  std::optional<int> httpStatus;  // the answer's, when one came
  int attempt = 1;                // 1 for the first try
  // Why, for all but sent: "HTTP 500", "cannotConnect", "timedOut", "queue
  // full", "too old", "not http(s)", "stopped".
  std::string detail;
};

std::string_view toString(BeaconReport::Status status);

// Told of every beacon's outcome, on the main queue.
using BeaconReporter = std::function<void(const BeaconReport&)>;

// Beacons by outcome, for the debug record: retried counts the attempts
// after a beacon's first (probes of a server that was down included), the
// others count beacons.
struct BeaconCounts {
  std::size_t sent = 0;
  std::size_t retried = 0;
  std::size_t failed = 0;
  std::size_t dropped = 0;

  void count(const BeaconReport& report);
  bool operator==(const BeaconCounts&) const = default;
};

}  // namespace telvora
