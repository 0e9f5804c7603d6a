// The screen: the overlay views drawn over the picture on screen, kept up to
// date while the picture stands still, and never letting the content show
// where an ad's picture is meant to be.
#include <telvora/gst/GstContentPlayer.hpp>
#include <telvora/gst/VideoOutput.hpp>
#include <telvora/platform/AdView.hpp>
#include <telvora/platform/RunLoop.hpp>

#include <gtest/gtest.h>

#include "Picture.hpp"
#include "support/MainLoopEnvironment.hpp"
#include "testkit/HlsOrigin.hpp"
#include "testkit/RealMedia.hpp"

#include <chrono>
#include <filesystem>
#include <memory>

namespace telvora::gst {
namespace {

using namespace std::chrono_literals;

// Expected pixel colours, red, green and blue from 0 to 255, as compared against snapshots.
constexpr std::array<int, 3> kRed{255, 0, 0};
constexpr std::array<int, 3> kBlack{0, 0, 0};

class VideoOutputTest : public ::testing::Test {
 protected:
  // The origin must be serving before load, and the views are drawn before play. The wait for more
  // than 0.5 s of playback means frames have reached the output before any test takes a snapshot,
  // and it fails setup after 10 s.
  void SetUp() override {
    origin_.addStream("bars", testkit::StreamSettings{2, 10, 0, false, {}},
                      testkit::loadContentSegments());
    origin_.start();
    output_->drawViews(root_);
    player_->load(origin_.masterURL("bars"));
    player_->play();
    ASSERT_TRUE(waitFor([&] {
      const auto item = player_->currentItem();
      return item && item->currentTime() > 0.5;
    }));
  }

  bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    // A repeating no-op timer that keeps the main loop waking every 10 ms while `done` is polled;
    // it lives until this function returns.
    Timer look = RunLoop::main().scheduleTimer(10ms, true, [] {});
    return RunLoop::main().runUntil(done, limit);
  }
  void wait(std::chrono::milliseconds time) {
    // The condition is never true, so this always runs the loop for the whole time.
    waitFor([] { return false; }, time);
  }

  // The screen now, as a picture.
  std::unique_ptr<test::Picture> screen() {
    // Every call overwrites the same file, and a failed snapshot gives null.
    const std::string path = (std::filesystem::path(::testing::TempDir()) / "screen.png").string();
    if (!output_->snapshot(path)) return nullptr;
    return std::make_unique<test::Picture>(path);
  }

  // Adds a coloured view to the root that the output draws, and returns it.
  std::shared_ptr<View> box(Rect frame, Color colour) {
    auto view = std::make_shared<View>(frame);
    view->backgroundColor = colour;
    root_->addSubview(view);
    return view;
  }

  // Declared first, so it is built before the origin and player and destroyed after them.
  test::MainLoopEnvironment environment_{test::MainLoopEnvironment::Time::real};
  testkit::HlsOrigin origin_;
  std::shared_ptr<View> root_ = std::make_shared<View>(Rect{0, 0, 640, 360});
  std::shared_ptr<VideoOutput> output_ = VideoOutput::create();
  // Declared after output_, so output_ already exists when the player is given it.
  std::shared_ptr<GstContentPlayer> player_ = GstContentPlayer::create(output_);
};

TEST_F(VideoOutputTest, DrawsTheViewsOverThePlayingPictureWhereTheirFramesAre) {
  const auto content = screen();
  ASSERT_TRUE(content && content->valid());
  EXPECT_EQ(content->width(), testkit::kMediaWidth);
  const testkit::MediaColour bars = testkit::kContentCentreColour;
  EXPECT_TRUE(content->is(320, 180, {bars.red, bars.green, bars.blue}));

  // A box from (20, 20) of 100 by 50, whose centre is (70, 45).
  box({20, 20, 100, 50}, Color{1, 0, 0, 1});
  // Gives the output time to draw the new view before the snapshot.
  wait(300ms);
  const auto drawn = screen();
  ASSERT_TRUE(drawn);
  EXPECT_TRUE(drawn->is(70, 45, kRed)) << "the box, where its frame is";
  EXPECT_TRUE(drawn->is(320, 180, {bars.red, bars.green, bars.blue})) << "the picture elsewhere";
}

TEST_F(VideoOutputTest, AViewShownOverPausedContentIsDrawnWithoutANewFrame) {
  player_->pause();
  wait(300ms);
  // Added while paused; its centre is (560, 320).
  box({500, 300, 120, 40}, Color{1, 0, 0, 1});
  wait(300ms);
  const auto drawn = screen();
  ASSERT_TRUE(drawn);
  EXPECT_TRUE(drawn->is(560, 320, kRed));
}

TEST_F(VideoOutputTest, WithoutAnAdPictureItsPlaceStaysDarkInsteadOfShowingTheContent) {
  // A black cover over the whole frame, then the ad view, then a 30 by 30 button whose centre is
  // (615, 25).
  box({0, 0, 640, 360}, Color::black());  // the cover
  root_->addSubview(std::make_shared<AdView>(Rect{0, 0, 640, 360}, "no ad is playing"));
  box({600, 10, 30, 30}, Color{1, 0, 0, 1});  // a button over the ad
  wait(300ms);
  const auto drawn = screen();
  ASSERT_TRUE(drawn);
  EXPECT_TRUE(drawn->is(320, 180, kBlack, 8));
  EXPECT_TRUE(drawn->is(100, 300, kBlack, 8));
  EXPECT_TRUE(drawn->is(615, 25, kRed));
}

}  // namespace
}  // namespace telvora::gst
