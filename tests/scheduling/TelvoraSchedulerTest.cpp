#include "scheduling/TelvoraScheduler.hpp"

#include <telvora/platform/AdView.hpp>
#include <telvora/platform/Button.hpp>
#include <telvora/platform/Clock.hpp>

#include "ads/AdPodPlayer.hpp"
#include "scheduling/EventLog.hpp"
#include "scheduling/IntervalBehaviour.hpp"
#include "support/FakeContentPlayer.hpp"
#include "support/MainLoop.hpp"
#include "support/MainLoopEnvironment.hpp"
#include "testkit/HttpServerThread.hpp"
#include "testkit/VastDocuments.hpp"
#include "views/ViewsManager.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace telvora {
namespace {

using namespace std::chrono_literals;
using test::prepare;
using test::start;
using test::stopAd;
using test::wait;

std::vector<std::int64_t> durationsOf(const std::string& list) {
  std::vector<std::int64_t> durations;
  std::stringstream in(list);
  for (std::string item; std::getline(in, item, ',');)
    durations.push_back(std::stoll(item));
  return durations;
}

// The ad server of these tests, on loopback:
//   /vast/NAME?ads=12,10  answers those ads (any NAME, counted apart);
//   /empty                answers a VAST document without ads;
//   /error                answers status 500;
//   /seq?answers=28;error;10,5
//                         answers each request with the next entry (ads, or
//                         status 500), then with no ads.
class AdServer {
 public:
  AdServer() {
    httplib::Server& server = local_.server();
    server.Get(R"(/vast/\w+)", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(testkit::vastResponse(durationsOf(req.get_param_value("ads"))),
                      "application/xml");
    });
    server.Get("/empty", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(testkit::vastResponse({}), "application/xml");
    });
    server.Get("/error", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      res.set_content("down", "text/plain");
    });
    server.Get("/seq", [this](const httplib::Request& req, httplib::Response& res) {
      std::vector<std::string> answers;
      std::stringstream in(req.get_param_value("answers"));
      for (std::string answer; std::getline(in, answer, ';');)
        answers.push_back(answer);
      const std::size_t n = seqServed_++;
      const std::string answer = n < answers.size() ? answers[n] : "";
      if (answer == "error") {
        res.status = 500;
        return;
      }
      res.set_content(
          testkit::vastResponse(answer.empty() ? std::vector<std::int64_t>{} : durationsOf(answer)),
          "application/xml");
    });
  }

  std::string url(std::string_view pathAndQuery) const { return local_.url(pathAndQuery); }
  std::size_t requests(const std::string& path) const { return local_.requestCount(path); }

 private:
  testkit::HttpServerThread local_;
  std::atomic<std::size_t> seqServed_ = 0;
};

AdConfig adTag(std::string url) {
  AdConfig config;
  config.vastUrl = std::move(url);
  return config;
}

// The scheduler with the real pod player, the reference SDK and views over
// a 640 by 360 video view, on a manual clock. The test plays the session's
// part: it hands over the behaviour, video type and stream configuration,
// and delivers one playback tick per second, advancing the on-demand playhead
// while the content plays. Everything seen on screen and every call on the
// content player is written down, with the clock second, as the road.
class TelvoraSchedulerTest : public testing::Test {
 protected:
  // Also run again by tests that loop over cases: everything starts afresh.
  void SetUp() override {
    clock = std::make_shared<ManualClock>();
    player = std::make_shared<test::FakeContentPlayer>();
    video = std::make_shared<View>(Rect{0, 0, 640, 360});
    polling.clear();
    road.clear();
    seenCalls = 0;
    coverShown = noticeShown = skipShown = closeShown = false;
    adShown.reset();
    environment.emplace(clock);
    player->item = std::make_shared<test::FakePlayerItem>();
    scheduler = TelvoraScheduler::create();
    scheduler->start();
    scheduler->setPodPlayer(AdPodPlayer::create(std::make_shared<TelvoraAVPlayer>(player, video)));
    scheduler->changeObservationType = [this](ObservationType type) { polling.push_back(type); };
  }

  // What the session does once the video type is known, in its order.
  void setUpStream(VideoType type, const StreamConfig& stream, bool withIntervalBehaviour) {
    if (withIntervalBehaviour) {
      scheduler->behaviour =
          std::make_shared<IntervalBehaviour>(stream, scheduler->timedEventOccurred());
    }
    scheduler->setVideoType(type);
    scheduler->setStreamConfig(stream);
    settle();
  }

