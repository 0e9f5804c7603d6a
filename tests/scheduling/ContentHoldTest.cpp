#include "scheduling/ContentHold.hpp"

#include "support/FakeContentPlayer.hpp"
#include "support/MainLoopEnvironment.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace telvora {
namespace {

TEST(ContentHold, LiveContentIsMutedOnceAndGetsItsFirstVolumeBack) {
  test::MainLoopEnvironment environment;
  auto player = std::make_shared<test::FakeContentPlayer>();
  player->setVolume(0.8f);
  player->calls.clear();
  ContentHold hold;
  hold.mute(player, VideoType::live);
  player->setVolume(0.3f);  // the app changes the volume meanwhile
  hold.mute(player, VideoType::live);
  EXPECT_TRUE(hold.muted());
  hold.release(player, VideoType::live);
  EXPECT_EQ(player->volume(), 0.8f);
  EXPECT_FALSE(hold.muted());
  hold.release(player, VideoType::live);  // nothing kept: nothing to give back
  EXPECT_EQ(player->calls,
            (std::vector<std::string>{"volume 0.000000", "volume 0.300000", "volume 0.800000"}));
}

TEST(ContentHold, OnDemandContentIsPausedAndPlaysAgainWhenReleased) {
  test::MainLoopEnvironment environment;
  auto player = std::make_shared<test::FakeContentPlayer>();
  ContentHold hold;
  hold.mute(player, VideoType::vod);  // on demand: pausing, not muting, holds it
  hold.pause(player, VideoType::vod);
  hold.pause(player, VideoType::live);  // live content plays on, muted
  hold.release(player, VideoType::vod);
  EXPECT_EQ(player->calls, (std::vector<std::string>{"pause", "play"}));
}

TEST(ContentHold, KeptPausedWhileHeldAgainstTheHostsPlay) {
  test::MainLoopEnvironment environment;
  auto player = std::make_shared<test::FakeContentPlayer>();
  bool held = true;
  ContentHold hold;
  hold.keepPaused(player, [&held] { return held; });
  player->play();  // the host presses play: paused again at once
  EXPECT_EQ(player->rate(), 0);
  held = false;
  player->play();
  EXPECT_EQ(player->rate(), 1);
  hold.stopKeepingPaused();
  player->pause();
  held = true;
  player->play();  // no longer watched
  EXPECT_EQ(player->rate(), 1);
}

}  // namespace
}  // namespace telvora
