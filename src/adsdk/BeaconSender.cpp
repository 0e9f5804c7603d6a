#include "adsdk/BeaconSender.hpp"

#include <telvora/platform/HttpFetcher.hpp>
#include <telvora/platform/MainQueue.hpp>

#include "base/Caseless.hpp"
#include "base/Url.hpp"

#include <algorithm>
#include <cmath>
#include <set>

namespace telvora {
namespace {

// A tracker's answer is not read; one that sends a large body is cut short.
constexpr std::size_t kMaxAnswerBody = 64 << 10;

// scheme://host:port in lower case, or nothing for what is not an http(s) URL.
std::optional<std::string> originOf(const std::string& text) {
  const std::optional<Url> url = Url::parse(text);
  if (!url || (url->scheme != "http" && url->scheme != "https") || !url->hasAuthority ||
      url->hostName().empty()) {
    return std::nullopt;
  }
  std::string origin = url->scheme + "://";
  for (char c : url->host)
    origin += asciiLower(c);
  const bool defaultPort = !url->port || url->port->empty();
  return origin + ":" + (defaultPort ? (url->scheme == "https" ? "443" : "80") : *url->port);
}

// Failures that say the origin cannot be reached now, rather than anything
// about the beacon: its beacons wait for it instead of using up attempts.
bool isNetworkFailure(HttpErrorCode code) {
  switch (code) {
    case HttpErrorCode::cannotFindHost:
    case HttpErrorCode::cannotConnect:
    case HttpErrorCode::timedOut:
    case HttpErrorCode::transportFailure:
    case HttpErrorCode::cancelled:
      return true;
    case HttpErrorCode::badURL:
    case HttpErrorCode::tooManyRedirects:
    case HttpErrorCode::bodyTooLarge:
      return false;
  }
  return false;
}

// Longest time a setting may name, in seconds: keeps the clock arithmetic
// far from overflow.
constexpr double kLongest = 1e7;

// `seconds` when above zero (at most kLongest), else `fallback`.
double positiveSeconds(double seconds, double fallback) {
  return seconds > 0 ? std::min(seconds, kLongest) : fallback;
}

BeaconSettings sanitized(BeaconSettings settings) {
  const BeaconSettings defaults;
  settings.maxConcurrent = std::max<std::size_t>(settings.maxConcurrent, 1);
  settings.maxAttempts = std::max(settings.maxAttempts, 1);
  settings.firstBackoff = positiveSeconds(settings.firstBackoff, defaults.firstBackoff);
  settings.maxBackoff =
      std::max(positiveSeconds(settings.maxBackoff, defaults.maxBackoff), settings.firstBackoff);
  settings.requestTimeout = positiveSeconds(settings.requestTimeout, defaults.requestTimeout);
  settings.maxAge = positiveSeconds(settings.maxAge, defaults.maxAge);
  return settings;
}

}  // namespace

std::shared_ptr<BeaconSender> BeaconSender::create(std::shared_ptr<HttpFetcher> http,
                                                   BeaconSettings settings) {
  return std::shared_ptr<BeaconSender>(new BeaconSender(std::move(http), settings));
}

BeaconSender::BeaconSender(std::shared_ptr<HttpFetcher> http, BeaconSettings settings)
    : http_(std::move(http)), settings_(sanitized(settings)) {}

BeaconSender::~BeaconSender() = default;

void BeaconSender::send(std::vector<Beacon> beacons, BeaconReporter report) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  const auto reporter = std::make_shared<const BeaconReporter>(std::move(report));
  const ClockDuration now = RunLoop::main().now();
  for (Beacon& beacon : beacons) {
    Entry entry{std::move(beacon), reporter, {}, now, now};
    if (stopped_) {
      ++counts_.dropped;
      post(entry, BeaconReport::Status::dropped, std::nullopt, "stopped");
      continue;
    }
    std::optional<std::string> origin = originOf(entry.beacon.url);
    if (!origin) {
      ++counts_.failed;
      post(entry, BeaconReport::Status::failed, std::nullopt, "not http(s)");
      continue;
    }
    entry.origin = std::move(*origin);
    ++origins_[entry.origin].waiting;
    waiting_.emplace(nextId_++, std::move(entry));
  }
  dispatch();
}

void BeaconSender::stop() {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  if (stopped_) return;
  stopped_ = true;
  ++generation_;
  wakeUp_.invalidate();
  counts_.dropped += waiting_.size();
  for (const auto& [id, entry] : waiting_)
    --origins_[entry.origin].waiting;
  waiting_.clear();
  std::erase_if(origins_, [](const auto& item) { return item.second.inFlight == 0; });
}

