// The reference SDK end to end: ads responses and tracking over real HTTP
// from a local ad server, ad time on the main loop's manual clock.
#include <telvora/platform/AdMedia.hpp>
#include <telvora/platform/AdSdk.hpp>
#include <telvora/platform/ReferenceAdSdk.hpp>
#include <telvora/platform/RunLoop.hpp>

#include <telvora/platform/AdView.hpp>
#include "adsdk/ReferenceAdsLoader.hpp"
#include "adsdk/VastDocument.hpp"
#include "base/DoubleText.hpp"
#include "http/HttpClient.hpp"
#include "vast/AssetVast.hpp"
#include "vast/VASTManager.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "adsdk/AdFixtures.hpp"
#include "support/FakeContentPlayer.hpp"
#include "support/MainLoop.hpp"
#include "support/MainLoopEnvironment.hpp"
#include "testkit/HttpServerThread.hpp"

namespace telvora {
namespace {

using namespace std::chrono_literals;
using test::adFixture;
using test::vastWith;
using Strings = std::vector<std::string>;

// Serves documents under /vast/ and answers tracking requests under /t/,
// keeping the query of each.
class AdServer {
 public:
  AdServer() {
    server_.server().Get(R"(/vast/.*)",
                         [this](const httplib::Request& req, httplib::Response& res) {
                           std::lock_guard lock(mutex_);
                           // Documents are looked up by the request path alone, so a query string
                           // on a document URL does not change which document is served.
                           const auto found = documents_.find(req.path);
                           if (found == documents_.end()) {
                             // An unserved path answers 404; the "missing-tag" case below relies
                             // on this to make a wrapper's target fail to load.
                             res.status = 404;
                             return;
                           }
                           res.set_content(found->second, "application/xml");
                         });
    // Each tracking hit is stored twice: once rebuilt from httplib's decoded parameters, and once
    // as the raw text after '?', so tests can check both the encoding and the value.
    server_.server().Get(R"(/t/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::string query;
      // httplib keeps parameters in a std::multimap, so the decoded query is rebuilt in name order
      // with escapes undone. For example, "at=00%3A00%3A12.500" is stored here as
      // "at=00:00:12.500".
      for (const auto& [name, value] : req.params) {
        query += (query.empty() ? "" : "&") + name + "=" + value;
      }
      // The target still holds the undecoded query; with no '?' the raw query is stored as an
      // empty string, so both lists stay the same length.
      const std::size_t mark = req.target.find('?');
      std::lock_guard lock(mutex_);
      queries_[req.path].push_back(query);
      sentQueries_[req.path].push_back(mark == std::string::npos ? ""
                                                                 : req.target.substr(mark + 1));
      // 204 is the status the beacon reports are expected to carry in the thousand-impressions
      // test.
      res.status = 204;
    });
  }

  // Serving a path again replaces its document. The lock is needed because the handlers read the
  // map on the server's thread.
  void serve(const std::string& path, std::string document) {
    std::lock_guard lock(mutex_);
    documents_[path] = std::move(document);
  }
  std::string url(std::string_view path = "") const { return server_.url(path); }
  // The count comes from the server thread, not from the maps here, so it also covers document
  // paths such as /vast/next.
  std::size_t requests(const std::string& path) const { return server_.requestCount(path); }
  // The queries of the tracking requests answered for `path`.
  Strings queries(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto found = queries_.find(path);
    // A copy is returned while the lock is held, so callers can read it after other requests
    // arrive.
    return found == queries_.end() ? Strings{} : found->second;
  }
  // The same queries as sent, not decoded.
  Strings sentQueries(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto found = sentQueries_.find(path);
    return found == sentQueries_.end() ? Strings{} : found->second;
  }