  // Waits, in real time, until every VAST fetch has been answered and
  // handled, then runs what that queued on the main queue.
  void settle() {
    ASSERT_TRUE(test::runMainUntil([this] { return scheduler->fetchesInFlight() == 0; }));
    RunLoop::main().runUntilIdle();
    record();
  }

  // `seconds` of the session: the clock moves (the ads play on it), the
  // content advances by the seconds it was playing, and each second ends
  // with a tick. Everything here changes on whole seconds, so content
  // playing at the start of a second plays all of it. What is on screen is
  // looked at once the fetches are settled: a fetch an ad's end started may
  // be answered while the clock moves or after.
  void play(int seconds) {
    for (int i = 0; i < seconds; ++i) {
      const bool playing = player->rate() == 1;
      RunLoop::main().runFor(1s);
      if (playing) player->item->time += 1;
      scheduler->setPlaybackProgress(PlaybackProgress(player->item->time, 1.0));
      settle();
    }
  }

  // An event from a scripted behaviour.
  void send(const TimedEvent& event) {
    scheduler->timedEventOccurred()(event);
    settle();
  }

  void tapSkip() {
    ASSERT_TRUE(views().skipView());
    views().skipView()->skipAction(*std::make_shared<Button>());
    settle();
  }

  ViewsManager& views() const { return *scheduler->viewsManager(); }
  std::int64_t now() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock->now()).count();
  }

  bool onVideo(const std::shared_ptr<View>& view) const {
    return view && view->superview() == video;
  }
  std::shared_ptr<AdView> adView() const {
    for (const auto& child : video->subviews()) {
      if (auto ad = std::dynamic_pointer_cast<AdView>(child)) return ad;
    }
    return nullptr;
  }
  // The seconds of the ad on screen ("" with none), from its media file name.
  std::string adOnScreen() const {
    const auto ad = adView();
    if (!ad) return "";
    const std::string& url = ad->mediaFileURL();
    const auto slash = url.rfind('/');
    return url.substr(slash + 1, url.size() - slash - 1 - 4);
  }

  // Appends to `road` what changed since the last look: "12 pause",
  // "12 cover+", "12 ad 10", "22 ad-", ...
  void record() {
    const std::string at = std::to_string(now()) + " ";
    for (; seenCalls < player->calls.size(); ++seenCalls)
      road.push_back(at + player->calls[seenCalls]);
    const auto toggle = [&](bool& shown, bool now, const char* name) {
      if (shown == now) return;
      shown = now;
      road.push_back(at + name + (now ? "+" : "-"));
    };
    toggle(coverShown, onVideo(views().coverView()), "cover");
    toggle(noticeShown, onVideo(views().preAdNotificationView()), "notice");
    toggle(skipShown, onVideo(views().skipView()), "skip");
    toggle(closeShown, onVideo(views().closeView()), "close");
    const auto ad = adView();
    if (ad != adShown) {
      road.push_back(at + (ad ? "ad " + adOnScreen() : "ad-"));
      adShown = ad;
    }
  }
  std::vector<std::string> takeRoad() { return std::exchange(road, {}); }

  // Flags of the break, in the order of the scheduler's table:
  // preroll, preparing, due, start seen, showing.
  std::string flags() const {
    std::string text;
    for (bool flag : {scheduler->isPrerollActive(), scheduler->preparationStarted(),
                      scheduler->showAdsAfterLoad(), scheduler->startEventReceived(),
                      scheduler->adsInProgress()})
      text += flag ? '1' : '0';
    return text;
  }

  std::optional<test::MainLoopEnvironment> environment;  // made afresh by SetUp()
  AdServer ads;
  std::shared_ptr<ManualClock> clock;
  std::shared_ptr<test::FakeContentPlayer> player;
  std::shared_ptr<View> video;
  std::shared_ptr<TelvoraScheduler> scheduler;
  std::vector<ObservationType> polling;

  std::vector<std::string> road;
  std::size_t seenCalls = 0;
  bool coverShown = false;
  bool noticeShown = false;
  bool skipShown = false;
  bool closeShown = false;
  std::shared_ptr<View> adShown;
};

