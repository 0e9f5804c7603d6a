/*
 * Tests the ad pod player on a manual clock. Each test hands it an ad of a given length, advances
 * the main run loop with run(), and compares the ordered lines its handlers wrote with the
 * expected ones. What is on screen is checked through the AdView among the video view's direct
 * subviews and the views manager's skip and close views. Tests that loop over cases call SetUp
 * again for each case, so every case starts with new objects and an empty report list.
 */
#include "ads/AdPodPlayer.hpp"

#include <telvora/TelvoraLogs.hpp>
#include <telvora/platform/AdView.hpp>
#include <telvora/platform/Application.hpp>
#include <telvora/platform/Button.hpp>
#include <telvora/platform/Clock.hpp>

#include "support/FakeContentPlayer.hpp"
#include "support/MainLoopEnvironment.hpp"
#include "testkit/VastDocuments.hpp"
#include "views/ViewsManager.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace telvora {
namespace {

using namespace std::chrono_literals;

// A single-ad record of `seconds` that the reference SDK can play.
std::shared_ptr<const TelvoraVast> ad(std::int64_t seconds) {
  // The same length goes into the inline VAST document and into the record.
  return std::make_shared<const TelvoraVast>(testkit::inlineAd(seconds), seconds);
}

// The kHow table is indexed by the enum value, so it must list the endings in AdEnding's order. A
// missing length prints as -1, and %g keeps 15.0 as 15 and 5.051 as 5.051, as the expected strings
// rely on.
std::string describe(const AdEnding& ending) {
  static const char* const kHow[] = {"completed", "skipped",    "failedToLoad",
                                     "failed",    "passedOver", "wouldOverrun"};
  char text[96];
  std::snprintf(text, sizeof text, "%s %g after %g", kHow[static_cast<int>(ending.how)],
                ending.seconds.value_or(-1), ending.taken);
  return text;
}

// Only the five events the tests look for get names; every other kind reads as other.
std::string nameOf(SessionEvent::Kind kind) {
  switch (kind) {
    case SessionEvent::Kind::adStarted:
      return "adStarted";
    case SessionEvent::Kind::adCompleted:
      return "adCompleted";
    case SessionEvent::Kind::adFailed:
      return "adFailed";
    case SessionEvent::Kind::adSkipped:
      return "adSkipped";
    case SessionEvent::Kind::adClosed:
      return "adClosed";
    default:
      return "other";
  }
}

// The pod player alone, with the reference SDK and views over a 640 by 360
// video view, on a manual clock. Its reports are written down as they come.
class AdPodPlayerTest : public testing::Test {
 protected:
  // Also run again by tests that loop over cases.
  void SetUp() override {
    environment.emplace();  // everything starts afresh
    content = std::make_shared<test::FakeContentPlayer>();
    content->item = std::make_shared<test::FakePlayerItem>();
    video = std::make_shared<View>(Rect{0, 0, 640, 360});
    views = ViewsManager::create();
    reports.clear();
    // Reports are cleared before the handlers are connected, so nothing from an earlier case
    // carries over.
    player = AdPodPlayer::create(std::make_shared<TelvoraAVPlayer>(content, video));
    AdPodPlayer::Reports handlers;
    handlers.adEnded = [this](const AdEnding& ending) {
      reports.push_back("ended " + describe(ending));
    };
    handlers.told = [this](const SessionEvent& event) {
      reports.push_back("told " + nameOf(event.kind));
    };
    handlers.contentPauseRequested = [this] { reports.push_back("pause content"); };
    handlers.closeTapped = [this] { reports.push_back("close tapped"); };
    player->connect(views, std::move(handlers));
  }

  // Sets no end limit or pass-over point; the ad is under way at once but only starts playing once
  // the run loop runs.
  void play(std::int64_t seconds, std::optional<AdConfig> adConfig = std::nullopt,
            bool closeButton = false) {
    AdPlay play;
    play.ad = ad(seconds);
    play.adConfig = std::move(adConfig);
    play.closeButton = closeButton;
    player->play(std::move(play));
  }
  void run(ClockDuration duration) { RunLoop::main().runFor(duration); }

  // The media file of the ad on screen, or "" with none.
  std::string adOnScreen() const {
    for (const auto& child : video->subviews())
      if (auto adView = std::dynamic_pointer_cast<AdView>(child)) return adView->mediaFileURL();
    return "";
  }