 private:
  // The state the handlers use comes first: it is made before the server's
  // threads start and outlives them.
  mutable std::mutex mutex_;
  // Keyed by the exact request path, e.g. "/vast/inline".
  std::map<std::string, std::string> documents_;
  // Decoded queries per tracking path, in the order the requests were answered.
  std::map<std::string, Strings> queries_;
  // The raw query texts, index for index with `queries_`.
  std::map<std::string, Strings> sentQueries_;
  // One worker: requests are served one at a time.
  testkit::HttpServerThread server_;
};

// Both delegates of the ad player, writing down what it is told and when
// ("midpoint@15.0").
class Recorder final : public AdsLoaderDelegate, public AdsManagerDelegate {
 public:
  Strings log;
  // Counts loads and failures together, so a test can check that exactly one answer came.
  int answers = 0;
  // Holding this keeps the manager alive; a test drops it from inside a report to let go of the
  // last reference.
  std::shared_ptr<AdsManager> manager;
  std::optional<AdError> failure;
  // Runs after the event is logged, so an event the hook reacts to (such as destroying the manager
  // on `started`) still appears in the log.
  std::function<void(AdsManager&, AdEventKind)> onEvent;

  void adsLoaderDidLoad(AdsLoader&, const AdsLoadedData& data) override {
    ++answers;
    manager = data.adsManager;
  }
  void adsLoaderDidFail(AdsLoader&, const AdError& error) override {
    ++answers;
    failure = error;
  }
  void adsManagerDidReceiveAdEvent(AdsManager& m, const AdEvent& event) override {
    note(toString(event.kind));
    if (onEvent) onEvent(m, event.kind);
  }
  void adsManagerDidReceiveAdError(AdsManager&, const AdError&) override { note("error"); }
  void adsManagerDidRequestContentPause(AdsManager&) override { note("contentPause"); }
  void adsManagerDidRequestContentResume(AdsManager&) override { note("contentResume"); }

 private:
  void note(std::string_view what) {
    log.push_back(std::string(what) + "@" + doubleText(toSeconds(RunLoop::main().now())));
  }
};

// True only for exactly eight ASCII digits: "00123456" passes, while "1234567" and "1234567a"
// fail. Used to check the cache-buster value.
bool isEightDigits(std::string_view text) {
  return text.size() == 8 && text.find_first_not_of("0123456789") == std::string_view::npos;
}

class ReferenceAdSdkTest : public ::testing::Test {
 protected:
  // The fake player gets an item, so the content playhead has a time to report; one test sets it
  // to 12.5 for a tracking macro.
  void SetUp() override { player->item = std::make_shared<test::FakePlayerItem>(); }

  // Every request shares the fixture's 640x360 view through its display container and reads the
  // fake player through its playhead.
  AdsRequest requestFor(std::string document) const {
    AdsRequest request;
    request.adsResponse = std::move(document);
    request.adDisplayContainer = std::make_shared<AdDisplayContainer>(videoView);
    request.contentPlayhead = std::make_shared<ContentPlayhead>(player);
    return request;
  }

  // Requests `document` and waits for the loader's one answer.
  void load(std::string document) {
    // The delegate is set before the request, so the answer, which arrives on the main loop, has
    // somewhere to go.
    loader->setDelegate(recorder);
    loader->requestAds(requestFor(std::move(document)));
    ASSERT_TRUE(test::runMainUntil([&] { return recorder->answers > 0; }));
    // Draining the loop after the first answer lets any second answer arrive, so the count check
    // below catches duplicates.
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(recorder->answers, 1);
  }

  // Loads `document`, then initialises and starts its manager as the ad
  // player does: start() once `loaded` has come.
  void startAd(std::string document) {
    load(std::move(document));
    // When there is no manager, the failure message is printed to explain why.
    ASSERT_TRUE(recorder->manager) << (recorder->failure ? recorder->failure->message : "");
    recorder->manager->setDelegate(recorder);
    recorder->manager->initialize(rendering);
    RunLoop::main().runUntilIdle();
    ASSERT_EQ(recorder->log, Strings{"loaded@0.0"});
    recorder->manager->start();
    RunLoop::main().runUntilIdle();
  }