TEST_F(TelvoraSchedulerTest, OnDemandIntervalModeFromPreRollToTheSecondMidRoll) {
  StreamConfig stream;
  stream.breakingAdsMode = StreamConfig::Mode::interval;
  stream.prerollPods = 2;
  stream.maxPrerollTime = 30;
  stream.prerollAdConfig = adTag(ads.url("/vast/pre?ads=12,12"));
  stream.midrollTime = 30;
  stream.midrollPods = 2;
  stream.maxMidrollTime = 30;
  stream.midrollAdConfig = adTag(ads.url("/vast/mid?ads=10,8"));
  setUpStream(VideoType::vod, stream, true);

  // The pre-roll: content held paused, even when the host presses play.
  EXPECT_EQ(takeRoad(), (std::vector<std::string>{"0 pause", "0 cover+", "0 ad 12"}));
  play(3);
  player->play();
  record();
  EXPECT_EQ(takeRoad(), (std::vector<std::string>{"3 play", "3 pause"}));
  // ... at whatever rate the host plays it.
  for (const float rate : {2.0f, 0.5f}) {
    player->setRate(rate);
    record();
    EXPECT_EQ(takeRoad(), (std::vector<std::string>{"3 pause"})) << rate;
  }
  play(21);
  EXPECT_EQ(takeRoad(), (std::vector<std::string>{"12 ad 12", "24 play", "24 cover-", "24 ad-"}));
  EXPECT_EQ(flags(), "00000");

  // 30 seconds of played content later: prepared 15 seconds ahead, the
  // notice from 5 seconds ahead, the mid-roll's ads fetched once, during the
  // preparation.
  play(17);
  EXPECT_EQ(player->item->time, 17);
  EXPECT_EQ(ads.requests("/vast/mid"), 1u);
  EXPECT_EQ(flags(), "01000");
  play(13);
  EXPECT_EQ(takeRoad(), (std::vector<std::string>{"49 notice+", "54 pause", "54 cover+",
                                                  "54 notice-", "54 ad 10"}));
  EXPECT_EQ(flags(), "01011");
  // A mid-roll holds the content as firmly, whatever the host does.
  player->setRate(2.0f);
  record();
  EXPECT_EQ(takeRoad(), (std::vector<std::string>{"54 pause"}));
  play(18);
  EXPECT_EQ(takeRoad(), (std::vector<std::string>{"64 ad 8", "72 play", "72 cover-", "72 ad-"}));
  EXPECT_EQ(ads.requests("/vast/mid"), 1u);
  EXPECT_EQ(flags(), "00000");

  // The next interval counts from the end of the break.
  play(31);
  EXPECT_EQ(ads.requests("/vast/mid"), 2u);
  EXPECT_EQ(takeRoad(), (std::vector<std::string>{"97 notice+", "102 pause", "102 cover+",
                                                  "102 notice-", "102 ad 10"}));
  EXPECT_EQ(player->item->time, 60);
}

// Cue mode: a wait means the playhead left the marked range. The ad under
// way plays to its end and the break ends there; stopAd ends it at once.
TEST_F(TelvoraSchedulerTest, LiveMutesAndRestoresAndLeavingTheCueRangeEndsTheBreak) {
  player->setVolume(0.8f);
  StreamConfig stream;
  stream.breakingAdsMode = StreamConfig::Mode::cue;
  stream.prerollPods = 1;
  stream.maxPrerollTime = 15;
  stream.prerollAdConfig = adTag(ads.url("/vast/pre?ads=10"));
  setUpStream(VideoType::live, stream, false);
  EXPECT_EQ(takeRoad(), (std::vector<std::string>{"0 volume 0.800000", "0 volume 0.000000",
                                                  "0 cover+", "0 ad 10"}));
  // A wait during the pre-roll does not end it.
  play(5);
  send(wait(100));
  EXPECT_EQ(flags(), "11001");
  play(5);
  EXPECT_EQ(takeRoad(), (std::vector<std::string>{"10 volume 0.800000", "10 cover-", "10 ad-"}));

  const std::string midroll = ads.url("/vast/mid?ads=20,20");
  send(start(40, 2, midroll, 0));
  EXPECT_EQ(takeRoad(), (std::vector<std::string>{"10 volume 0.000000", "10 cover+", "10 ad 20"}));
  play(5);
  send(wait(100));
  send(wait(99));
  EXPECT_EQ(flags(), "01011");  // the ad goes on
  play(15);
  EXPECT_EQ(takeRoad(), (std::vector<std::string>{"30 volume 0.800000", "30 cover-", "30 ad-"}));
  EXPECT_EQ(flags(), "00000");

  // stopAd ends a break at once, and is harmless without one.
  send(start(40, 2, midroll, 0));
  play(2);
  send(stopAd());
  EXPECT_EQ(takeRoad(), (std::vector<std::string>{"30 volume 0.000000", "30 cover+", "30 ad 20",
                                                  "32 volume 0.800000", "32 cover-", "32 ad-"}));
  send(stopAd());
  send(stopAd());
  play(30);
  EXPECT_EQ(takeRoad(), std::vector<std::string>{});
  EXPECT_EQ(flags(), "00000");
  EXPECT_EQ(player->volume(), 0.8f);
}