  std::optional<test::MainLoopEnvironment> environment;
  std::shared_ptr<test::FakeContentPlayer> content;
  std::shared_ptr<View> video;
  std::shared_ptr<ViewsManager> views;
  std::shared_ptr<AdPodPlayer> player;
  std::vector<std::string> reports;
};

// Before any run the ad is under way but not playing; 1 ms is enough for it to show and start, and
// 15 s more brings it to its end, reported as completed at 15 after 15 taken.
TEST_F(AdPodPlayerTest, PlaysTheAdItIsHandedAndReportsItsEnd) {
  play(15, std::nullopt, true);
  EXPECT_TRUE(player->adUnderWay());
  EXPECT_FALSE(player->adPlaying());
  run(1ms);
  EXPECT_EQ(adOnScreen(), "https://cdn.example.com/15.mp4");
  EXPECT_TRUE(views->closeView());
  EXPECT_TRUE(player->adPlaying());
  EXPECT_EQ(reports, (std::vector<std::string>{"pause content", "told adStarted"}));
  EXPECT_TRUE(content->calls.empty());  // the content is the scheduler's to hold
  run(15s);
  EXPECT_EQ(reports, (std::vector<std::string>{"pause content", "told adStarted",
                                               "told adCompleted", "ended completed 15 after 15"}));
  EXPECT_EQ(adOnScreen(), "");
  EXPECT_FALSE(player->adUnderWay());

  // The close button stays between the ads of a break: the scheduler takes
  // it away as the break ends. Without a close callback there is none.
  EXPECT_TRUE(views->closeView());
  // A second setup in the same test checks an ad played without a close button.
  SetUp();
  play(10);
  run(2s);
  EXPECT_EQ(adOnScreen(), "https://cdn.example.com/10.mp4");
  EXPECT_FALSE(views->closeView());
}

TEST_F(AdPodPlayerTest, AnAdLongerThanItsLimitsAllowIsNotStarted) {
  struct Case {
    std::optional<ClockDuration> mustEndBy;
    std::optional<double> passOverFrom;
    const char* report;
  };
  // The reference SDK knows the declared length only: a wrapped ad would
  // show its real one. Limits are checked against it.
  const Case cases[] = {
      {20s, std::nullopt, "ended wouldOverrun 20 after 0"},  // ends at 20 s: not before
      {21s, std::nullopt, "told adStarted"},
      {std::nullopt, 20.0, "told adStarted"},  // not longer than declared
  };
  for (const Case& c : cases) {
    SetUp();
    AdPlay play;
    play.ad = ad(20);
    // With the clock at 1 ms, a 20 s ad ends at 20.001 s: a limit of 19.999 s is crossed and the
    // ad is refused, while 20.999 s leaves room.
    play.mustEndBy = c.mustEndBy ? std::optional(*c.mustEndBy - 1ms) : std::nullopt;
    play.passOverFrom = c.passOverFrom;
    run(1ms);  // the clock at 1 ms: a limit 1 ms short of 20 s is crossed
    player->play(std::move(play));
    // A further millisecond lets the player decide; its last report shows the decision.
    run(1ms);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), c.report);
  }
}

TEST_F(AdPodPlayerTest, StopTakesTheAdAwaySilentlyAndALateAnswerStartsNothing) {
  play(20, AdConfig(true, 5.0f, {}, {}, {}, {}, {}, {}, {}), true);
  run(6s);
  ASSERT_NE(adOnScreen(), "");
  ASSERT_TRUE(views->skipView());
  reports.clear();
  // The test expects stop() to report nothing, not even an ending; the 60 s run checks that no
  // late timer brings one.
  player->stop();
  run(1ms);
  EXPECT_EQ(adOnScreen(), "");
  EXPECT_FALSE(views->skipView());
  EXPECT_FALSE(player->adUnderWay());
  run(60s);
  EXPECT_TRUE(reports.empty());

  // Stopped before its request has even run: nothing is loaded or shown.
  play(20);
  player->stop();
  run(30s);
  EXPECT_EQ(adOnScreen(), "");
  EXPECT_TRUE(reports.empty());
}

TEST_F(AdPodPlayerTest, SkipsInEachDisplayMode) {
  struct Case {
    AdConfig::SkipDisplay mode;
    bool shownAtStart;
  };
  for (const Case& c : {Case{AdConfig::SkipDisplay::countDownBeforeShow, true},
                        Case{AdConfig::SkipDisplay::greyBeforeShow, true},
                        Case{AdConfig::SkipDisplay::hideBeforeShow, false}}) {
    SetUp();
    // A 5 s skip timer in each display mode; only hideBeforeShow has no skip view at the start.
    play(30, AdConfig(true, 5.0f, {}, {}, {}, {}, {}, c.mode, {}));
    run(1ms);
    const auto atStart = views->skipView();
    EXPECT_EQ(atStart != nullptr, c.shownAtStart);
    if (atStart) {
      EXPECT_TRUE(atStart->ignoreSkip());
      EXPECT_EQ(atStart->countdownTime(), 5);
      EXPECT_EQ(atStart->textLabel.lock()->text, "Skip ad");
    }
    // The clock is now 3.951 s into the ad, so 1.049 s remain and the countdown, rounded up, shows
    // 2.
    run(3950ms);
    if (c.mode == AdConfig::SkipDisplay::countDownBeforeShow) {
      EXPECT_EQ(views->skipView()->countdownTime(), 2);
    }
    run(1100ms);  // past 5 s of the ad
    auto skipView = views->skipView();
    ASSERT_TRUE(skipView);
    EXPECT_FALSE(skipView->ignoreSkip());
    if (c.mode == AdConfig::SkipDisplay::countDownBeforeShow) {
      EXPECT_EQ(skipView->countdownTime(), 0);
    }

    reports.clear();
    skipView->skipAction(*std::make_shared<Button>());
    skipView->skipAction(*std::make_shared<Button>());  // a second tap skips nothing more
    run(1ms);
    EXPECT_EQ(adOnScreen(), "");
    EXPECT_FALSE(views->skipView());
    // 1 ms, 3950 ms and 1100 ms add up to the 5.051 s in the ending.
    EXPECT_EQ(reports,
              (std::vector<std::string>{"told adSkipped", "ended skipped 30 after 5.051"}));
  }
}

