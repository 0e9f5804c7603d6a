#include "scheduling/CuePointBehaviour.hpp"

#include "EventLog.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace telvora {
namespace {

using namespace test;
using Type = CuePoint::CuePointType;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
const std::string kTag = "http://ads/midroll";

StreamConfig cueConfig(std::optional<std::string> midrollTag = kTag) {
  StreamConfig config;
  config.breakingAdsMode = StreamConfig::Mode::cue;
  if (midrollTag) {
    config.midrollAdConfig = AdConfig();
    config.midrollAdConfig->vastUrl = midrollTag;
  }
  return config;
}

class CuePointBehaviourTest : public ::testing::Test {
 protected:
  void create(StreamConfig config = cueConfig(), VideoType type = VideoType::live) {
    behaviour = std::make_shared<CuePointBehaviour>(std::move(config), log.handler(), type);
  }
  // What the session does after the manifest analysis read a media playlist.
  void analysed(const std::vector<CuePoint>& cuePoints, double streamEnd = 0) {
    behaviour->cuePointsChanged(cuePoints, streamEnd);
  }

  EventLog log;
  std::shared_ptr<CuePointBehaviour> behaviour;
};

TEST_F(CuePointBehaviourTest, FollowsThePositionThroughOneBreak) {
  create();
  runTicks(*behaviour, log, {{120, 1, {}}});  // nothing analysed yet

  analysed({CuePoint(100, 70, Type::breakStart)});
  runTicks(*behaviour, log,
           {{200, 1, {wait(100)}},
            {115.5, 1, {wait(15.5)}},
            {115, 1, {prepare(30, 1000, kTag, 15)}},
            {100.5, 1, {prepare(30, 1000, kTag, 0.5)}},
            {100, 1, {start(30, 1000, kTag, 0)}},
            {80, 0.05, {start(10, 1000, kTag, -20)}},
            {70, 1, {start(0, 1000, kTag, -30)}},
            {69.9, 1, {wait(100000)}}});

  // Ticks go on regardless of pre-rolls and breaks shown.
  behaviour->ignoreEvents();
  behaviour->adFinished();
  runTicks(*behaviour, log, {{90, 1, {start(20, 1000, kTag, -10)}}});
}

TEST_F(CuePointBehaviourTest, WaitsForTheBreakNearestThePlayhead) {
  create();
  // Listed as the analysis walks back from the playlist's end: nearest it first.
  analysed({CuePoint(100, 70, Type::breakStart), CuePoint(300, 250, Type::video),
            CuePoint(500, 480, Type::breakStart)});
  runTicks(*behaviour, log,
           {{700, 1, {wait(200)}},
            {400, 1, {wait(100)}},
            {310, 1, {prepare(50, 1000, kTag, 10)}},
            {260, 1, {start(10, 1000, kTag, -40)}},
            {200, 1, {wait(100)}},
            {10, 1, {wait(100000)}}});

  analysed({});
  runTicks(*behaviour, log, {{400, 1, {wait(100000)}}});
}

TEST_F(CuePointBehaviourTest, EndMarkersStopTheAdsOnTheirSecond) {
  create(cueConfig(std::nullopt));
  analysed({CuePoint(0, 70, Type::breakEnd), CuePoint(200, 70.2, Type::breakEnd),
            CuePoint(100, 80, Type::breakStart), CuePoint(0, 81, Type::breakEnd)});
  runTicks(*behaviour, log,
           {{69.4, 1, {wait(100000)}},
            {69.5, 1, {stopAd(), stopAd(), wait(100000)}},
            {70.49, 1, {stopAd(), stopAd(), wait(100000)}},
            {70.5, 1, {wait(100000)}},
            // A marker listed after the deciding break is not reached.
            {80.6, 1, {start(0.6, 1000, std::nullopt, -19.4)}},
            {110, 1, {prepare(20, 1000, std::nullopt, 10)}}});
}

TEST_F(CuePointBehaviourTest, BrokenPositionsAndTimesAreHarmless) {
  create();
  analysed({CuePoint(0, kNaN, Type::breakEnd), CuePoint(0, kInf, Type::breakEnd),
            CuePoint(0, 1e300, Type::breakEnd), CuePoint(100, 70, Type::breakStart)});
  runTicks(*behaviour, log,
           {{kNaN, 1, {wait(100000)}},
            {kInf, 1, {wait(kInf)}},
            {-kInf, 1, {wait(100000)}},
            {1e300, 1, {wait(1e300 - 100)}},
            {90, 1, {start(20, 1000, kTag, -10)}}});

  analysed({CuePoint(kNaN, kNaN, Type::breakStart), CuePoint(kInf, -kInf, Type::breakStart)});
  runTicks(*behaviour, log, {{50, 1, {start(kInf, 1000, kTag, -kInf)}}});
}

// Live, a break is known by its place on the stream's timeline (the
// playlist's end there minus its timeStart): once the break the scheduler
// took up is over, the range is passed by, wherever the playlist and the
// playhead have moved, and a range the scheduler passed by is not.
TEST_F(CuePointBehaviourTest, LiveEachMarkedBreakPlaysOnceWhereverThePlaylistMoves) {
  create();
  analysed({CuePoint(100, 70, Type::breakStart)}, 1000);  // at 900 s of the stream
  runTicks(*behaviour, log, {{90, 1, {start(20, 1000, kTag, -10)}}});
  behaviour->breakStarted();
  runTicks(*behaviour, log, {{85, 1, {start(15, 1000, kTag, -15)}}});  // its own break goes on
  behaviour->adFinished();
  runTicks(*behaviour, log,
           {{85, 1, {wait(100000)}},     // the playhead stands still
            {110, 1, {wait(100000)}}});  // or goes back before it
  // 30 s later, paused: the range and the playhead both moved back 30 s.
  analysed({CuePoint(130, 100, Type::breakStart), CuePoint(40, 20, Type::breakStart)}, 1030);
  runTicks(*behaviour, log, {{115, 1, {wait(75)}}, {30, 1, {start(10, 1000, kTag, -10)}}});

  // A start the scheduler passed by (the first, while a break ran) is not
  // played: it starts again after the break.
  create();
  analysed({CuePoint(100, 70, Type::breakStart), CuePoint(130, 100, Type::breakStart)}, 1000);
  runTicks(*behaviour, log, {{120, 1, {start(20, 1000, kTag, -10)}}});
  behaviour->breakStarted();
  runTicks(*behaviour, log, {{95, 1, {start(25, 1000, kTag, -5)}}});
  behaviour->adFinished();
  runTicks(*behaviour, log, {{90, 1, {start(20, 1000, kTag, -10)}}, {125, 1, {wait(25)}}});
}

// On demand the cue points count from the playlist's start, like the
// position, and content paused for a break stays inside its range: each
// break plays once, and a seek back into it does not bring it again.
TEST_F(CuePointBehaviourTest, OnDemandEachMarkedBreakPlaysOnceWhereItBegins) {
  create(cueConfig(), VideoType::vod);
  analysed({CuePoint(40, 52, Type::breakStart), CuePoint(100, 130, Type::breakStart)});
  runTicks(*behaviour, log,
           {{10, 1, {wait(30)}},
            {25, 1, {prepare(12, 1000, kTag, 15)}},
            {40, 1, {start(12, 1000, kTag, 0)}},
            {40, 1, {start(12, 1000, kTag, 0)}},  // paused during the break
            {46, 1, {start(6, 1000, kTag, -6)}}});
  behaviour->adFinished();  // the break has been shown
  runTicks(*behaviour, log,
           {{40, 1, {wait(60)}},
            {47, 1, {wait(53)}},
            {20, 1, {wait(80)}},  // back before it: it does not come again
            {100, 1, {start(30, 1000, kTag, 0)}}});
  // A pre-roll's end (no start sent since) marks nothing.
  behaviour->adFinished();
  behaviour->adFinished();
  runTicks(*behaviour, log, {{120, 1, {wait(100000)}}});
  create(cueConfig(), VideoType::vod);
  analysed({CuePoint(40, 52, Type::breakStart)});
  behaviour->adFinished();
  runTicks(*behaviour, log, {{41, 1, {start(11, 1000, kTag, -1)}}});
}

}  // namespace
}  // namespace telvora