// Outside cue mode a wait says only how far the next break is: the slot
// behaviour on demand sends one on the tick after its slot's start, and a
// break whose ads came late starts after that. It plays out in full.
TEST_F(TelvoraSchedulerTest, OutsideCueModeAWaitNeverEndsABreak) {
  StreamConfig stream;
  stream.breakingAdsMode = StreamConfig::Mode::slots;
  setUpStream(VideoType::vod, stream, false);
  player->play();
  record();
  takeRoad();
  send(start(30, 2, ads.url("/vast/mid?ads=12,12"), 0));
  play(1);
  send(wait(100000));
  play(5);
  send(wait(100000));
  play(20);
  EXPECT_EQ(takeRoad(), (std::vector<std::string>{"0 pause", "0 cover+", "0 ad 12", "12 ad 12",
                                                  "24 play", "24 cover-", "24 ad-"}));
}

TEST_F(TelvoraSchedulerTest, ReserveAdsFetchedDuringAPreRollFeedTheMidRollThatFollows) {
  StreamConfig stream;
  stream.prerollPods = 1;
  stream.maxPrerollTime = 30;
  stream.prerollAdConfig = adTag(ads.url("/vast/pre?ads=10"));
  setUpStream(VideoType::vod, stream, false);
  EXPECT_EQ(takeRoad(), (std::vector<std::string>{"0 pause", "0 cover+", "0 ad 10"}));

  // The first prepare of the pre-roll fetches reserve ads, once; no notice
  // is shown over a pre-roll.
  const std::string midroll = ads.url("/vast/mid?ads=8,8");
  play(2);
  send(prepare(20, 2, midroll, 5));
  play(1);
  send(prepare(20, 2, midroll, 4));
  play(1);
  send(start(20, 2, midroll, 0));
  EXPECT_EQ(ads.requests("/vast/mid"), 1u);
  EXPECT_EQ(scheduler->reserveVast().size(), 2u);

  // The pre-roll ends with a long start as the last event: the cover stays
  // and the content stays paused, for the mid-roll that follows at once,
  // which plays the reserve ads without fetching again.
  play(6);
  EXPECT_EQ(takeRoad(), (std::vector<std::string>{"10 pause", "10 ad 8"}));
  send(start(20, 2, midroll, 0));  // the behaviour's repeats change nothing
  play(16);
  EXPECT_EQ(ads.requests("/vast/mid"), 1u);
  EXPECT_EQ(takeRoad(), (std::vector<std::string>{"18 ad 8", "26 play", "26 cover-", "26 ad-"}));
  EXPECT_EQ(flags(), "00000");
}

TEST_F(TelvoraSchedulerTest, AShortStartDuringAPreRollTakesTheCoverAway) {
  StreamConfig stream;
  stream.prerollPods = 1;
  stream.maxPrerollTime = 30;
  stream.prerollAdConfig = adTag(ads.url("/vast/pre?ads=10"));
  setUpStream(VideoType::vod, stream, false);
  takeRoad();
  send(start(2.5, 1, ads.url("/vast/mid?ads=2"), 0));
  EXPECT_EQ(takeRoad(), (std::vector<std::string>{"0 cover-"}));
  play(10);  // and with a short start as the last event the content resumes
  EXPECT_EQ(takeRoad(), (std::vector<std::string>{"10 play", "10 ad-"}));
}

