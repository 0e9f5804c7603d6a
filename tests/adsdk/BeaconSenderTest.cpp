/*
 * Tests BeaconSender against local HTTP servers through RecordingFetcher, which wraps the real
 * HttpClient and records each request start on the manual main-loop clock. Each test sends a batch
 * of beacons (a kind and a URL) with a reporter, then drives the loop with advanceUntil or
 * runMainUntil. It checks the per-URL reports (retrying, then a final sent, failed or dropped),
 * the sender's counts, the clock times of the starts, and how often each server path was
 * requested. Network exchanges take real time, while backoff, age limits and queue waits follow
 * the manual clock, which moves only when the tests run it. The cases cover redirects and URLs
 * that are not http(s), retry backoff, per-origin slots and outage probing, out-of-range settings,
 * queue limits and age, stop, and destruction.
 */
#include "adsdk/BeaconSender.hpp"

#include <telvora/platform/HttpFetcher.hpp>
#include <telvora/platform/RunLoop.hpp>

#include "http/HttpClient.hpp"
#include "support/MainLoop.hpp"
#include "support/MainLoopEnvironment.hpp"
#include "testkit/HttpServerThread.hpp"
#include "testkit/LocalServer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace telvora {
namespace {

using namespace std::chrono_literals;
using Status = BeaconReport::Status;

// The library's HTTP client, with a record of what the sender asked of it: the
// clock time and URL of every request started (on the main queue), requests
// in flight and their peak. Requests for `outage` go to a port where nothing
// listens until restore() sends them to `restored` instead, so one origin can
// be refused and later come up.
class RecordingFetcher final : public HttpFetcher {
 public:
  struct Started {
    ClockDuration at;
    std::string url;
  };

  // The start is recorded before any rewrite, so started keeps the URL the sender asked for even
  // after restore.
  std::shared_ptr<HttpDataTask> dataTask(HttpRequest request,
                                         DataTaskCompletion completion) override {
    started.push_back({RunLoop::main().now(), request.url});
    if (!outage.empty() && request.url.starts_with(outage) && !restored.empty()) {
      request.url = restored + request.url.substr(outage.size());
    }
    // Counts the request as in flight and keeps the highest count seen.
    peak = std::max(peak.load(), ++inFlight);
    return client.dataTask(std::move(request), [this, completion = std::move(completion)](
                                                   Bytes body, std::optional<HttpResponse> response,
                                                   std::optional<HttpError> error) {
      // Decremented before the sender's completion runs, so a request the sender starts in reply
      // does not count alongside this one.
      --inFlight;
      completion(std::move(body), std::move(response), std::move(error));
      ++completed;  // after the sender has posted its answer to the main queue
    });
  }

  // Every request started has ended and posted its outcome.
  bool settled() const { return completed == started.size(); }
  std::vector<std::string> startedUrls() const {
    std::vector<std::string> urls;
    for (const Started& s : started)
      urls.push_back(s.url);
    return urls;
  }

  std::string outage;    // "http://127.0.0.1:PORT" of a port nobody listens on
  std::string restored;  // where its requests go once set
  std::vector<Started> started;
  // Atomic because completions run on the client's side and not on the main queue.
  std::atomic<std::size_t> inFlight = 0;
  std::atomic<std::size_t> peak = 0;
  std::atomic<std::size_t> completed = 0;
  HttpClient client;  // last, so its completions end before the rest goes
};

class BeaconSenderTest : public ::testing::Test {
 protected:
  BeaconReporter recorder() {
    // Stores every report in arrival order, retrying ones included.
    return [this](const BeaconReport& report) { reports.push_back(report); };
  }

  std::shared_ptr<BeaconSender> makeSender(BeaconSettings settings = {}) {
    return BeaconSender::create(fetcher, settings);
  }

  // The final report of each URL, once every one of `urls` has one.
  std::map<std::string, BeaconReport> finalReports() const {
    // A later report for a URL replaces an earlier one. Retrying reports are skipped, so a URL
    // still being retried has no entry.
    std::map<std::string, BeaconReport> last;
    for (const BeaconReport& report : reports) {
      if (report.status != Status::retrying) last.insert_or_assign(report.url, report);
    }
    return last;
  }