TEST_F(AdPodPlayerTest, NoSkipButtonWhenSkippingDoesNotApply) {
  struct Case {
    std::optional<bool> skip;
    std::optional<float> skipTimer;
    std::int64_t adSeconds;
  };
  // A 5 s ad ends before a 5 s timer can apply, and skip false or unset, or no timer, also gives
  // no skip view; each case is checked at 4.5 s and 6.5 s, on both sides of the timer.
  for (const Case& c : {Case{true, 5.0f, 5}, Case{false, 5.0f, 30}, Case{std::nullopt, 5.0f, 30},
                        Case{true, std::nullopt, 30}}) {
    SetUp();
    play(c.adSeconds, AdConfig(c.skip, c.skipTimer, {}, {}, {}, {}, {}, {}, {}));
    run(4500ms);
    EXPECT_FALSE(views->skipView());
    run(2s);
    EXPECT_FALSE(views->skipView());
  }
}

TEST_F(AdPodPlayerTest, ATruncatedSkipTimeFirstThenTheRoundedUpRemainder) {
  // The label given in the config replaces the default "Skip ad".
  play(30, AdConfig(true, 4.7f, {}, {}, {}, {}, {}, {}, std::string("Passer")));
  run(1ms);
  ASSERT_TRUE(views->skipView());
  // At 1 ms, 4.7 s is shown truncated as 4; 101 ms in, 4.599 s remain and the rounded-up 5 is
  // shown.
  EXPECT_EQ(views->skipView()->countdownTime(), 4);
  EXPECT_EQ(views->skipView()->textLabel.lock()->text, "Passer");
  run(100ms);
  EXPECT_EQ(views->skipView()->countdownTime(), 5);
}

TEST_F(AdPodPlayerTest, CloseDestroysTheAdAndReportsTheTapOnce) {
  play(30, std::nullopt, true);
  run(2s);
  ASSERT_TRUE(views->closeView());
  reports.clear();
  // Two taps in a row: the test expects one adClosed and one tap report, and after 60 s still
  // nothing more.
  views->closeView()->closeAction(*std::make_shared<Button>());
  views->closeView()->closeAction(*std::make_shared<Button>());
  run(60s);
  EXPECT_EQ(reports, (std::vector<std::string>{"told adClosed", "close tapped"}));
  EXPECT_EQ(adOnScreen(), "");
}

TEST_F(AdPodPlayerTest, ResumesAPausedAdWhenTheAppComesBack) {
  play(30);
  run(10s);
  // After 10 s the ad is paused, and ten more seconds leave its media time at 10; the foreground
  // notification resumes it, so 5 s later it stands at 15.
  player->adsManager()->pause();
  run(10s);
  EXPECT_DOUBLE_EQ(player->adsManager()->adPlaybackInfo().currentMediaTime, 10);
  NotificationCenter::defaultCenter().post(Application::willEnterForegroundNotification);
  run(5s);
  EXPECT_DOUBLE_EQ(player->adsManager()->adPlaybackInfo().currentMediaTime, 15);
}

TEST_F(AdPodPlayerTest, RecordsWhyTheContentFailed) {
  UserInfo info;
  info.emplace(std::string(ContentPlayer::failedToPlayToEndTimeErrorKey),
               std::string("The network connection was lost."));
  // A failure notification with an error text sets the logged internet error to that text, and one
  // without user info clears it; runUntilIdle lets queued work run before each check.
  NotificationCenter::defaultCenter().post(ContentPlayer::failedToPlayToEndTimeNotification,
                                           nullptr, info);
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(TelvoraLogs::shared()->internetError(), "The network connection was lost.");
  NotificationCenter::defaultCenter().post(ContentPlayer::failedToPlayToEndTimeNotification);
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(TelvoraLogs::shared()->internetError(), std::nullopt);
}

}  // namespace
}  // namespace telvora