// Each row: the notice settings, one event, and what it leaves: the notice on
// screen or not, and the polling speed asked for ("" when none).
TEST_F(TelvoraSchedulerTest, NoticeAndPollingSpeedFollowTheTimeToTheNextBreak) {
  struct Row {
    std::optional<std::int64_t> timerCount;
    std::optional<bool> showTimer;
    TimedEvent event;
    bool notice;
    std::string polling;
  };
  const auto untimed = [](double duration) {
    return TimedEvent(TimedEvent::EventType::prepare, duration, 1);  // no URL: nothing fetched
  };
  const auto timed = [](double duration, double timeToNextAd) {
    return TimedEvent(TimedEvent::EventType::prepare, duration, 1, std::nullopt, timeToNextAd);
  };
  const std::vector<Row> rows = {
      {{}, {}, wait(15), false, "slow"},
      {{}, {}, wait(6), false, "fast"},  // 6 = timerCount 5 + 1
      {{}, {}, wait(6.5), false, "slow"},
      {{}, {}, timed(30, 5), true, "fast"},  // up to timerCount: the notice
      {{}, {}, timed(30, 0), false, "slow"},
      {2, {}, wait(5), false, "fast"},  // never below 5
      {2, {}, wait(5.5), false, "slow"},
      {2, {}, timed(30, 2), true, "fast"},
      {2, {}, timed(30, 2.5), false, "fast"},
      {10, {}, wait(11), false, "fast"},
      {10, {}, wait(11.5), false, "slow"},
      {10, {}, timed(30, 10), true, "fast"},
      {{}, false, timed(30, 3), false, "fast"},
      {{}, {}, untimed(4), false, ""},         // no time given: speed untouched
      {{}, {}, timed(4, 100), false, "fast"},  // a break under 5 seconds
      {{}, {}, timed(5, 100), false, "slow"},
  };
  for (const Row& row : rows) {
    SetUp();
    StreamConfig stream;
    stream.preAdNotification = PreAdNotification();
    stream.preAdNotification->timerCount = row.timerCount;
    stream.preAdNotification->showTimer = row.showTimer;
    setUpStream(VideoType::vod, stream, false);
    send(row.event);
    std::string speed;
    if (!polling.empty()) speed = polling.back() == ObservationType::fast ? "fast" : "slow";
    EXPECT_EQ(onVideo(views().preAdNotificationView()), row.notice)
        << testing::PrintToString(row.event);
    EXPECT_EQ(speed, row.polling) << testing::PrintToString(row.event);
  }
}

TEST_F(TelvoraSchedulerTest, TheNoticeGoesWhenTheBreakBeginsOrNoLongerShowsATime) {
  StreamConfig stream;
  stream.preAdNotification = PreAdNotification();
  stream.preAdNotification->timerCount = 5;
  setUpStream(VideoType::vod, stream, false);
  const auto near = [](double timeToNextAd) {
    return TimedEvent(TimedEvent::EventType::prepare, 30.0, 1, std::nullopt, timeToNextAd);
  };
  send(near(5));
  send(near(4));  // one notice, counting down by itself
  play(1);
  send(near(0));
  send(near(3));
  send(TimedEvent(TimedEvent::EventType::prepare, 30.0, 1));  // no time at all
  EXPECT_EQ(takeRoad(),
            (std::vector<std::string>{"0 notice+", "1 notice-", "1 notice+", "1 notice-"}));
}

// The countdown over a break's ads: which ad of how many, and the time left
// of the whole break, planned from the pool by the pod's own rule.
class PodCountdownTest : public TelvoraSchedulerTest {
 protected:
  // The scheduler outlives `told`, and its views tell their removal as it goes.
  void TearDown() override { scheduler->setEventHandler(nullptr); }

  void showBreak(std::optional<PodCountdown> countdown, std::int64_t maxPods, double seconds,
                 const std::string& ads) {
    told.clear();
    StreamConfig stream;
    stream.podCountdown = countdown;
    setUpStream(VideoType::vod, stream, false);
    scheduler->setEventHandler([this](const SessionEvent& event) {
      if (event.view != "podCountdown") return;
      const char* kind = event.kind == SessionEvent::Kind::viewShown     ? " shown"
                         : event.kind == SessionEvent::Kind::viewRemoved ? " removed"
                                                                         : " announced";
      told.push_back(std::to_string(now()) + kind + (event.text.empty() ? "" : " " + event.text));
    });
    player->play();
    send(start(seconds, maxPods, this->ads.url("/vast/mid?ads=" + ads), 0));
  }
  std::string countdown() const {
    const auto& view = views().podCountdownView();
    return onVideo(view) ? view->text() : "";
  }

  std::vector<std::string> told;
};

TEST_F(PodCountdownTest, ABreakOfThreeAdsCountsDownTheBreakNotTheAd) {
  showBreak(PodCountdown(), 3, 40, "12,10,8");
  for (int second = 0; second < 30; ++second) {
    const int ad = second < 12 ? 1 : second < 22 ? 2 : 3;
    char expected[32];
    std::snprintf(expected, sizeof expected, "Ad %d of 3 \u00B7 0:%02d", ad, 30 - second);
    EXPECT_EQ(countdown(), expected) << "at " << second << " s";
    play(1);
  }
  EXPECT_EQ(countdown(), "");  // the break is over
  EXPECT_FALSE(views().podCountdownView());
  EXPECT_EQ(told, (std::vector<std::string>{
                      "0 shown Ad 1 of 3 \u00B7 0:30",
                      "0 announced Ad 1 of 3 \u00B7 0:30",
                      "12 announced Ad 2 of 3 \u00B7 0:18",
                      "22 announced Ad 3 of 3 \u00B7 0:08",
                      "30 removed",
                  }));
}