  // Moves the manual clock in 100 ms steps until `done`, letting every request
  // started so far end (in real time) before each step.
  bool advanceUntil(const std::function<bool()>& done, ClockDuration limit = 600s) {
    // Each round waits up to 10 s of real time for every started request to finish, drains the
    // main queue so posted reports arrive, checks done and then moves the clock 100 ms. It returns
    // false if requests do not settle or the clock passes the limit. With a done that never holds,
    // it simply runs the clock for the whole limit.
    const ClockDuration end = RunLoop::main().now() + limit;
    for (;;) {
      if (!test::runMainUntil([&] { return fetcher->settled(); }, 10s)) return false;
      RunLoop::main().runUntilIdle();
      if (done()) return true;
      if (RunLoop::main().now() >= end) return false;
      RunLoop::main().runFor(100ms);
    }
  }

  std::vector<double> startTimes() const {
    std::vector<double> times;
    for (const auto& s : fetcher->started)
      times.push_back(toSeconds(s.at));
    return times;
  }

  // Manual time: the clock moves only when the tests run the loop for a span.
  test::MainLoopEnvironment environment{test::MainLoopEnvironment::Time::manual};
  std::shared_ptr<RecordingFetcher> fetcher = std::make_shared<RecordingFetcher>();
  std::vector<BeaconReport> reports;
};

TEST_F(BeaconSenderTest, AnAnswerDecidesABeaconAtOnce) {
  testkit::LocalServer server;
  // Status is left at its default and the test expects 200.
  server.route("/ok", [](const testkit::LocalRequest&, testkit::LocalResponse& response) {
    response.body = "ok";
  });
  server.route("/empty", [](const testkit::LocalRequest&, testkit::LocalResponse& response) {
    response.status = 204;
  });
  server.route("/moved", [](const testkit::LocalRequest&, testkit::LocalResponse& response) {
    response.status = 302;
    response.headers = {{"Location", "/empty"}};
  });
  server.route("/elsewhere", [](const testkit::LocalRequest&, testkit::LocalResponse& response) {
    response.status = 302;
    response.headers = {{"Location", "ftp://127.0.0.1/x"}};
  });
  server.route("/loop", [](const testkit::LocalRequest&, testkit::LocalResponse& response) {
    response.status = 301;
    response.headers = {{"Location", "/loop"}};
  });
  // /hop/N redirects N times before it answers.
  server.route(
      "/hop/*", [](const testkit::LocalRequest& request, testkit::LocalResponse& response) {
        const int left = std::stoi(request.target.substr(std::string_view("/hop/").size()));
        if (left == 0) {
          response.status = 204;
          return;
        }
        response.status = 302;
        response.headers = {{"Location", "/hop/" + std::to_string(left - 1)}};
      });
  server.failPath("/gone", 404);
  server.failPath("/forbidden", 403);

  struct Row {
    std::string url;
    Status status;
    std::optional<int> httpStatus;
    std::string detail;
    std::string countedPath;  // requested exactly once
  };
  // Each URL is settled by its first answer. A redirect to a URL that is not http(s) fails with
  // that redirect's status, a loop or a long chain fails with no status, and URLs that are not
  // http(s) fail without a request. countedPath, where given, must be requested once, showing
  // nothing is retried.
  const Row rows[] = {
      {server.url("/ok?cb=1"), Status::sent, 200, "", "/ok"},
      {server.url("/empty"), Status::sent, 204, "", ""},
      {server.url("/moved"), Status::sent, 204, "", "/moved"},
      {server.url("/elsewhere"), Status::failed, 302, "HTTP 302", "/elsewhere"},
      {server.url("/gone"), Status::failed, 404, "HTTP 404", "/gone"},
      {server.url("/forbidden"), Status::failed, 403, "HTTP 403", "/forbidden"},
      {server.url("/loop"), Status::failed, std::nullopt, "tooManyRedirects", ""},
      {server.url("/hop/5"), Status::sent, 204, "", "/hop/5"},  // as many as allowed
      {server.url("/hop/16"), Status::failed, std::nullopt, "tooManyRedirects", "/hop/16"},
      {"ftp://127.0.0.1/pixel", Status::failed, std::nullopt, "not http(s)", ""},
      {"javascript:alert(1)", Status::failed, std::nullopt, "not http(s)", ""},
      {"http:///no-host", Status::failed, std::nullopt, "not http(s)", ""},
      {"", Status::failed, std::nullopt, "not http(s)", ""},
  };
  std::vector<Beacon> beacons;
  for (const Row& row : rows)
    beacons.push_back({"impression", row.url});

  auto sender = makeSender();
  // inSend checks that no report is delivered from within send() itself.
  bool inSend = true;
  sender->send(beacons, [&](const BeaconReport& report) {
    EXPECT_FALSE(inSend) << "reported inside send()";
    reports.push_back(report);
  });
  inSend = false;
  // One second of clock is enough, since no row needs a backoff.
  ASSERT_TRUE(advanceUntil([&] { return finalReports().size() == std::size(rows); }, 1s));

  const auto last = finalReports();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    const BeaconReport& report = last.at(row.url);
    EXPECT_EQ(report.kind, "impression");
    EXPECT_EQ(report.status, row.status);
    EXPECT_EQ(report.httpStatus, row.httpStatus);
    EXPECT_EQ(report.detail, row.detail);
    EXPECT_EQ(report.attempt, 1);
    if (!row.countedPath.empty()) {
      EXPECT_EQ(server.requestCount(row.countedPath), 1u);
    }
  }
  EXPECT_EQ(reports.size(), std::size(rows)) << "nothing is retried";
  const BeaconCounts counts = sender->counts();
  // Sent: /ok, /empty, /moved and /hop/5; the other nine fail.
  EXPECT_EQ(counts.sent, 4u);
  EXPECT_EQ(counts.failed, 9u);
  // /loop is the first request plus five redirects. /hop/16 is the same six requests, /hop/16
  // through /hop/11, so /hop/11 is reached once and /hop/10 never.
  EXPECT_EQ(server.requestCount("/loop"), 6u) << "five redirects followed, no more";
  EXPECT_EQ(server.requestCount("/hop/11"), 1u);
  EXPECT_EQ(server.requestCount("/hop/10"), 0u);
  EXPECT_EQ(counts.retried, 0u);
  EXPECT_EQ(counts.dropped, 0u);
}

