/*
 * Tests AdsProvider by wiring it to a fake content player, a 640×360 video view and a
 * ViewsManager, then feeding it pools of ads of given durations. Each test sets the break's target
 * duration and pod count and hands over the pool through addNewVast. It then runs the main loop
 * for set spans and checks three things: the completion reports, rendered as strings by describe;
 * which AdView sits on the video view; and the calls made on the player. Time moves only through
 * run(), so ad playback, skip countdowns and the end of a break happen only as the loop runs.
 * Tests that loop over cases call SetUp again before each case to get a new environment and
 * provider.
 */
#include "ads/AdsProvider.hpp"

#include <telvora/TelvoraLogs.hpp>
#include <telvora/platform/AdView.hpp>
#include <telvora/platform/Application.hpp>
#include <telvora/platform/Clock.hpp>

#include "support/FakeContentPlayer.hpp"
#include "support/MainLoopEnvironment.hpp"
#include "testkit/VastDocuments.hpp"
#include "views/ViewsManager.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace telvora {
namespace {

using namespace std::chrono_literals;

// A single-ad record of `seconds` that the reference SDK can play.
std::shared_ptr<const TelvoraVast> ad(std::int64_t seconds) {
  // The second argument is the duration the record declares, the same number of seconds as the
  // inline document.
  return std::make_shared<const TelvoraVast>(testkit::inlineAd(seconds), seconds);
}

// Keeps the order given, so the first duration is the first ad the provider meets.
TelvoraVastList ads(std::initializer_list<std::int64_t> durations) {
  TelvoraVastList list;
  for (std::int64_t seconds : durations)
    list.push_back(ad(seconds));
  return list;
}

// Success names only the kind, except stopAdsLoadingAfterSkip, which carries its seconds. An error
// carries its count and duration: two ads totalling 20.0 s give "notEnoughAds(2, 20)".
std::string describe(const ProviderResult& result) {
  if (result) {
    switch (result.value().kind) {
      case AdsProviderState::Kind::adsLoaded:
        return "adsLoaded";
      case AdsProviderState::Kind::adsShowed:
        return "adsShowed";
      case AdsProviderState::Kind::stopAdsLoadingAfterSkip:
        return "stopAdsLoadingAfterSkip(" + std::to_string(result.value().seconds) + ")";
    }
  }
  // Reached when the result holds no value.
  const ProviderError& error = result.error();
  char duration[32];
  // %g drops a trailing ".0", so 20.0 prints as "20" and 0 as "0", which keeps the expected
  // strings short.
  std::snprintf(duration, sizeof duration, "%g", error.duration);
  return std::string(error.kind == ProviderError::Kind::notEnoughAds ? "notEnoughAds"
                                                                     : "firstAdLoaded") +
         "(" + std::to_string(error.count) + ", " + duration + ")";
}

// A nullopt mode leaves breakingAdsMode unset, a case the break-end test checks.
StreamConfig streamOf(std::optional<StreamConfig::Mode> mode) {
  StreamConfig stream;
  stream.breakingAdsMode = mode;
  return stream;
}

class AdsProviderTest : public testing::Test {
 protected:
  // Also run again by tests that loop over cases.
  void SetUp() override {
    // emplace destroys any previous environment before building the new one, so a second SetUp
    // call starts from a fresh main loop.
    environment.emplace();  // everything starts afresh
    player = std::make_shared<test::FakeContentPlayer>();
    video = std::make_shared<View>(Rect{0, 0, 640, 360});
    avPlayer = std::make_shared<TelvoraAVPlayer>(player, video);
    views = ViewsManager::create();
    // Cleared here because SetUp also runs in the middle of a test.
    reports.clear();
    player->item = std::make_shared<test::FakePlayerItem>();
    provider = AdsProvider::create(avPlayer);
    provider->viewsManager = views;
    // Every completion the provider reports is stored as its describe() string.
    provider->completion = [this](ProviderResult result) { reports.push_back(describe(result)); };
    // Defaults for every test: interval breaks on demand content; tests override them before
    // starting a break.
    provider->streamConfig = streamOf(StreamConfig::Mode::interval);
    provider->videoType = VideoType::vod;
  }