TEST_F(PodCountdownTest, TheTotalIsWhatThePodWillPlay) {
  const struct {
    std::int64_t maxPods;
    double seconds;
    const char* ads;
    const char* first;
  } cases[] = {
      {3, 40, "12,10,8", "Ad 1 of 3 \u00B7 0:30"},
      {2, 40, "12,10,8", "Ad 1 of 2 \u00B7 0:22"},  // the break's ad limit
      {3, 25, "12,10,8", "Ad 1 of 2 \u00B7 0:22"},  // 8 s no longer fits the 3 s left
      {3, 25, "8,12,10", "Ad 1 of 2 \u00B7 0:22"},  // longest first, whatever the order
      {1, 40, "12", "0:12"},                        // one ad of one: only the time
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    SetUp();
    showBreak(PodCountdown(), c.maxPods, c.seconds, c.ads);
    EXPECT_EQ(countdown(), c.first);
  }
}

TEST_F(PodCountdownTest, IsOffWithoutItsBlockAndGoesWhenTheBreakIsStopped) {
  for (const std::optional<bool> enabled : {std::optional<bool>(false), std::optional<bool>()}) {
    SetUp();
    PodCountdown off;
    off.enabled = enabled;
    showBreak(enabled ? std::optional<PodCountdown>(off) : std::nullopt, 3, 40, "12,10,8");
    play(13);
    EXPECT_FALSE(views().podCountdownView());
    EXPECT_TRUE(told.empty());
  }

  SetUp();
  PodCountdown topRight;
  topRight.position = PodCountdown::Position::top_right;
  showBreak(topRight, 3, 40, "12,10,8");
  play(2);
  const auto view = views().podCountdownView();
  ASSERT_TRUE(onVideo(view));
  EXPECT_EQ(view->frame.y, 8);  // the guide's top
  scheduler->stop();
  RunLoop::main().runUntilIdle();
  EXPECT_FALSE(view->superview());
  EXPECT_FALSE(view->isFollowing());
  EXPECT_EQ(told.back(), "2 removed");
}

TEST_F(TelvoraSchedulerTest, AfterASkipLeavesTooLittleTimeShorterStartsAreNotLoaded) {
  StreamConfig stream;
  stream.stopFetchingAdsBelowXRemainingSec = 5;
  stream.midrollAdConfig = AdConfig(true, 5.0f, {}, {}, {}, {}, {}, {}, {});
  setUpStream(VideoType::vod, stream, false);
  player->play();

  // One 28-second ad for 30 seconds and two: the break shows what it has,
  // while the ad tag, now empty, is asked three more times at most.
  send(start(30, 2, ads.url("/seq?answers=28"), 0));
  EXPECT_EQ(ads.requests("/seq"), 4u);
  EXPECT_EQ(adOnScreen(), "28");
  play(6);
  tapSkip();
  // 2.01 seconds left: the break ends, and the check that follows, with the
  // skip now counted, stops loading below 5 seconds.
  EXPECT_EQ(adOnScreen(), "");
  EXPECT_EQ(flags(), "00000");
  EXPECT_EQ(scheduler->minimumLoadingTime(), 5);

  send(start(4, 1, ads.url("/vast/short?ads=3"), 0));
  EXPECT_EQ(flags(), "00000");
  EXPECT_EQ(ads.requests("/vast/short"), 0u);
  send(start(5, 1, ads.url("/vast/short?ads=3"), 0));
  EXPECT_EQ(scheduler->minimumLoadingTime(), std::nullopt);
  EXPECT_EQ(adOnScreen(), "3");
}

TEST_F(TelvoraSchedulerTest, AnAdServerThatAnswersNoAdsNeitherHangsTheBreakNorPausesTheContent) {
  StreamConfig stream;
  stream.breakingAdsMode = StreamConfig::Mode::interval;
  stream.midrollTime = 20;
  stream.midrollPods = 2;
  stream.maxMidrollTime = 30;
  stream.midrollAdConfig = adTag(ads.url("/empty"));
  setUpStream(VideoType::vod, stream, true);
  player->play();

  // Prepared at 6 s, due at 21 s: three fetches, then the break is given up
  // as shown and the next interval begins. Twice over.
  play(21);
  EXPECT_EQ(ads.requests("/empty"), 3u);
  EXPECT_EQ(flags(), "00000");
  play(21);
  EXPECT_EQ(ads.requests("/empty"), 6u);
  EXPECT_EQ(player->item->time, 42);  // never paused
  EXPECT_EQ(player->rate(), 1);
  for (const std::string& step : takeRoad())
    EXPECT_EQ(step.find("cover"), std::string::npos) << step;
}