TEST_F(BeaconSenderTest, RetriesAServerErrorWithTheSameUrl) {
  std::mutex mutex;
  std::vector<std::string> targets;
  std::atomic<int> answered = 0;
  testkit::LocalServer server;
  server.route("/flaky",
               [&](const testkit::LocalRequest& request, testkit::LocalResponse& response) {
                 std::lock_guard lock(mutex);
                 targets.push_back(request.target);
                 // The first two answers are 500; the third and later are 204.
                 response.status = ++answered <= 2 ? 500 : 204;
               });
  const std::string url = server.url("/flaky?cb=48151623&ts=2026-12-13T22:40:00Z");

  auto sender = makeSender();
  sender->send({{"start", url}}, recorder());
  ASSERT_TRUE(advanceUntil([&] { return finalReports().size() == 1; }));

  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].status, Status::retrying);
  EXPECT_EQ(reports[0].attempt, 1);
  EXPECT_EQ(reports[0].httpStatus, 500);
  EXPECT_EQ(reports[0].detail, "HTTP 500");
  EXPECT_EQ(reports[1].status, Status::retrying);
  EXPECT_EQ(reports[1].attempt, 2);
  EXPECT_EQ(reports[2].status, Status::sent);
  EXPECT_EQ(reports[2].attempt, 3);
  EXPECT_EQ(reports[2].httpStatus, 204);
  EXPECT_EQ(reports[2].kind, "start");
  std::lock_guard lock(mutex);
  // Every retry requests the same target, query string unchanged.
  EXPECT_EQ(targets, std::vector<std::string>(3, "/flaky?cb=48151623&ts=2026-12-13T22:40:00Z"));
  // Started at 0 s, then after a 1 s backoff and then a 2 s one.
  EXPECT_EQ(startTimes(), (std::vector<double>{0, 1, 3}));
  EXPECT_EQ(sender->counts().sent, 1u);
  EXPECT_EQ(sender->counts().retried, 2u);
}