  // Sets up a break and starts it.
  void showBreak(double target, std::int64_t maxPods, std::initializer_list<std::int64_t> pool) {
    // Target and pod count must be set before addNewVast, since adding the pool reports at once
    // whether it fills the break.
    provider->targetDuration = target;
    provider->maxPods = maxPods;
    provider->addNewVast(ads(pool));
    // Drops that fill report, so tests see only what showAds and the playback after it report.
    reports.clear();
    provider->showAds();
  }
  void run(ClockDuration duration) { RunLoop::main().runFor(duration); }

  // The media file of the ad on screen, or "" with none.
  std::string adOnScreen() const {
    // Returns the first AdView among the video view's children; any other view is ignored.
    for (const auto& child : video->subviews())
      if (auto adView = std::dynamic_pointer_cast<AdView>(child)) return adView->mediaFileURL();
    return "";
  }

  std::optional<test::MainLoopEnvironment> environment;
  std::shared_ptr<test::FakeContentPlayer> player;
  std::shared_ptr<View> video;
  std::shared_ptr<TelvoraAVPlayer> avPlayer;
  std::shared_ptr<ViewsManager> views;
  std::shared_ptr<AdsProvider> provider;
  std::vector<std::string> reports;
};

TEST_F(AdsProviderTest, ChecksWhetherThePoolFillsTheBreak) {
  struct Case {
    std::initializer_list<std::int64_t> pool;
    double target;
    std::int64_t maxPods;
    const char* report;
  };
  // Worked case: {10, 10} at 30 s sums to 20, which is not more than 30. With a third pod allowed,
  // that gives notEnoughAds(2, 20). With only two pods the pool uses them all and counts as
  // loaded.
  const Case cases[] = {
      {{20, 10}, 25, 3, "adsLoaded"},       {{10, 10}, 30, 3, "notEnoughAds(2, 20)"},
      {{10, 10}, 30, 2, "adsLoaded"},       {{}, 30, 3, "notEnoughAds(0, 0)"},
      {{30}, 30, 3, "notEnoughAds(1, 30)"},  // equal is not more
  };
  for (const Case& c : cases) {
    SetUp();
    provider->targetDuration = c.target;
    provider->maxPods = c.maxPods;
    provider->addNewVast(ads(c.pool));
    // On failure the target and pod count name the case.
    EXPECT_EQ(reports, std::vector<std::string>{c.report}) << c.target << " " << c.maxPods;
    reports.clear();
  }
}

TEST_F(AdsProviderTest, PlaysTheAdsThatFitOneAfterAnother) {
  // Setting a close callback is what makes the close button appear, as the last test shows.
  provider->closeCompletion = [] {};
  showBreak(30, 3, {15, 15});
  run(1ms);
  EXPECT_EQ(adOnScreen(), "https://cdn.example.com/15.mp4");
  EXPECT_TRUE(views->closeView());
  // On demand content is paused for the break rather than muted.
  EXPECT_EQ(player->calls, std::vector<std::string>{"pause"});  // on demand: paused
  run(15s);
  // After one 15 s ad the remaining target is 15.01 and one pod fewer is left.
  EXPECT_EQ(provider->targetDuration, 15.01);
  EXPECT_EQ(provider->maxPods, 2);
  EXPECT_EQ(adOnScreen(), "https://cdn.example.com/15.mp4");  // the second (15 < 15.01)
  EXPECT_TRUE(reports.empty());
  run(15s);
  // 0.02 s left and an empty pool: the break is over, the content resumes.
  EXPECT_EQ(reports, std::vector<std::string>{"adsShowed"});
  EXPECT_EQ(adOnScreen(), "");
  EXPECT_FALSE(views->closeView());
  EXPECT_FALSE(provider->adInProgress());
  // One pause for each ad started, then play once the break ends.
  EXPECT_EQ(player->calls, (std::vector<std::string>{"pause", "pause", "play"}));
}

TEST_F(AdsProviderTest, EndsTheBreakWhenNothingFitsOrNothingIsLeft) {
  struct Case {
    std::optional<StreamConfig::Mode> mode;
    double target;
    std::int64_t maxPods;
    std::initializer_list<std::int64_t> pool;
    const char* report;
    bool inProgress;
  };
  // An ad as long as the break does not fit. Zero or negative pods end the break. Cue mode ends a
  // 2.5 s break rather than play a 2 s ad. An empty pool reports notEnoughAds and keeps the break
  // open with 20 s left, but ends it with 2.9 s left, in either mode. No mode behaves like
  // interval here.
  const Case cases[] = {
      {StreamConfig::Mode::interval, 30, 3, {30}, "adsShowed", false},  // as long as the break
      {StreamConfig::Mode::interval, 30, 0, {10}, "adsShowed", false},
      {StreamConfig::Mode::interval, 30, -1, {10}, "adsShowed", false},
      {StreamConfig::Mode::cue, 2.5, 1000, {2}, "adsShowed", false},
      {StreamConfig::Mode::interval, 20, 2, {}, "notEnoughAds(0, 0)", true},
      {StreamConfig::Mode::interval, 2.9, 2, {}, "adsShowed", false},
      {StreamConfig::Mode::cue, 2.9, 1000, {}, "adsShowed", false},
      {std::nullopt, 20, 2, {}, "notEnoughAds(0, 0)", true},
  };
  for (const Case& c : cases) {
    SetUp();
    provider->streamConfig = streamOf(c.mode);
    showBreak(c.target, c.maxPods, c.pool);
    run(1s);
    EXPECT_EQ(reports, std::vector<std::string>{c.report}) << c.target;
    EXPECT_EQ(provider->adInProgress(), c.inProgress) << c.target;
    EXPECT_EQ(adOnScreen(), "") << c.target;
  }
}

TEST_F(AdsProviderTest, InCueModeTheTimeTakenCountsNotTheDeclaredDuration) {
  provider->streamConfig = streamOf(StreamConfig::Mode::cue);
  // Skip is allowed after 5 s, with the button hidden until then.
  provider->adConfig =
      AdConfig(true, 5.0f, {}, {}, {}, {}, {}, AdConfig::SkipDisplay::hideBeforeShow, {});
  showBreak(60, 1000, {30, 30});
  // 17.4 s into the first 30 s ad, past the 5 s skip time.
  run(17400ms);
  ASSERT_TRUE(views->skipView());
  // skipAction takes a Button reference; any new button serves.
  views->skipView()->skipAction(*std::make_shared<Button>());
  run(1ms);
  EXPECT_DOUBLE_EQ(provider->playedTime(), 17.4);
  // The break shrinks by the 17.4 s actually played (60 − 17.4 = 42.6), not by the ad's declared
  // 30 s.
  EXPECT_DOUBLE_EQ(provider->targetDuration, 60 - 17.4);
}

TEST_F(AdsProviderTest, MutesLiveContentAndRestoresItsVolume) {
  // Live content is muted for the break, not paused.
  provider->videoType = VideoType::live;
  player->setVolume(0.8f);
  // Forgets the test's own volume call, so only the provider's calls are checked.
  player->calls.clear();
  showBreak(20, 1, {10});
  run(1ms);
  EXPECT_EQ(player->calls, std::vector<std::string>{"volume 0.000000"});  // not paused
  player->setVolume(0.3f);  // the app changes the volume meanwhile
  provider->saveVolume();   // a second save keeps the first value
  run(10s);
  EXPECT_EQ(reports, std::vector<std::string>{"adsShowed"});
  // The content gets back the 0.8 saved when the break began, not the 0.3 set during it.
  EXPECT_EQ(player->volume(), 0.8f);
  // The saved volume is cleared once restored.
  EXPECT_FALSE(provider->oldVolume());
}

TEST_F(AdsProviderTest, AfterAPreRollOnlyTheSecondSetVolumeResumesTheContent) {
  // At the end of a pre-roll break the content stays paused; only the next setVolume call plays
  // it.
  provider->isPreroll = true;
  showBreak(20, 1, {10});
  run(10s);
  EXPECT_EQ(reports, std::vector<std::string>{"adsShowed"});
  EXPECT_EQ(player->calls, std::vector<std::string>{"pause"});
  provider->setVolume();
  EXPECT_EQ(player->calls, (std::vector<std::string>{"pause", "play"}));
}

TEST_F(AdsProviderTest, StopAllAdsEndsTheBreakAndIsSafeWithoutOne) {
  // With no break running, each call still reports adsShowed.
  provider->stopAllAds();
  provider->stopAllAds();
  EXPECT_EQ(reports, (std::vector<std::string>{"adsShowed", "adsShowed"}));

  showBreak(60, 3, {20, 20});
  run(5s);
  ASSERT_NE(adOnScreen(), "");
  provider->stopAllAds();
  run(1ms);
  EXPECT_EQ(reports, std::vector<std::string>{"adsShowed"});
  EXPECT_EQ(adOnScreen(), "");
  // The ad that started was taken from the pool; the second one stays.
  EXPECT_EQ(provider->vastManager().telvoraVast().size(), 1u);
  // The stop flag stays set, so the ad still in the pool never starts.
  EXPECT_TRUE(provider->stopAds());
  run(60s);  // nothing more plays
  EXPECT_EQ(reports.size(), 1u);
  EXPECT_EQ(adOnScreen(), "");
}

TEST_F(AdsProviderTest, AnAnswerForAnEndedBreakStartsNoAd) {
  showBreak(60, 3, {20});
  // showAds queues its request on the main loop; stopping first leaves that request nothing to
  // start.
  provider->stopAllAds();  // before the queued request has even run
  run(30s);
  EXPECT_EQ(adOnScreen(), "");
  EXPECT_EQ(reports, std::vector<std::string>{"adsShowed"});
}

TEST_F(AdsProviderTest, SkipsInEachDisplayMode) {
  struct Case {
    AdConfig::SkipDisplay mode;
    bool shownAtStart;
  };
  // The countdown and grey modes show the button from the start and ignore taps; the hide mode
  // shows none until skipping is allowed.
  for (const Case& c : {Case{AdConfig::SkipDisplay::countDownBeforeShow, true},
                        Case{AdConfig::SkipDisplay::greyBeforeShow, true},
                        Case{AdConfig::SkipDisplay::hideBeforeShow, false}}) {
    SetUp();
    provider->adConfig = AdConfig(true, 5.0f, {}, {}, {}, {}, {}, c.mode, {});
    showBreak(40, 1, {30});
    run(1ms);
    const auto atStart = views->skipView();
    EXPECT_EQ(atStart != nullptr, c.shownAtStart);
    if (atStart) {
      EXPECT_TRUE(atStart->ignoreSkip());
      EXPECT_EQ(atStart->countdownTime(), 5);
      EXPECT_EQ(atStart->textLabel.lock()->text, "Skip ad");
    }
    // About 3.95 s into the ad; in countdown mode the label then reads 2.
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

    skipView->skipAction(*std::make_shared<Button>());
    run(1ms);
    // Skipped: the ad is gone and, with no ad allowed after it, the break
    // ends; the check that follows the skip finds the (used-up) break filled.
    EXPECT_EQ(adOnScreen(), "");
    EXPECT_FALSE(views->skipView());
    // adsShowed from ending the break, then adsLoaded from the check after the skip.
    EXPECT_EQ(reports, (std::vector<std::string>{"adsShowed", "adsLoaded"}));
    EXPECT_TRUE(provider->skipActivated());
  }
}

TEST_F(AdsProviderTest, NoSkipButtonWhenSkippingDoesNotApply) {
  struct Case {
    std::optional<bool> skip;
    std::optional<float> skipTimer;
    std::int64_t adSeconds;
  };
  // Cases: a 5 s ad with a 5 s skip timer, skip turned off, skip unset, and no timer. None shows a
  // button, either before 5 s or after.
  for (const Case& c : {Case{true, 5.0f, 5}, Case{false, 5.0f, 30}, Case{std::nullopt, 5.0f, 30},
                        Case{true, std::nullopt, 30}}) {
    SetUp();
    provider->adConfig = AdConfig(c.skip, c.skipTimer, {}, {}, {}, {}, {}, {}, {});
    showBreak(40, 1, {c.adSeconds});
    run(4500ms);
    EXPECT_FALSE(views->skipView());
    run(2s);
    EXPECT_FALSE(views->skipView());
  }
}

TEST_F(AdsProviderTest, ATruncatedSkipTimeFirstThenTheRoundedUpRemainder) {
  // A 4.7 s timer with a custom button label.
  provider->adConfig = AdConfig(true, 4.7f, {}, {}, {}, {}, {}, {}, std::string("Passer"));
  showBreak(40, 1, {30});
  run(1ms);
  ASSERT_TRUE(views->skipView());
  EXPECT_EQ(views->skipView()->countdownTime(), 4);
  EXPECT_EQ(views->skipView()->textLabel.lock()->text, "Passer");
  run(100ms);
  // At about 4.6 s left, the count is rounded up to 5.
  EXPECT_EQ(views->skipView()->countdownTime(), 5);
}

TEST_F(AdsProviderTest, CloseDestroysTheAdAndCallsTheAppBack) {
  int closed = 0;
  provider->closeCompletion = [&] { ++closed; };
  showBreak(40, 2, {30});
  run(2s);
  ASSERT_TRUE(views->closeView());
  views->closeView()->closeAction(*std::make_shared<Button>());
  // Long past the 30 s ad's end, yet nothing reports: closing hands the break to the app.
  run(60s);
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(adOnScreen(), "");
  EXPECT_TRUE(reports.empty());  // the break's state is the app's to decide
  EXPECT_TRUE(provider->adInProgress());

  SetUp();  // without a close callback there is no close button
  showBreak(40, 2, {30});
  run(2s);
  EXPECT_FALSE(views->closeView());
}

TEST_F(AdsProviderTest, ResumesAPausedAdWhenTheAppComesBack) {
  showBreak(40, 1, {30});
  run(10s);
  // Paused 10 s into the ad; the next 10 s add no media time.
  provider->adsManager()->pause();
  run(10s);
  EXPECT_DOUBLE_EQ(provider->adsManager()->adPlaybackInfo().currentMediaTime, 10);
  // Coming back to the foreground resumes the paused ad, so 5 s later it is at 15 s.
  NotificationCenter::defaultCenter().post(Application::willEnterForegroundNotification);
  run(5s);
  EXPECT_DOUBLE_EQ(provider->adsManager()->adPlaybackInfo().currentMediaTime, 15);
}

TEST_F(AdsProviderTest, RecordsWhyTheContentFailed) {
  UserInfo info;
  // The message under the error key is what TelvoraLogs records as the internet error.
  info.emplace(std::string(ContentPlayer::failedToPlayToEndTimeErrorKey),
               std::string("The network connection was lost."));
  NotificationCenter::defaultCenter().post(ContentPlayer::failedToPlayToEndTimeNotification,
                                           nullptr, info);
  // Lets the loop finish any queued handling of the notification before the check.
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(TelvoraLogs::shared()->internetError(), "The network connection was lost.");
  // A failure posted with no user info clears the recorded error.
  NotificationCenter::defaultCenter().post(ContentPlayer::failedToPlayToEndTimeNotification);
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(TelvoraLogs::shared()->internetError(), std::nullopt);
}

}  // namespace
}  // namespace telvora