  std::shared_ptr<AdView> adOnScreen() const {
    // Null unless the container holds exactly one subview and that subview is an AdView.
    if (videoView->subviews().size() != 1) return nullptr;
    return std::dynamic_pointer_cast<AdView>(videoView->subviews().front());
  }

  // Tracking arrives over HTTP on the server's thread, so the main loop is run until every listed
  // path has at least one answered request before any counts are checked.
  void waitForTracking(const Strings& paths) {
    EXPECT_TRUE(test::runMainUntil([&] {
      for (const std::string& path : paths) {
        if (server.queries(path).empty()) return false;
      }
      return true;
    }));
  }

  // A wrapper pointing to `adTagUri`, with an error URL at `errorPath`.
  std::string wrapperTo(const std::string& adTagUri, const std::string& errorPath) const {
    // The error URL carries the [ERRORCODE] macro; the failure cases expect it replaced, e.g.
    // "code=301".
    return vastWith("<Ad><Wrapper><VASTAdTagURI>" + adTagUri + "</VASTAdTagURI><Error>" +
                    server.url(errorPath) + "?code=[ERRORCODE]</Error></Wrapper></Ad>");
  }

  // Declared first, so it is constructed before the other members and destroyed after them.
  test::MainLoopEnvironment environment;
  AdServer server;  // before the client that talks to it, and outliving it
  std::shared_ptr<HttpClient> http = std::make_shared<HttpClient>();
  // A loader with default settings; tests that need beacon reports or hand-driven media replace
  // it.
  std::shared_ptr<AdsLoader> loader = ReferenceAdSdk(http).makeAdsLoader(AdsSettings{});
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::shared_ptr<test::FakeContentPlayer> player = std::make_shared<test::FakeContentPlayer>();
  // The ad view is expected to take this whole frame, {0, 0, 640, 360}.
  std::shared_ptr<View> videoView = std::make_shared<View>(Rect{0, 0, 640, 360});
  AdsRenderingSettings rendering;
};

TEST_F(ReferenceAdSdkTest, PlaysAnInlineAdOnTheClockAndTracksIt) {
  player->item->time = 12.5;
  rendering.mimeTypes = {"video/mp4"};
  // The playhead's 12.5 s later shows up in the impression-2 query as "00:00:12.500".
  startAd(adFixture("inline.xml", server.url()));
  AdsManager& manager = *recorder->manager;

  EXPECT_EQ(recorder->log, (Strings{"loaded@0.0", "contentPause@0.0", "started@0.0"}));
  const std::shared_ptr<AdView> view = adOnScreen();
  ASSERT_TRUE(view);
  EXPECT_EQ(view->mediaFileURL(), "https://media.example.com/ad-720.mp4");
  EXPECT_EQ(view->frame, (Rect{0, 0, 640, 360}));

  // On a 30 s ad the quarters fall at 7.5, 15 and 22.5 s; after 7.5 s only the first has passed.
  RunLoop::main().runFor(fromSeconds(7.5));
  EXPECT_EQ(manager.adPlaybackInfo().currentMediaTime, 7.5);
  EXPECT_EQ(manager.adPlaybackInfo().totalMediaTime, 30.0);
  // Running well past the end shows that events stop at 30 s and that the media time stays at 30.
  RunLoop::main().runFor(60s);
  EXPECT_EQ(recorder->log,
            (Strings{"loaded@0.0", "contentPause@0.0", "started@0.0", "firstQuartile@7.5",
                     "midpoint@15.0", "thirdQuartile@22.5", "complete@30.0", "allAdsCompleted@30.0",
                     "contentResume@30.0"}));
  EXPECT_TRUE(videoView->subviews().empty());
  EXPECT_EQ(manager.adPlaybackInfo().currentMediaTime, 30.0);

  const Strings fired = {"/t/impression", "/t/impression-2",   "/t/start",   "/t/first-quartile",
                         "/t/midpoint",   "/t/third-quartile", "/t/complete"};
  waitForTracking(fired);
  // Each path exactly once: no tracking URL is fired twice.
  for (const std::string& path : fired)
    EXPECT_EQ(server.requests(path), 1u) << path;
  for (const char* path : {"/t/pause", "/t/resume", "/t/close", "/t/error", "/t/creative-view"}) {
    EXPECT_EQ(server.requests(path), 0u) << path;
  }
  const Strings cacheBusted = server.queries("/t/impression");
  ASSERT_EQ(cacheBusted.size(), 1u);
  // The impression's cache-buster arrives as "cb=" followed by eight digits.
  EXPECT_TRUE(cacheBusted[0].starts_with("cb=") && isEightDigits(cacheBusted[0].substr(3)))
      << cacheBusted[0];
  // The playhead is sent percent-encoded, once.
  EXPECT_EQ(server.sentQueries("/t/impression-2"), Strings{"at=00%3A00%3A12.500"});
  EXPECT_EQ(server.queries("/t/impression-2"), Strings{"at=00:00:12.500"});
}

TEST_F(ReferenceAdSdkTest, PauseHoldsTheAdTimeAndResumeGoesOn) {
  startAd(adFixture("inline.xml", server.url()));
  AdsManager& manager = *recorder->manager;
  RunLoop::main().runFor(10s);
  // Resuming while already playing must add no event, and the second pause below must add no
  // second `paused`.
  manager.resume();  // playing: nothing to resume
  manager.pause();
  manager.pause();
  RunLoop::main().runFor(20s);
  // 20 s of clock pass while paused, yet ad time holds at 10.
  EXPECT_EQ(manager.adPlaybackInfo().currentMediaTime, 10.0);
  manager.resume();
  RunLoop::main().runFor(60s);
  // After resuming at clock 30 with ad time 10, the midpoint (ad 15) comes at 30 + 5 = 35, the
  // third quartile (ad 22.5) at 42.5, and completion (ad 30) at 50.
  EXPECT_EQ(recorder->log,
            (Strings{"loaded@0.0", "contentPause@0.0", "started@0.0", "firstQuartile@7.5",
                     "paused@10.0", "resumed@30.0", "midpoint@35.0", "thirdQuartile@42.5",
                     "complete@50.0", "allAdsCompleted@50.0", "contentResume@50.0"}));
  // Resuming after the end adds nothing, so the log stays at eleven entries.
  manager.resume();  // ended
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(recorder->log.size(), 11u);
  waitForTracking({"/t/pause", "/t/resume", "/t/complete"});
  EXPECT_EQ(server.requests("/t/pause"), 1u);
  EXPECT_EQ(server.requests("/t/resume"), 1u);
}

TEST_F(ReferenceAdSdkTest, DestroyMidAdSilencesItForGood) {
  startAd(adFixture("inline.xml", server.url()));
  AdsManager& manager = *recorder->manager;
  // 16 s passes the midpoint at 15 but not the third quartile at 22.5.
  RunLoop::main().runFor(16s);
  manager.pause();  // its report is on its way when the manager is destroyed
  manager.destroy();
  EXPECT_TRUE(videoView->subviews().empty());
  // None of these calls after destroy may log, track or put the view back.
  manager.resume();
  manager.start();
  manager.pause();
  manager.destroy();
  RunLoop::main().runFor(60s);
  // The pause queued before destroy is never delivered, so the midpoint stays the last entry.
  EXPECT_EQ(recorder->log.back(), "midpoint@15.0");
  EXPECT_EQ(manager.adPlaybackInfo().currentMediaTime, 16.0);
  waitForTracking({"/t/close", "/t/midpoint"});
  // Close is pinged once even though destroy() was called twice.
  EXPECT_EQ(server.requests("/t/close"), 1u);
  EXPECT_EQ(server.requests("/t/third-quartile"), 0u);
  EXPECT_EQ(server.requests("/t/complete"), 0u);
}

TEST_F(ReferenceAdSdkTest, ADelegateMayDestroyAndDropTheManagerInsideAReport) {
  recorder->onEvent = [&](AdsManager& manager, AdEventKind kind) {
    if (kind != AdEventKind::started) return;
    manager.destroy();
    // Dropping the manager inside its own report must not break the report in progress, and no
    // later event may arrive.
    recorder->manager.reset();  // the last reference the ad player had
  };
  startAd(adFixture("inline.xml", server.url()));
  RunLoop::main().runFor(60s);
  EXPECT_EQ(recorder->log, (Strings{"loaded@0.0", "contentPause@0.0", "started@0.0"}));
  EXPECT_TRUE(videoView->subviews().empty());
}

TEST_F(ReferenceAdSdkTest, AThousandImpressionURLsEachArriveOnceAndAreReported) {
  std::vector<BeaconReport> reports;
  AdsSettings settings;
  settings.reportBeacon = [&reports](const BeaconReport& report) { reports.push_back(report); };
  // The loader is replaced so every beacon is reported to `reports`.
  loader = ReferenceAdSdk(http).makeAdsLoader(settings);
  std::string impressions;
  for (int i = 0; i < 1000; ++i)
    impressions += "<Impression>" + server.url("/t/i" + std::to_string(i)) + "</Impression>";
  startAd(vastWith("<Ad><InLine>" + impressions +
                   "<Creatives><Creative><Linear><Duration>00:00:05</Duration><MediaFiles>"
                   "<MediaFile delivery=\"progressive\" type=\"video/mp4\">"
                   "https://cdn.example.com/5.mp4</MediaFile></MediaFiles></Linear></Creative>"
                   "</Creatives></InLine></Ad>"));
  // Waits up to 60 s of real time, since 1000 requests go through the server one at a time.
  ASSERT_TRUE(test::runMainUntil([&] { return reports.size() == 1000; }, 60s));
  for (int i = 0; i < 1000; ++i)
    EXPECT_EQ(server.requests("/t/i" + std::to_string(i)), 1u) << i;
  EXPECT_TRUE(std::all_of(reports.begin(), reports.end(), [](const BeaconReport& report) {
    // Attempt 1 for every beacon means none was retried.
    return report.kind == "impression" && report.status == BeaconReport::Status::sent &&
           report.httpStatus == 204 && report.attempt == 1;
  }));
}

TEST_F(ReferenceAdSdkTest, FollowsAWrapperChainAndTracksForEveryWrapper) {
  server.serve("/vast/next",
               vastWith("<Ad><Wrapper><VASTAdTagURI>" + server.url("/vast/inline") +
                        "</VASTAdTagURI><Impression>" + server.url("/t/wrapper2-impression") +
                        "</Impression></Wrapper></Ad>"));
  server.serve("/vast/inline", adFixture("inline.xml", server.url()));
  // The chain is the fixture's wrapper, then /vast/next, then /vast/inline; each document is
  // fetched once.
  startAd(adFixture("wrapper.xml", server.url()));
  RunLoop::main().runFor(30s);
  EXPECT_EQ(recorder->log.back(), "contentResume@30.0");
  // Nine entries, the same sequence as the plain inline ad.
  EXPECT_EQ(recorder->log.size(), 9u);

  EXPECT_EQ(server.requests("/vast/next"), 1u);
  EXPECT_EQ(server.requests("/vast/inline"), 1u);
  // The impressions and tracking of every wrapper fire alongside those of the inline ad.
  const Strings fired = {"/t/wrapper-impression", "/t/wrapper2-impression",
                         "/t/impression",         "/t/start",
                         "/t/wrapper-start",      "/t/complete",
                         "/t/wrapper-complete"};
  waitForTracking(fired);
  for (const std::string& path : fired)
    EXPECT_EQ(server.requests(path), 1u) << path;
  EXPECT_EQ(server.requests("/t/wrapper-error"), 0u);
}

TEST_F(ReferenceAdSdkTest, LoadingFailsWithTheCauseAndTellsTheWrappersOnTheWay) {
  const std::string inlineAd = adFixture("inline.xml", server.url());
  const std::string noLinear = vastWith(
      "<Ad><InLine><Creatives><Creative><CompanionAds/></Creative></Creatives></InLine></Ad>");
  const std::string noDuration =
      vastWith("<Ad><InLine><Creatives><Creative><Linear/></Creative></Creatives></InLine></Ad>");
  server.serve("/vast/empty", "<VAST version=\"4.0\"/>");
  server.serve("/vast/garbage", "<<< not xml");
  // One byte over the document size limit is reported like malformed XML, with code 100.
  server.serve("/vast/huge", std::string(kMaxVastDocumentSize + 1, ' '));
  server.serve("/vast/inline", inlineAd);
  // Chains of wrappers under /vast/<name>/1, /2, ... ending in `last`.
  const auto chain = [&](const std::string& name, int wrappers, const std::string& last) {
    const std::string errors = "/t/" + name + "-error";
    for (int i = wrappers - 1; i >= 1; --i) {
      const std::string next =
          i == wrappers - 1 ? last : server.url("/vast/" + name + "/" + std::to_string(i + 1));
      server.serve("/vast/" + name + "/" + std::to_string(i), wrapperTo(next, errors));
    }
    // With a single wrapper, the returned document points straight at `last` and nothing is
    // served.
    return wrapperTo(wrappers == 1 ? last : server.url("/vast/" + name + "/1"), errors);
  };

  const struct {
    std::string name;
    std::string document;
    std::optional<AdErrorCode> error;  // nothing: the ad loads
    std::size_t errorPings;            // of the wrappers followed, each with `errorCode`
    // The value expected in each error ping's "code=" query.
    std::string errorCode;
  } cases[] = {
      {"not-xml", "{not: xml}", AdErrorCode::documentMalformed, 0, ""},
      {"no-linear", noLinear, AdErrorCode::noPlayableAd, 0, ""},
      {"no-duration", noDuration, AdErrorCode::adMalformed, 0, ""},
      {"missing-tag", chain("missing-tag", 1, server.url("/vast/missing")),
       AdErrorCode::wrapperLoadFailed, 1, "301"},
      {"closed-port",
       chain("closed-port", 1, "http://127.0.0.1:" + std::to_string(testkit::unusedLocalPort())),
       AdErrorCode::wrapperLoadFailed, 1, "301"},
      {"not-http", chain("not-http", 1, "file:///etc/passwd"), AdErrorCode::wrapperLoadFailed, 1,
       "301"},
      {"to-garbage", chain("to-garbage", 2, server.url("/vast/garbage")),
       AdErrorCode::documentMalformed, 2, "100"},
      {"to-huge", chain("to-huge", 1, server.url("/vast/huge")), AdErrorCode::documentMalformed, 1,
       "100"},
      {"to-no-ad", chain("to-no-ad", 1, server.url("/vast/empty")), AdErrorCode::noPlayableAd, 1,
       "303"},
      {"loop", chain("loop", 3, server.url("/vast/loop/1")), AdErrorCode::wrapperLoop, 3, "302"},
      {"six-wrappers", chain("six-wrappers", 6, server.url("/vast/inline")),
       AdErrorCode::wrapperLimitReached, 6, "302"},
      {"five-wrappers", chain("five-wrappers", 5, server.url("/vast/inline")), std::nullopt, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh recorder per case, so `answers`, `failure` and `manager` start empty; load() sets it
    // as the delegate.
    recorder = std::make_shared<Recorder>();
    load(c.document);
    if (!c.error) {
      // Five wrappers load while six fail, so the limit lies between them.
      ASSERT_TRUE(recorder->manager) << recorder->failure->message;
      continue;
    }
    ASSERT_TRUE(recorder->failure);
    EXPECT_EQ(recorder->failure->code, *c.error) << recorder->failure->message;
    EXPECT_FALSE(recorder->failure->message.empty());
    const std::string errors = "/t/" + c.name + "-error";
    if (c.errorPings > 0) {
      // Error pings arrive over HTTP after the failure answer, so they are awaited first.
      EXPECT_TRUE(
          test::runMainUntil([&] { return server.queries(errors).size() >= c.errorPings; }));
    }
    // Exact equality also rules out extra pings, and for zero it requires none at all.
    EXPECT_EQ(server.queries(errors), Strings(c.errorPings, "code=" + c.errorCode));
  }
}

TEST_F(ReferenceAdSdkTest, ARequestWithoutAViewFailsAndADroppedLoaderAnswersNothing) {
  loader->setDelegate(recorder);
  AdsRequest withoutContainer;
  withoutContainer.adsResponse = adFixture("inline.xml");
  // No display container at all; the next request has a container with a null view. Both are
  // expected to fail as invalidRequest.
  loader->requestAds(withoutContainer);
  AdsRequest withoutView = requestFor(adFixture("inline.xml"));
  withoutView.adDisplayContainer = std::make_shared<AdDisplayContainer>(nullptr);
  loader->requestAds(withoutView);
  EXPECT_EQ(recorder->answers, 0);  // never from inside requestAds()
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(recorder->answers, 2);
  ASSERT_TRUE(recorder->failure);
  EXPECT_EQ(recorder->failure->code, AdErrorCode::invalidRequest);

  loader->requestAds(requestFor(adFixture("inline.xml")));
  // Dropping the loader before the loop runs means its pending answer is never delivered, so the
  // count stays 2.
  loader.reset();
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(recorder->answers, 2);
}

}  // namespace
}  // namespace telvora