TEST_F(TelvoraSchedulerTest, APreRollWithoutAnAdTagEndsAtOnceAndTheContentStarts) {
  for (VideoType type : {VideoType::vod, VideoType::live}) {
    SetUp();
    player->setVolume(0.5f);
    StreamConfig stream;
    stream.breakingAdsMode = StreamConfig::Mode::interval;
    stream.midrollTime = 60;
    stream.prerollPods = 2;
    stream.maxPrerollTime = 30;
    setUpStream(type, stream, true);
    play(1);
    if (type == VideoType::vod) {
      // Given up before the pause queued for it: the content never stops.
      EXPECT_EQ(takeRoad(), (std::vector<std::string>{"0 volume 0.500000", "0 play"}));
      EXPECT_EQ(player->item->time, 1);
    } else {
      EXPECT_EQ(takeRoad(), (std::vector<std::string>{"0 volume 0.500000", "0 volume 0.000000",
                                                      "0 volume 0.500000"}));
    }
    EXPECT_EQ(flags(), "00000");
    EXPECT_FALSE(scheduler->behaviour->shouldIgnoreEvents());
  }
}

TEST_F(TelvoraSchedulerTest, AFailedFetchGivesUpADueBreakButOnlyDropsAPreparation) {
  StreamConfig stream;
  setUpStream(VideoType::vod, stream, false);
  player->play();

  send(start(30, 2, ads.url("/error"), 0));
  EXPECT_EQ(ads.requests("/error"), 1u);
  EXPECT_EQ(flags(), "00000");  // given up; the next start is acted upon

  send(prepare(30, 2, ads.url("/error"), 10));
  EXPECT_EQ(flags(), "01000");  // still preparing
  send(start(30, 2, ads.url("/vast/mid?ads=20"), 0));
  EXPECT_EQ(adOnScreen(), "20");
  EXPECT_EQ(ads.requests("/error"), 2u);
}

TEST_F(TelvoraSchedulerTest, ABreakThatRunsOutOfAdsFetchesMoreAndGoesOnUntilTheyAreUsedUp) {
  StreamConfig stream;
  setUpStream(VideoType::vod, stream, false);
  player->play();
  record();
  takeRoad();
  // 40 seconds, three ads: the first answer brings one 15-second ad, which
  // plays; the fetch for more fails. When the ad ends the break waits,
  // fetches again, gets a 10-second ad and plays it; then the answers are
  // empty, and once three of them came the break ends.
  send(start(40, 3, ads.url("/seq?answers=15;error;10"), 0));
  EXPECT_EQ(ads.requests("/seq"), 2u);
  play(25);
  EXPECT_EQ(ads.requests("/seq"), 6u);
  EXPECT_EQ(takeRoad(), (std::vector<std::string>{"0 pause", "0 cover+", "0 ad 15", "15 ad 10",
                                                  "25 play", "25 cover-", "25 ad-"}));
  EXPECT_EQ(flags(), "00000");
}

TEST_F(TelvoraSchedulerTest, ABreakAsLongAsAConfigurationCanAskPlaysItsAds) {
  // Its target is cut to a day: its deadline, wrapped into the past, once
  // ended the break at once, again and again, fetching twice a second and
  // playing nothing. The pool fetches ahead 120 s of ads (five answers of
  // two 12 s ads), not a day's worth.
  StreamConfig stream;
  setUpStream(VideoType::vod, stream, false);
  player->play();
  record();
  takeRoad();
  send(start(9.2e18, std::numeric_limits<std::int64_t>::max(), ads.url("/vast/mid?ads=12,12"), 0));
  play(20);
  const std::vector<std::string> road = takeRoad();
  ASSERT_GE(road.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(road.begin(), road.begin() + 4),
            (std::vector<std::string>{"0 pause", "0 cover+", "0 ad 12", "12 ad 12"}));
  EXPECT_EQ(ads.requests("/vast/mid"), 5u);
  EXPECT_DOUBLE_EQ(scheduler->currentBreak().secondsLeft, kLongestBreakSeconds - 12 + 0.01);
}