TEST_F(BeaconSenderTest, GivesUpOnAServerErrorAfterMaxAttemptsBackingOff) {
  struct Row {
    int maxAttempts;
    double firstBackoff, maxBackoff;
    std::vector<double> startTimes;
  };
  // The backoff doubles from firstBackoff up to maxBackoff. For row two the waits are 0.5, 1, 2, 3
  // and 3, giving starts at 0, 0.5, 1.5, 3.5, 6.5 and 9.5. One attempt means no retry at all.
  const Row rows[] = {
      {4, 1, 60, {0, 1, 3, 7}},
      {6, 0.5, 3, {0, 0.5, 1.5, 3.5, 6.5, 9.5}},  // capped at 3 s
      {1, 1, 60, {0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.maxAttempts);
    // Each row gets its own manual-clock environment, fetcher and server, so its start times begin
    // again at 0.
    test::MainLoopEnvironment fresh{test::MainLoopEnvironment::Time::manual};
    fetcher = std::make_shared<RecordingFetcher>();
    reports.clear();
    testkit::LocalServer server;
    server.failPath("/down", 503);

    BeaconSettings settings;
    settings.maxAttempts = row.maxAttempts;
    settings.firstBackoff = row.firstBackoff;
    settings.maxBackoff = row.maxBackoff;
    auto sender = makeSender(settings);
    sender->send({{"complete", server.url("/down")}}, recorder());
    ASSERT_TRUE(advanceUntil([&] { return finalReports().size() == 1; }));

    EXPECT_EQ(startTimes(), row.startTimes);
    ASSERT_EQ(reports.size(), static_cast<std::size_t>(row.maxAttempts));
    for (int i = 0; i + 1 < row.maxAttempts; ++i) {
      EXPECT_EQ(reports[i].status, Status::retrying);
      EXPECT_EQ(reports[i].attempt, i + 1);
    }
    EXPECT_EQ(reports.back().status, Status::failed);
    EXPECT_EQ(reports.back().httpStatus, 503);
    EXPECT_EQ(reports.back().attempt, row.maxAttempts);
    EXPECT_EQ(server.requestCount("/down"), static_cast<std::size_t>(row.maxAttempts));
    EXPECT_EQ(sender->counts().failed, 1u);
    EXPECT_EQ(sender->counts().retried, static_cast<std::size_t>(row.maxAttempts - 1));
  }
}

TEST_F(BeaconSenderTest, AnOriginThatRefusesHoldsItsBeaconsInOrderUntilItComesUp) {
  std::mutex mutex;
  std::vector<std::string> received;
  testkit::LocalServer server;
  server.route("/b/*", [&](const testkit::LocalRequest& request, testkit::LocalResponse&) {
    std::lock_guard lock(mutex);
    received.push_back(request.path);
  });
  // A port nobody listens on, so every connection is refused.
  fetcher->outage = "http://127.0.0.1:" + std::to_string(testkit::unusedLocalPort());

  BeaconSettings settings;
  settings.maxAttempts = 2;  // an outage does not use them up
  settings.firstBackoff = 1;
  settings.maxBackoff = 8;
  auto sender = makeSender(settings);
  std::vector<Beacon> beacons;
  std::vector<std::string> urls;
  for (int i = 0; i < 7; ++i) {
    urls.push_back(fetcher->outage + "/b/" + std::to_string(i));
    beacons.push_back({"impression", urls.back()});
  }
  sender->send(beacons, recorder());

  // Ten minutes of outage: three requests at once at first (the origin's
  // share of six slots), then one probe at a time, the oldest beacon.
  ASSERT_FALSE(advanceUntil([] { return false; }, 600s));
  const std::vector<std::string> tried = fetcher->startedUrls();
  ASSERT_GE(tried.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(tried.begin(), tried.begin() + 3),
            std::vector<std::string>(urls.begin(), urls.begin() + 3));
  std::vector<double> probes;
  for (std::size_t i = 3; i < fetcher->started.size(); ++i) {
    EXPECT_EQ(fetcher->started[i].url, urls[0]);
    probes.push_back(toSeconds(fetcher->started[i].at));
  }
  ASSERT_GE(probes.size(), 5u);
  EXPECT_EQ(std::vector<double>(probes.begin(), probes.begin() + 5),
            (std::vector<double>{1, 3, 7, 15, 23}));  // backoff 1, 2, 4, 8, then 8
  // Nothing is final during the outage: no beacon fails or is dropped.
  EXPECT_TRUE(finalReports().empty());
  EXPECT_EQ(reports.front().status, Status::retrying);
  EXPECT_EQ(reports.front().detail, "cannotConnect");

  const std::size_t triedWhileDown = fetcher->started.size();
  // From now on, requests to the dead origin reach the live server.
  fetcher->restored = "http://127.0.0.1:" + std::to_string(server.port());
  ASSERT_TRUE(advanceUntil([&] { return finalReports().size() == urls.size(); }));

  // The probe first, then the rest in the order given, each once.
  const auto started = fetcher->startedUrls();
  // The first start after restore is the probe for urls[0], then urls[1] to urls[6], so together
  // they equal urls in order.
  EXPECT_EQ(std::vector<std::string>(started.begin() + triedWhileDown, started.end()), urls);
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(server.requestCount("/b/" + std::to_string(i)), 1u);
  for (const auto& [url, report] : finalReports())
    EXPECT_EQ(report.status, Status::sent) << url;
  // urls[0] was attempted once at first, once per probe, and once more after restore; urls[6] only
  // once, never having started during the outage.
  EXPECT_EQ(finalReports().at(urls[0]).attempt, static_cast<int>(probes.size()) + 2);
  EXPECT_EQ(finalReports().at(urls[6]).attempt, 1);
  EXPECT_EQ(sender->counts().sent, 7u);
  EXPECT_EQ(sender->counts().failed, 0u);
  EXPECT_EQ(sender->counts().dropped, 0u);
  std::lock_guard lock(mutex);
  EXPECT_EQ(received.size(), 7u);
}

TEST_F(BeaconSenderTest, SettingsOutOfRangeAreMadeSafe) {
  BeaconSettings settings;
  // The test checks what these values lead to rather than the values themselves.
  settings.maxConcurrent = 0;
  settings.maxAttempts = 0;
  settings.firstBackoff = 0;  // would probe in a tight loop
  settings.maxBackoff = std::numeric_limits<double>::infinity();
  settings.requestTimeout = std::numeric_limits<double>::quiet_NaN();
  settings.maxAge = std::numeric_limits<double>::infinity();
  auto sender = makeSender(settings);
  const std::string origin = "http://127.0.0.1:" + std::to_string(testkit::unusedLocalPort());
  sender->send({{"impression", origin + "/a"}, {"impression", origin + "/b"}}, recorder());

  ASSERT_FALSE(advanceUntil([] { return false; }, 10s));
  EXPECT_EQ(startTimes(), (std::vector<double>{0, 1, 3, 7}));  // one at a time, default backoff
  EXPECT_EQ(sender->counts().dropped, 0u);
  // stop drops the two beacons still held, which the count shows at once.
  sender->stop();
  EXPECT_EQ(sender->counts().dropped, 2u);
}

TEST_F(BeaconSenderTest, AHangingTrackerHoldsNeitherTheOtherOriginNorMoreThanItsShare) {
  testkit::LocalServer hanging;
  // Each request holds the server for 60 s before it answers, longer than the timeout.
  hanging.route(
      "/*", [&](const testkit::LocalRequest&, testkit::LocalResponse&) { hanging.sleepFor(60s); });
  testkit::LocalServer prompt;
  prompt.route("/*", [](const testkit::LocalRequest&, testkit::LocalResponse&) {});

  BeaconSettings settings;
  // Two of the four slots go to the hanging origin. The prompt origin's three requests go out
  // beside them, so five start with at most four in flight.
  settings.maxConcurrent = 4;
  settings.requestTimeout = 0.5;  // kept by the HTTP client, in real time
  auto sender = makeSender(settings);
  std::vector<Beacon> beacons;
  for (int i = 0; i < 6; ++i)
    beacons.push_back({"start", hanging.url("/" + std::to_string(i))});
  for (int i = 0; i < 3; ++i)
    beacons.push_back({"start", prompt.url("/" + std::to_string(i))});
  sender->send(beacons, recorder());

  // No clock time passes: the prompt origin's beacons go out beside the two
  // hanging requests.
  ASSERT_TRUE(test::runMainUntil([&] { return sender->counts().sent == 3; }, 10s));
  EXPECT_EQ(fetcher->started.size(), 5u);
  EXPECT_EQ(fetcher->peak, 4u);

  // The hanging ones cost requestTimeout each, then wait to probe again.
  const auto timedOut = [&] {
    return std::count_if(reports.begin(), reports.end(), [](const auto& r) {
      return r.status == Status::retrying && r.detail == "timedOut" && r.attempt == 1;
    });
  };
  // Each hanging request times out after 0.5 s of real time and reports retrying at attempt 1; the
  // sent count is unchanged.
  ASSERT_TRUE(test::runMainUntil([&] { return timedOut() == 2; }, 10s));
  EXPECT_EQ(sender->counts().sent, 3u);
  sender->stop();
}

TEST_F(BeaconSenderTest, DropsTheOldestWhenTheQueueIsFullAndWhatWaitedTooLong) {
  testkit::LocalServer hanging;
  hanging.route(
      "/*", [&](const testkit::LocalRequest&, testkit::LocalResponse&) { hanging.sleepFor(60s); });
  BeaconSettings settings;
  // With one slot and room for three, /0 is in flight and /1 to /5 wait. Five waiting is two too
  // many, so /1 and /2 are dropped, oldest first.
  settings.maxConcurrent = 1;
  settings.maxQueued = 3;
  settings.maxAge = 30;
  settings.requestTimeout = 120;  // the one in flight holds the slot throughout
  auto sender = makeSender(settings);
  std::vector<Beacon> beacons;
  for (int i = 0; i < 6; ++i)
    beacons.push_back({"event", hanging.url("/" + std::to_string(i))});
  sender->send(beacons, recorder());
  // Drains the main queue so the drop reports are delivered.
  RunLoop::main().runUntilIdle();

  ASSERT_EQ(reports.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(reports[i].url, hanging.url("/" + std::to_string(i + 1)));
    EXPECT_EQ(reports[i].status, Status::dropped);
    EXPECT_EQ(reports[i].detail, "queue full");
  }
  EXPECT_EQ(sender->counts().dropped, 2u);

  RunLoop::main().runFor(10s);
  // /late makes the queue /3, /4, /5, /late, one over three, so /3 goes.
  sender->send({{"event", hanging.url("/late")}}, recorder());
  RunLoop::main().runUntilIdle();
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[2].url, hanging.url("/3"));

  // /4 and /5 have waited 30 s at 30 s; /late, given 10 s later, not yet.
  RunLoop::main().runFor(20s - 1ms);
  EXPECT_EQ(reports.size(), 3u);
  RunLoop::main().runFor(1ms);
  ASSERT_EQ(reports.size(), 5u);
  EXPECT_EQ(reports[3].url, hanging.url("/4"));
  EXPECT_EQ(reports[3].detail, "too old");
  EXPECT_EQ(reports[4].url, hanging.url("/5"));
  // /late was queued at 10 s, so it reaches 30 s of age at 40 s.
  RunLoop::main().runFor(10s);
  ASSERT_EQ(reports.size(), 6u);
  EXPECT_EQ(reports[5].url, hanging.url("/late"));
  EXPECT_EQ(reports[5].status, Status::dropped);
  EXPECT_EQ(sender->counts().dropped, 6u);
  // Only /0 ever started; the slot was held throughout.
  EXPECT_EQ(fetcher->started.size(), 1u);
  sender->stop();
}