namespace telvora {
namespace {

// Media the test moves by hand: what a decoding player's media does (ends
// on its own, fails) with the manager's events and tracking kept.
class HandMedia final : public AdMedia {
 public:
  // Shared by the test and every media made from it, so the test can move position, length, end
  // and failure after the manager owns the media.
  struct Hands {
    Callbacks callbacks;
    double position = 0;
    std::optional<double> length = 0;  // none: the media cannot tell
  };
  explicit HandMedia(std::shared_ptr<Hands> hands) : hands_(std::move(hands)) {}
  void prepare(Callbacks callbacks) override {
    hands_->callbacks = std::move(callbacks);
    // `ready` comes on a later loop turn, never from inside prepare().
    RunLoop::main().async([hands = hands_] { hands->callbacks.ready(); });
  }
  void play() override {}
  void pause() override {}
  // Resets the stored callbacks, so Hands no longer holds the manager's handlers once the media is
  // stopped.
  void stop() override { hands_->callbacks = {}; }
  // Ad time follows this hand-set position, not the clock.
  ClockDuration position() const override { return fromSeconds(hands_->position); }
  std::optional<ClockDuration> duration() const override {
    // No length yields nullopt, which the manager cannot turn into quarters.
    if (!hands_->length) return std::nullopt;
    return fromSeconds(*hands_->length);
  }
  const std::string& mediaFileURL() const override { return url_; }