BeaconCounts BeaconSender::counts() const {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  return counts_;
}

// Starts, in the order given, every waiting beacon whose time has come and
// whose origin has room, while slots are free. A down origin gets one
// request, its oldest beacon as a probe, once the probe is due and its
// earlier requests have ended. The queue's cap applies to what is left.
void BeaconSender::dispatch() {
  if (stopped_) return;
  const ClockDuration now = RunLoop::main().now();
  dropExpired(now);
  std::set<std::string> passed;  // origins whose oldest waiting beacon is behind us
  for (auto at = waiting_.begin();
       at != waiting_.end() && inFlight_.size() < settings_.maxConcurrent;) {
    const Entry& entry = at->second;
    const Origin& origin = origins_[entry.origin];
    const bool oldest = passed.insert(entry.origin).second;
    bool due = entry.readyAt <= now;
    if (origin.down) {
      due = due && oldest && origin.inFlight == 0 && origin.probeAt <= now;
    } else {
      due = due && origin.inFlight < perOriginLimit();
    }
    if (!due) {
      ++at;
      continue;
    }
    const std::uint64_t id = at->first;
    Entry started = std::move(at->second);
    at = waiting_.erase(at);
    Origin& startedOrigin = origins_[started.origin];
    --startedOrigin.waiting;
    if (startedOrigin.down) startedOrigin.probe = id;
    start(id, std::move(started));
  }
  dropOverflow();
  scheduleWakeUp(now);
}

void BeaconSender::start(std::uint64_t id, Entry entry) {
  ++entry.attempts;
  if (entry.attempts > 1) ++counts_.retried;
  ++origins_[entry.origin].inFlight;
  HttpRequest request;
  request.url = entry.beacon.url;
  request.timeoutInterval = settings_.requestTimeout;
  request.maxRedirects = settings_.maxRedirects;
  request.maxBodySize = kMaxAnswerBody;

  // Answers are matched to their attempt. The request carries the time-out:
  // the fetcher keeps it in its own time (the real client in real time, an
  // in-memory one on the loop's clock), so a clock moved on by hand never
  // times out a request that is still on its way.
  const int attempt = entry.attempts;
  const std::weak_ptr<BeaconSender> weak = weak_from_this();
  Flight& flight = inFlight_[id];
  flight.entry = std::move(entry);
  if (!http_) {
    RunLoop::main().async([weak, id, attempt] {
      if (auto self = weak.lock())
        self->finish(id, attempt, std::nullopt, "no HTTP fetcher", false);
    });
    return;
  }
  // Runs on the HTTP client's thread: reads the outcome there, touches
  // nothing of the sender until back on the main queue.
  auto completion = [weak, id, attempt](Bytes, std::optional<HttpResponse> response,
                                        std::optional<HttpError> error) {
    std::optional<int> status;
    std::string detail;
    bool network = false;
    if (error && error->code != HttpErrorCode::bodyTooLarge) {
      detail = toString(error->code);
      network = isNetworkFailure(error->code);
    } else if (response) {
      status = response->statusCode;
    } else {
      detail = "no answer";
      network = true;
    }
    RunLoop::main().async([weak, id, attempt, status, detail = std::move(detail), network] {
      if (auto self = weak.lock()) self->finish(id, attempt, status, detail, network);
    });
  };
  flight.task = http_->dataTask(std::move(request), std::move(completion));
}