TEST_F(BeaconSenderTest, StopMidFlightReportsNothingMoreAndDropsWhatWaits) {
  testkit::LocalServer hanging;
  hanging.route(
      "/*", [&](const testkit::LocalRequest&, testkit::LocalResponse&) { hanging.sleepFor(60s); });
  struct Owner {
    std::vector<BeaconReport> reports;
  };
  auto owner = std::make_shared<Owner>();
  int calls = 0;
  int callsWithoutOwner = 0;
  // Counts every call and, apart from that, calls made after the owner is gone.
  const auto weakReporter = [&, weak = std::weak_ptr<Owner>(owner)](const BeaconReport& report) {
    ++calls;
    if (auto alive = weak.lock()) {
      alive->reports.push_back(report);
    } else {
      ++callsWithoutOwner;
    }
  };

  // Three requests start inside send() (the origin's share of six); two
  // wait. The report on the mail link is posted and not yet delivered.
  BeaconSettings settings;
  settings.requestTimeout = 0.3;  // kept by the HTTP client, in real time
  auto sender = makeSender(settings);
  std::vector<Beacon> beacons;
  for (int i = 0; i < 5; ++i)
    beacons.push_back({"complete", hanging.url("/" + std::to_string(i))});
  // The mailto link fails at once, not being http(s); that report is posted but not delivered
  // before stop.
  beacons.push_back({"error", "mailto:someone"});
  sender->send(beacons, weakReporter);
  EXPECT_EQ(fetcher->started.size(), 3u);

  sender->stop();
  EXPECT_EQ(sender->counts().dropped, 2u);  // the two waiting for a slot
  // Released after stop; no report reaches the reporter from here on.
  owner.reset();
  // Waits until all three in-flight requests have reached the server.
  ASSERT_TRUE(test::runMainUntil([&] { return hanging.requestCount("/2") == 1; }, 10s));
  int afterStop = 0;
  sender->send({{"complete", hanging.url("/after")}}, [&](const BeaconReport& report) {
    ++afterStop;
    EXPECT_EQ(report.status, Status::dropped);
    EXPECT_EQ(report.detail, "stopped");
  });
  // The three in flight time out.
  ASSERT_TRUE(test::runMainUntil([&] { return sender->counts().dropped == 6u; }, 10s));
  RunLoop::main().runFor(120s);
  // No report at all reached the reporter, not even the mailto failure, yet the failed count keeps
  // it.
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(afterStop, 1);
  EXPECT_EQ(fetcher->started.size(), 3u);
  const BeaconCounts counts = sender->counts();
  EXPECT_EQ(counts.dropped, 6u);
  EXPECT_EQ(counts.failed, 1u);
  EXPECT_EQ(counts.retried, 0u);
  // Stop leaves no scheduled timer behind.
  EXPECT_EQ(RunLoop::main().scheduledTimers(), 0u);

  // Dropped while requests are in flight: their answers find nothing.
  auto another = makeSender(settings);
  another->send({{"start", hanging.url("/x")}}, weakReporter);
  ASSERT_TRUE(test::runMainUntil([&] { return hanging.requestCount("/x") == 1; }, 10s));
  // The sender is destroyed with its request still in flight.
  another.reset();
  RunLoop::main().runFor(120s);
  // Waits 500 ms of real time, past the 0.3 s timeout, for the answer to arrive to nothing.
  test::runMainUntil([] { return false; }, 500ms);  // its time-out comes and goes
  EXPECT_EQ(callsWithoutOwner, 0);
  EXPECT_EQ(RunLoop::main().scheduledTimers(), 0u);
}

