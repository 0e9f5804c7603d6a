// The content player over GStreamer, against real HLS from a local origin:
// what the library reads of it (positions, seekable ranges, rate, volume)
// must be what the picture does, and failures must reach the library.
#include <telvora/gst/GstContentPlayer.hpp>
#include <telvora/gst/VideoOutput.hpp>
#include <telvora/platform/NotificationCenter.hpp>
#include <telvora/platform/RunLoop.hpp>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include "support/MainLoopEnvironment.hpp"
#include "testkit/HlsOrigin.hpp"
#include "testkit/RealMedia.hpp"

#include <any>
#include <chrono>
#include <cmath>
#include <optional>
#include <vector>

namespace telvora::gst {
namespace {

using namespace std::chrono_literals;

class GstContentPlayerTest : public ::testing::Test {
 protected:
  // `live`: a window of `window` 2 s segments sliding in real time.
  std::string stream(bool live, std::int64_t segments) {
    origin_.emplace(std::make_shared<SteadyClock>());
    origin_->addStream("bars", testkit::StreamSettings{2, segments, 0, live, {}},
                       testkit::loadContentSegments());
    origin_->start();
    return origin_->masterURL("bars");
  }

  double position() const {
    const auto item = player_->currentItem();
    return item ? item->currentTime() : NAN;
  }

  std::vector<TimeRange> seekable() const { return player_->currentItem()->seekableTimeRanges(); }

  // Looks at `done` every 20 ms: the pipeline moves without posting to the
  // main queue.
  bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    Timer look = RunLoop::main().scheduleTimer(20ms, true, [] {});
    return RunLoop::main().runUntil(done, limit);
  }

  // Plays on for `time` of real time.
  void playFor(std::chrono::milliseconds time) {
    const auto until = std::chrono::steady_clock::now() + time;
    RunLoop::main().runUntil([&] { return std::chrono::steady_clock::now() >= until; }, time + 1s);
  }