void BeaconSender::finish(std::uint64_t id, int attempt, std::optional<int> status,
                          std::string error, bool network) {
  const auto found = inFlight_.find(id);
  if (found == inFlight_.end() || found->second.entry.attempts != attempt) return;
  Flight flight = std::move(found->second);
  inFlight_.erase(found);
  Entry& entry = flight.entry;
  const std::string originKey = entry.origin;
  Origin& origin = origins_[originKey];
  --origin.inFlight;
  const ClockDuration now = RunLoop::main().now();
  if (status) {  // whatever it says, the origin answers
    origin.down = false;
    origin.failures = 0;
    origin.probe.reset();
  }
  const bool success = status && *status >= 200 && *status < 300;
  const bool serverError = status && *status >= 500 && *status < 600;

  if (stopped_) {
    if (success) {
      ++counts_.sent;
    } else if (status && !serverError) {
      ++counts_.failed;
    } else {
      ++counts_.dropped;  // would have been retried
    }
    forgetIdleOrigin(originKey);
    return;
  }

  if (success) {
    ++counts_.sent;
    post(entry, BeaconReport::Status::sent, status, "");
  } else if (serverError) {
    ++entry.serverErrors;
    std::string detail = "HTTP " + std::to_string(*status);
    if (entry.serverErrors >= settings_.maxAttempts) {
      ++counts_.failed;
      post(entry, BeaconReport::Status::failed, status, std::move(detail));
    } else {
      post(entry, BeaconReport::Status::retrying, status, std::move(detail));
      const ClockDuration readyAt = now + backoff(entry.serverErrors);
      requeue(id, std::move(entry), readyAt);
    }
  } else if (status) {
    ++counts_.failed;
    post(entry, BeaconReport::Status::failed, status, "HTTP " + std::to_string(*status));
  } else if (network) {
    if (!origin.down) {
      origin.down = true;
      origin.failures = 1;
      origin.probeAt = now + backoff(1);
    } else if (origin.probe == id) {  // not a straggler from before it went down
      ++origin.failures;
      origin.probeAt = now + backoff(origin.failures);
    }
    post(entry, BeaconReport::Status::retrying, std::nullopt, std::move(error));
    requeue(id, std::move(entry), now);
  } else {
    ++counts_.failed;
    post(entry, BeaconReport::Status::failed, std::nullopt, std::move(error));
  }
  forgetIdleOrigin(originKey);
  dispatch();
}

void BeaconSender::requeue(std::uint64_t id, Entry entry, ClockDuration readyAt) {
  entry.readyAt = readyAt;
  ++origins_[entry.origin].waiting;
  waiting_.emplace(id, std::move(entry));  // back in its place: ids keep the order given
}

void BeaconSender::dropExpired(ClockDuration now) {
  const ClockDuration maxAge = fromSeconds(settings_.maxAge);
  // Given in id order on a clock that never runs backwards: the oldest first.
  while (!waiting_.empty() && now - waiting_.begin()->second.givenAt >= maxAge) {
    drop(waiting_.begin(), "too old");
  }
}

void BeaconSender::dropOverflow() {
  while (waiting_.size() > settings_.maxQueued)
    drop(waiting_.begin(), "queue full");
}

void BeaconSender::drop(std::map<std::uint64_t, Entry>::iterator at, const char* detail) {
  ++counts_.dropped;
  post(at->second, BeaconReport::Status::dropped, std::nullopt, detail);
  const std::string origin = at->second.origin;
  --origins_[origin].waiting;
  waiting_.erase(at);
  forgetIdleOrigin(origin);
}

// An origin is remembered only while it has beacons: a down one with nothing
// left to send is found down again by its next beacon.
void BeaconSender::forgetIdleOrigin(const std::string& key) {
  const auto found = origins_.find(key);
  if (found != origins_.end() && found->second.waiting == 0 && found->second.inFlight == 0) {
    origins_.erase(found);
  }
}

void BeaconSender::scheduleWakeUp(ClockDuration now) {
  std::optional<ClockDuration> next;
  const auto consider = [&](ClockDuration at) {
    if (at > now && (!next || at < *next)) next = at;
  };
  if (!waiting_.empty()) consider(waiting_.begin()->second.givenAt + fromSeconds(settings_.maxAge));
  for (const auto& [id, entry] : waiting_)
    consider(entry.readyAt);
  for (const auto& [key, origin] : origins_) {
    if (origin.down && origin.waiting > 0) consider(origin.probeAt);
  }
  if (!next) {
    wakeUp_.invalidate();
    return;
  }
  wakeUp_ = RunLoop::main().scheduleTimer(*next - now, false, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->dispatch();
  });
}

// Reports are posted, never made inside the call that decides them, and only
// reach the reporter while the sender lives and has not been stopped since.
void BeaconSender::post(const Entry& entry, BeaconReport::Status status,
                        std::optional<int> httpStatus, std::string detail) {
  if (!*entry.report) return;
  BeaconReport report{entry.beacon.kind,           entry.beacon.url, status, httpStatus,
                      std::max(1, entry.attempts), std::move(detail)};
  RunLoop::main().async([weak = weak_from_this(), generation = generation_, reporter = entry.report,
                         report = std::move(report)] {
    const auto self = weak.lock();
    if (self && self->generation_ == generation) (*reporter)(report);
  });
}

ClockDuration BeaconSender::backoff(int failures) const {
  const double seconds = settings_.firstBackoff * std::pow(2.0, std::max(failures - 1, 0));
  return fromSeconds(std::min(seconds, settings_.maxBackoff));
}

std::size_t BeaconSender::perOriginLimit() const {
  return std::max<std::size_t>(settings_.maxConcurrent / 2, 1);
}

}  // namespace telvora