 private:
  std::shared_ptr<Hands> hands_;
  std::string url_ = "hand.mp4";
};

class AdMediaTest : public ReferenceAdSdkTest {
 protected:
  void SetUp() override {
    ReferenceAdSdkTest::SetUp();
    // The loader is built directly with a media factory, so every ad plays a HandMedia over the
    // same `hands`.
    loader = std::make_shared<ReferenceAdsLoader>(
        AdsSettings{}, http,
        [hands = hands](const LinearAd&, const AdsRenderingSettings&,
                        const std::shared_ptr<AdDisplayContainer>&) {
          return std::make_unique<HandMedia>(hands);
        });
  }
  std::shared_ptr<HandMedia::Hands> hands = std::make_shared<HandMedia::Hands>();
};

TEST_F(AdMediaTest, TheMediaLengthAndEndAreTheAds) {
  // With the media's 20 s length the quarters fall at 5, 10 and 15 s of position.
  hands->length = 20;  // the document says 30
  startAd(adFixture("inline.xml", server.url()));
  EXPECT_EQ(recorder->manager->adPlaybackInfo().totalMediaTime, 20.0);
  for (const double at : {5.0, 10.0, 12.0}) {
    hands->position = at;
    // The position is set first, then the clock is moved to the same second, so each event's log
    // time matches the position; 12 is still short of 15.
    RunLoop::main().runFor(fromSeconds(at) - RunLoop::main().now());
  }
  EXPECT_EQ(recorder->log, (Strings{"loaded@0.0", "contentPause@0.0", "started@0.0",
                                    "firstQuartile@5.0", "midpoint@10.0"}));
  // The media ends before its quarters were all reached: the ad ends there.
  hands->position = 16;
  // Ended at position 16 with the clock at 12: the missing third quartile and the completion all
  // fire at clock 12.
  hands->callbacks.ended();
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(recorder->log,
            (Strings{"loaded@0.0", "contentPause@0.0", "started@0.0", "firstQuartile@5.0",
                     "midpoint@10.0", "thirdQuartile@12.0", "complete@12.0", "allAdsCompleted@12.0",
                     "contentResume@12.0"}));
  EXPECT_TRUE(videoView->subviews().empty());
}

// An ad whose length neither its document nor its media tells (an HLS
// asset declared 0 that the media cannot measure) plays until the media
// ends, its quarters reached there, not at once.
TEST_F(AdMediaTest, AnAdOfUnknownLengthEndsWithItsMedia) {
  hands->length.reset();
  // The asset ad is built with no duration.
  startAd(VASTManager::documentFor(assetAd("http://x.example/a.m3u8", std::nullopt, "a").get()));
  // 30 s pass without a quarter, since no length is known to place them.
  RunLoop::main().runFor(fromSeconds(30));
  EXPECT_EQ(recorder->log, (Strings{"loaded@0.0", "contentPause@0.0", "started@0.0"}));
  hands->position = 30;
  // Ending the media fires all three quarters and the completion at once, at clock 30.
  hands->callbacks.ended();
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(recorder->log,
            (Strings{"loaded@0.0", "contentPause@0.0", "started@0.0", "firstQuartile@30.0",
                     "midpoint@30.0", "thirdQuartile@30.0", "complete@30.0", "allAdsCompleted@30.0",
                     "contentResume@30.0"}));
}

TEST_F(AdMediaTest, MediaThatFailsIsAnErrorWithItsCodeAndTheEndOfTheAd) {
  hands->length = 30;
  startAd(adFixture("inline.xml", server.url()));
  RunLoop::main().runFor(fromSeconds(3));
  // A failure at 3 s logs `error`, then ends the ad with `allAdsCompleted` and `contentResume`,
  // with no `complete`.
  hands->callbacks.failed(405, "the picture would not decode");
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(recorder->log, (Strings{"loaded@0.0", "contentPause@0.0", "started@0.0", "error@3.0",
                                    "allAdsCompleted@3.0", "contentResume@3.0"}));
  EXPECT_TRUE(videoView->subviews().empty());
  waitForTracking({"/t/error"});
  // The media's code 405 is substituted into the error URL.
  EXPECT_EQ(server.queries("/t/error"), Strings{"code=405"});
  // A further 60 s brings nothing more, so the log stays at six entries.
  RunLoop::main().runFor(60s);  // nothing more of that ad
  EXPECT_EQ(recorder->log.size(), 6u);
}

}  // namespace
}  // namespace telvora
