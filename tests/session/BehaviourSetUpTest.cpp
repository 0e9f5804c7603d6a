#include <telvora/ConfigCoding.hpp>
#include <telvora/TelvoraLogs.hpp>
#include <telvora/TelvoraSession.hpp>

#include "ads/AdPodPlayer.hpp"
#include "scheduling/CuePointBehaviour.hpp"
#include "scheduling/IntervalBehaviour.hpp"
#include "scheduling/LiveSlotsBehaviour.hpp"
#include "scheduling/OnDemandSlotsBehaviour.hpp"
#include "scheduling/TelvoraScheduler.hpp"
#include "session/TelvoraSessionTestPeer.hpp"
#include "support/FakeContentPlayer.hpp"
#include "support/MainLoopEnvironment.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <typeinfo>

namespace telvora {
namespace {

using Peer = TelvoraSessionTestPeer;

Bytes bytes(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

class BehaviourSetUpTest : public testing::Test {
 protected:
  // Also run again by tests that loop over cases.
  void SetUp() override {
    environment.emplace();  // everything starts afresh
    player = std::make_shared<test::FakeContentPlayer>();
    session = TelvoraSession::create(SDKConfig("c", "p", "f", std::nullopt, nullptr, std::nullopt),
                                     nullptr);
    session->player = std::make_shared<TelvoraAVPlayer>(player, nullptr);
    // The scheduler the behaviour goes into; the identity names no
    // configuration, so the URL itself fails (unseen: the loop never runs).
    session->setProxyPort(0);
    session->prepareURL("http://cdn.example.com/a.m3u8", [](auto) {});
  }

  std::optional<test::MainLoopEnvironment> environment;
  std::shared_ptr<test::FakeContentPlayer> player;
  std::shared_ptr<TelvoraSession> session;
};

TEST_F(BehaviourSetUpTest, BuildsTheBehaviourOfTheModeAndNamesItInTheDebugRecord) {
  struct Case {
    const char* mode;
    std::optional<VideoType> videoType;
    const std::type_info& behaviour;
    const char* debugText;
  };
  const Case cases[] = {
      {"os", VideoType::vod, typeid(IntervalBehaviour), "Ad Mode: Interval\nLive:false\n"},
      {"os", VideoType::live, typeid(IntervalBehaviour), "Ad Mode: Interval\nLive:true\n"},
      {"default", VideoType::live, typeid(LiveSlotsBehaviour), "Ad Mode: Slots\nLive:true\n"},
      {"default", VideoType::vod, typeid(OnDemandSlotsBehaviour), "Ad Mode: Slots\nLive:false\n"},
      {"default", std::nullopt, typeid(OnDemandSlotsBehaviour), "Ad Mode: Slots\nLive:false\n"},
      {"cue", VideoType::live, typeid(CuePointBehaviour), "Ad Mode: Cue Points\nLive:true\n"},
  };
  for (const Case& c : cases) {
    SetUp();
    const std::string stream = std::string(R"({"breakingAdsMode": ")") + c.mode + R"("})";
    session->setConfig(
        configOf(R"({"default": {}, "live": )" + stream + R"(, "onDemand": )" + stream + "}"));
    if (c.videoType) Peer::setVideoType(*session, *c.videoType);
    auto behaviour = Peer::behaviour(*session);
    ASSERT_TRUE(behaviour) << c.mode;
    const auto& chosen = *behaviour;
    EXPECT_EQ(typeid(chosen), c.behaviour) << c.mode;
    EXPECT_EQ(TelvoraLogs::shared()->getDescription(), c.debugText) << c.mode;
  }
}

TEST_F(BehaviourSetUpTest, WithoutAModeTheEarlierBehaviourStays) {
  session->setConfig(configOf(
      R"({"default": {}, "live": {}, "onDemand": {"breakingAdsMode": "os", "midrollTime": 60}})"));
  const auto interval = Peer::behaviour(*session);
  ASSERT_TRUE(interval);
  Peer::setVideoType(*session, VideoType::live);  // live names no mode
  EXPECT_EQ(Peer::behaviour(*session), interval);
  EXPECT_EQ(TelvoraLogs::shared()->getDescription(), "Ad Mode: Interval\nLive:true\n");
}

TEST_F(BehaviourSetUpTest, PausesOnDemandContentForAPreRoll) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"prerollPods": 2})", true}, {R"({"prerollPods": 0})", false}, {"{}", false}};
  for (const auto& [onDemand, paused] : cases) {
    SetUp();
    session->setConfig(configOf(std::string(R"({"default": {}, "live": {"prerollPods": 2},
                                               "onDemand": )") +
                                onDemand + "}"));
    EXPECT_EQ(player->calls == std::vector<std::string>{"pause"}, paused) << onDemand;
  }
  // Live content is muted during its pre-roll, never paused.
  SetUp();
  session->setConfig(configOf(R"({"default": {}, "live": {"prerollPods": 2}, "onDemand": {}})"));
  Peer::setVideoType(*session, VideoType::live);
  EXPECT_TRUE(player->calls.empty());
}

TEST_F(BehaviourSetUpTest, StartAndTheVideoTypeConnectTheSchedulerAndTheAdPlayer) {
  int closed = 0;
  session = TelvoraSession::create(SDKConfig("c", "p", "f", std::nullopt, nullptr, std::nullopt),
                                   [&closed] { ++closed; });
  session->player = std::make_shared<TelvoraAVPlayer>(player, nullptr);
  session->setProxyPort(0);
  session->prepareURL("http://cdn.example.com/a.m3u8", [](auto) {});
  session->start();
  const auto scheduler = Peer::scheduler(*session);
  ASSERT_TRUE(scheduler);
  const auto podPlayer = scheduler->podPlayer();
  ASSERT_TRUE(podPlayer);
  EXPECT_EQ(podPlayer->avPlayer(), session->player);

  // The scheduler's polling requests reach the session.
  scheduler->changeObservationType(ObservationType::fast);
  EXPECT_EQ(Peer::observationType(*session), ObservationType::fast);

  // The video type hands the scheduler the close callback, the video type
  // and the stream configuration.
  session->setConfig(configOf(R"({"default": {}, "onDemand": {},
                                  "live": {"breakingAdsMode": "os", "midrollTime": 60}})"));
  Peer::setVideoType(*session, VideoType::live);
  EXPECT_EQ(scheduler->videoType(), VideoType::live);
  ASSERT_TRUE(scheduler->streamConfig());
  EXPECT_EQ(scheduler->streamConfig()->midrollTime, 60);
  ASSERT_TRUE(scheduler->closeCompletion());
  scheduler->closeCompletion()();
  EXPECT_EQ(closed, 1);
  ASSERT_TRUE(scheduler->behaviour);
  EXPECT_TRUE(static_cast<bool>(scheduler->behaviour->timedEventOccurred()));

  session->stop();
  session->stop();  // harmless again
}

// The session alone hears the manifest analysis: it keeps every playlist's
// total duration and hands the cue points on to a cue behaviour, on the
// axis of that stream's positions (from the end for live, from the start on
// demand), also to a behaviour made after the playlist was read.
TEST_F(BehaviourSetUpTest, DurationsAndCuePointsFlowFromTheManifestsThroughTheSession) {
  const std::string playlist =
      "#EXTM3U\n#EXTINF:10,\na.ts\n#EXT-X-CUE-OUT:10\n#EXTINF:10,\nb.ts\n"
      "#EXT-X-CUE-IN\n#EXTINF:10,\nc.ts\n";
  const std::string longer = playlist + "#EXTINF:10,\nd.ts\n";
  struct Case {
    std::optional<VideoType> type;
    CuePoint first, later;
  };
  const Case cases[] = {
      {VideoType::live, CuePoint(20, 10, CuePoint::CuePointType::breakStart),
       CuePoint(30, 20, CuePoint::CuePointType::breakStart)},
      {VideoType::vod, CuePoint(10, 20, CuePoint::CuePointType::breakStart),
       CuePoint(10, 20, CuePoint::CuePointType::breakStart)},
  };
  for (const Case& c : cases) {
    SetUp();
    ManifestParser& parser = Peer::manifestParser(*session);
    parser.setPlayListData(bytes(playlist));
    EXPECT_EQ(Peer::totalManifestDuration(*session), 30);
    // Set up after the first playlist: the cue points are handed over at once.
    session->setConfig(configOf(
        R"({"default": {}, "live": {"breakingAdsMode": "cue"}, "onDemand": {"breakingAdsMode": "cue"}})"));
    Peer::setVideoType(*session, *c.type);
    const auto cue = std::dynamic_pointer_cast<CuePointBehaviour>(Peer::behaviour(*session));
    ASSERT_TRUE(cue);
    EXPECT_EQ(cue->cuePoints(), std::vector{c.first});
    parser.setPlayListData(bytes(longer));
    parser.updateManifest();
    EXPECT_EQ(Peer::totalManifestDuration(*session), 40);
    EXPECT_EQ(cue->cuePoints(), std::vector{c.later});
  }
  // A stream in another mode follows the durations too.
  SetUp();
  session->setConfig(
      configOf(R"({"default": {}, "live": {}, "onDemand": {"breakingAdsMode": "os"}})"));
  Peer::manifestParser(*session).setPlayListData(bytes(playlist));
  EXPECT_EQ(Peer::totalManifestDuration(*session), 30);
}

}  // namespace
}  // namespace telvora