TEST_F(BeaconSenderTest, AThousandBeaconsInOneEventAllArriveWithinMaxConcurrent) {
  std::atomic<int> serving = 0;
  std::atomic<int> servingPeak = 0;
  // Counts handlers running at once and raises servingPeak with a compare-and-swap loop until it
  // holds the highest count.
  const auto route = [&](const testkit::LocalRequest&, testkit::LocalResponse& response) {
    const int now = ++serving;
    int peak = servingPeak;
    while (now > peak && !servingPeak.compare_exchange_weak(peak, now)) {
    }
    response.status = 204;
    --serving;
  };
  testkit::LocalServer first;
  first.route("/t/*", route);
  testkit::LocalServer second;
  second.route("/t/*", route);

  auto sender = makeSender();
  std::vector<Beacon> beacons;
  for (int i = 0; i < 1000; ++i) {
    // Odd indices go to the second server, even ones to the first, so the beacons come from two
    // origins.
    const testkit::LocalServer& server = i % 2 ? second : first;
    beacons.push_back({"firstQuartile", server.url("/t/" + std::to_string(i))});
  }
  sender->send(beacons, recorder());
  EXPECT_EQ(fetcher->started.size(), 6u);  // three per origin, started inside send()
  ASSERT_TRUE(test::runMainUntil([&] { return sender->counts().sent == 1000; }, 60s));

  EXPECT_EQ(fetcher->peak, 6u);
  // The servers never see more requests at once than the sender's six slots.
  EXPECT_LE(servingPeak, 6);
  EXPECT_EQ(fetcher->started.size(), 1000u);
  for (int i = 0; i < 1000; ++i) {
    const testkit::LocalServer& server = i % 2 ? second : first;
    ASSERT_EQ(server.requestCount("/t/" + std::to_string(i)), 1u) << i;
  }
  // Drains the main queue so the last posted reports are delivered.
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(finalReports().size(), 1000u);
  EXPECT_EQ(reports.size(), 1000u);
  EXPECT_EQ(sender->counts().dropped, 0u);
}

}  // namespace
}  // namespace telvora