// The pool against the break: a due break shows as soon as the pool holds
// ads; it fetches more only while they are not enough (more seconds than its
// target, or as many ads as it may play).
TEST_F(TelvoraSchedulerTest, ADueBreakFetchesMoreOnlyWhileItsPoolFallsShort) {
  struct Case {
    const char* ads;
    double target;
    std::int64_t maxPods;
    bool fetchesMore;
  };
  const Case cases[] = {
      {"20,10", 25, 3, false},
      {"10,10", 30, 3, true},
      {"10,10", 30, 2, false},
      {"20", 20.5, 3, true},  // as many seconds as the target is not more
  };
  int n = 0;
  for (const Case& c : cases) {
    SetUp();
    setUpStream(VideoType::vod, StreamConfig(), false);
    const std::string path = "/vast/case" + std::to_string(++n);
    send(start(c.target, c.maxPods, ads.url(path + "?ads=" + c.ads), 0));
    EXPECT_EQ(ads.requests(path) > 1, c.fetchesMore) << c.ads << " for " << c.target;
    EXPECT_EQ(flags(), "01011") << c.ads;
    EXPECT_NE(adOnScreen(), "") << c.ads;
  }
}

// A break whose pool holds nothing that may play ends as it starts, before
// any ad or cover shows, and the content goes on; the ads stay in the pool.
TEST_F(TelvoraSchedulerTest, ABreakEndsAtOnceWhenNothingFitsOrNoAdIsAllowed) {
  struct Case {
    std::optional<StreamConfig::Mode> mode;
    double target;
    std::int64_t maxPods;
    const char* ads;
  };
  const Case cases[] = {
      {StreamConfig::Mode::interval, 30, 3, "30"},  // as long as the break
      {StreamConfig::Mode::interval, 30, 0, "10"},
      {StreamConfig::Mode::interval, 30, -1, "10"},  // -1 allows none, like 0
      {StreamConfig::Mode::cue, 30, 0, "10"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SetUp();
    StreamConfig stream;
    stream.breakingAdsMode = c.mode;
    setUpStream(VideoType::vod, stream, false);
    player->play();
    record();
    takeRoad();
    const std::string path = "/vast/ends" + std::to_string(++n);
    send(start(c.target, c.maxPods, ads.url(path + "?ads=" + c.ads), 0));
    play(1);
    EXPECT_EQ(flags(), "00000") << c.ads;
    EXPECT_EQ(takeRoad(), (std::vector<std::string>{"0 play"})) << c.ads;
    EXPECT_EQ(player->item->time, 1) << c.ads;
    // Ads that came stay for the next break; a break that may play none
    // fetches none.
    EXPECT_EQ(scheduler->pool().telvoraVast().empty(), c.maxPods <= 0) << c.ads;
    if (c.maxPods <= 0) {
      EXPECT_EQ(ads.requests(path), 0u) << c.ads;
    }
  }
}

TEST_F(TelvoraSchedulerTest, InCueModeTheTimeAnAdTookCountsNotItsLength) {
  StreamConfig stream;
  stream.breakingAdsMode = StreamConfig::Mode::cue;
  stream.midrollAdConfig =
      AdConfig(true, 5.0f, {}, {}, {}, {}, {}, AdConfig::SkipDisplay::hideBeforeShow, {});
  setUpStream(VideoType::live, stream, false);
  send(start(60, 1000, ads.url("/vast/cue?ads=30,30"), 0));
  RunLoop::main().runFor(17400ms);
  tapSkip();
  EXPECT_DOUBLE_EQ(scheduler->currentBreak().secondsLeft, 60 - 17.4);
  EXPECT_EQ(scheduler->currentBreak().adsLeft, 999);
  EXPECT_EQ(scheduler->currentBreak().source, AdBreak::Source::cue);
  EXPECT_EQ(adOnScreen(), "30");  // the second
}

// stopAd ends a break under an ad: the ad that played leaves the pool, the
// one that never started stays for the next break.
TEST_F(TelvoraSchedulerTest, ABreakEndedUnderAnAdKeepsTheAdsThatNeverStarted) {
  StreamConfig stream;
  setUpStream(VideoType::vod, stream, false);
  player->play();
  send(start(60, 3, ads.url("/seq?answers=20,20"), 0));
  play(5);
  ASSERT_EQ(adOnScreen(), "20");
  ASSERT_EQ(scheduler->pool().telvoraVast().size(), 2u);
  send(stopAd());
  play(60);
  EXPECT_EQ(adOnScreen(), "");
  EXPECT_EQ(flags(), "00000");
  EXPECT_EQ(scheduler->pool().telvoraVast().size(), 1u);
  EXPECT_EQ(player->rate(), 1);
}

}  // namespace
}  // namespace telvora