  test::MainLoopEnvironment environment_{test::MainLoopEnvironment::Time::real};
  std::optional<testkit::HlsOrigin> origin_;
  std::shared_ptr<VideoOutput> output_ = VideoOutput::create();
  std::shared_ptr<GstContentPlayer> player_ = GstContentPlayer::create(output_);
};

TEST_F(GstContentPlayerTest, PlaysPausesSeeksAndReportsOnDemandContentAsItPlays) {
  std::vector<std::pair<float, float>> rates;
  player_->addRateObserver([&](float from, float to) { rates.emplace_back(from, to); });
  std::vector<double> ticks;
  const auto observer = player_->addPeriodicTimeObserver(
      MediaTime{1, 4}, RunLoop::main(), [&](double time) { ticks.push_back(time); });

  player_->load(stream(false, 20));
  EXPECT_EQ(player_->rate(), 0);
  player_->play();
  EXPECT_EQ(player_->rate(), 1);
  ASSERT_TRUE(waitFor([&] { return position() > 1; })) << position();
  ASSERT_EQ(seekable().size(), 1u);
  EXPECT_NEAR(seekable()[0].start, 0, 0.01);
  EXPECT_NEAR(seekable()[0].duration, 40, 0.1);  // 20 segments of 2 s

  player_->pause();
  EXPECT_EQ(player_->rate(), 0);
  const double paused = position();
  playFor(600ms);
  EXPECT_NEAR(position(), paused, 0.05) << "a paused picture stands still";

  player_->seek(30);
  player_->play();
  ASSERT_TRUE(waitFor([&] { return position() > 30.5; }));
  EXPECT_LT(position(), 33);

  player_->setVolume(0.25f);
  EXPECT_FLOAT_EQ(player_->volume(), 0.25f);
  player_->setVolume(NAN);
  player_->setVolume(7);
  EXPECT_FLOAT_EQ(player_->volume(), 1);

  // The observer's ticks follow the picture: rising while it plays.
  player_->removeTimeObserver(observer);
  ASSERT_GE(ticks.size(), 4u);
  EXPECT_GT(ticks.back(), 30);
  EXPECT_EQ(rates, (std::vector<std::pair<float, float>>{{0, 1}, {1, 0}, {0, 1}}));

  // The end: the rate falls to 0 and the player says so.
  player_->seek(39);
  ASSERT_TRUE(waitFor([&] { return player_->ended(); }));
  EXPECT_EQ(player_->rate(), 0);
}

TEST_F(GstContentPlayerTest, SeesTheRateAHostSetsOnThePipelineItself) {
  std::vector<float> rates;
  player_->addRateObserver([&](float, float to) { rates.push_back(to); });
  player_->load(stream(false, 20));
  player_->play();
  ASSERT_TRUE(waitFor([&] { return position() > 0.5; }));
  gst_element_set_state(player_->playbin(), GST_STATE_PAUSED);
  ASSERT_TRUE(waitFor([&] { return player_->rate() == 0; }));
  gst_element_set_state(player_->playbin(), GST_STATE_PLAYING);
  ASSERT_TRUE(waitFor([&] { return player_->rate() == 1; }));
  EXPECT_EQ(rates, (std::vector<float>{1, 0, 1}));
}

TEST_F(GstContentPlayerTest, ALiveResumeAfterTheWindowHasMovedOnLandsInsideIt) {
  player_->load(stream(true, 4));  // an 8 s window
  player_->play();
  ASSERT_TRUE(waitFor([&] { return position() > 0.5; }));
  ASSERT_EQ(seekable().size(), 1u);
  const TimeRange window = seekable()[0];
  EXPECT_GT(window.duration, 0);
  EXPECT_LE(window.duration, 8.01);

  player_->pause();
  playFor(10s);  // longer than the window
  ASSERT_FALSE(seekable().empty());
  ASSERT_LT(position(), seekable()[0].start) << "the paused position has left the window";
  player_->play();
  ASSERT_TRUE(waitFor([&] {
    const auto ranges = seekable();
    return !ranges.empty() && position() >= ranges[0].start;
  }));
  playFor(1s);
  const auto ranges = seekable();
  ASSERT_FALSE(ranges.empty());
  EXPECT_GE(position(), ranges[0].start);
  EXPECT_LE(position(), ranges[0].start + ranges[0].duration + 2);
}

// The origin answers 503 for the stream's playlists from the middle of
// playback on. It does not close its port instead: with GStreamer 1.22.0 a
// live playlist fetch that gets no HTTP answer at all (connection refused or
// reset) makes hlsdemux2's download thread unlock the request after the
// demuxer's thread has freed it, which corrupts the heap now and then (see
// docs/architecture.md). An error status takes a path of the download
// helper without that fault, and reaches the host the same way.
TEST_F(GstContentPlayerTest, AnOriginThatStopsServingTheStreamEndsInTheFailureNotification) {
  std::optional<std::string> failure;
  const void* failedItem = nullptr;
  auto observation = NotificationCenter::defaultCenter().addObserver(
      std::string(ContentPlayer::failedToPlayToEndTimeNotification),
      [&](const Notification& notification) {
        failedItem = notification.object;
        const auto found =
            notification.userInfo.find(std::string(ContentPlayer::failedToPlayToEndTimeErrorKey));
        if (found != notification.userInfo.end())
          failure = std::any_cast<std::string>(found->second);
      });
  player_->load(stream(true, 4));
  player_->play();
  ASSERT_TRUE(waitFor([&] { return position() > 0.5; }));
  for (const char* playlist : {"/bars/master.m3u8", "/bars/index.m3u8"})
    origin_->server().failPath(playlist, 503);
  ASSERT_TRUE(waitFor([&] { return failure.has_value(); }, 30s));
  EXPECT_EQ(failedItem, player_->currentItem().get());
  EXPECT_FALSE(failure->empty());
  EXPECT_EQ(player_->rate(), 0);
  NotificationCenter::defaultCenter().removeObserver(observation);
}

}  // namespace
}  // namespace telvora::gst
