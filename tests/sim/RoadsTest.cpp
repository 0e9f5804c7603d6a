// Whole sessions along roads that once left the content paused, muted or
// covered, or lost a break: each is scripted here (stream, configuration,
// ad server, viewer) and checked by the simulator's invariants and by what
// its breaks played.

#include "sim/kit/SimRun.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace telvora::sim {
namespace {

AdAnswer ads(std::vector<std::int64_t> durations, double delay = 0) {
  return AdAnswer{AdAnswer::Kind::ads, std::move(durations), delay};
}
AdAnswer failing(double delay = 0) {
  return AdAnswer{AdAnswer::Kind::error, {}, delay};
}

ViewerStep at(double time, ViewerStep::Kind kind, double value = 0) {
  ViewerStep step;
  step.kind = kind;
  step.at = time;
  step.value = value;
  return step;
}
ViewerStep afterAd(double from, double offset, ViewerStep::Kind kind) {
  ViewerStep step = at(from, kind);
  step.afterAdStart = true;
  step.offset = offset;
  return step;
}

// On-demand content of `segments` segments of 6 s, with `onDemand` as its
// stream configuration.
Scenario onDemand(std::int64_t segments, const std::string& onDemand, std::vector<AdAnswer> answers,
                  std::vector<ViewerStep> viewer = {}) {
  Scenario scenario;
  scenario.stream.segmentSeconds = 6;
  scenario.stream.segmentCount = segments;
  scenario.stream.segmentBytes = 16;
  scenario.config = R"({"default": {}, "live": {}, "onDemand": )" + onDemand + "}";
  scenario.adAnswers = std::move(answers);
  scenario.viewer = std::move(viewer);
  scenario.duration = static_cast<double>(segments) * 6 + 240;
  return scenario;
}

std::string traceOf(const Report& report) {
  std::string trace;
  for (const std::string& line : report.trace)
    trace += "  " + line + "\n";
  return trace;
}

// The scenario played, holding every invariant.
Report watched(const Scenario& scenario) {
  Report report = runScenario(scenario);
  EXPECT_FALSE(report.violation) << *report.violation << " at " << report.at << "\n"
                                 << traceOf(report);
  return report;
}

// The same, on-demand content played to its end.
Report played(const Scenario& scenario) {
  Report report = watched(scenario);
  EXPECT_TRUE(report.contentEnded) << traceOf(report);
  return report;
}

const std::string kPre = R"("prerollAdConfig": {"vastUrl": "http://ads.sim/tag/pre"})";
const std::string kMid = R"("midrollAdConfig": {"vastUrl": "http://ads.sim/tag/mid")";

// On-demand slots with a pre-roll and a slot at 0 s: the slot's break runs
// right after the pre-roll, under the same cover, and the content starts
// after it (the cover once stayed with the content paused for good).
TEST(Roads, APreRollAndASlotAtTheFirstSecondBothPlayAndTheContentStarts) {
  const Report report = played(
      onDemand(10,
               R"({"breakingAdsMode": "default", "prerollPods": 1, "maxPrerollTime": 15, )" + kPre +
                   ", " + kMid + R"(}, "slots": [{"time": 0, "maxPods": 1, "maxDuration": 20}]})",
               {ads({10})}));
  ASSERT_EQ(report.breaks.size(), 2u);
  EXPECT_TRUE(report.breaks[0].preroll);
  EXPECT_FALSE(report.breaks[1].preroll);
  EXPECT_NEAR(report.breaks[1].position, 0, 0.5);
  EXPECT_GE(report.breaks[1].adsCompleted, 1);
}

// Cue mode on demand: the marked range from 30 to 42 s plays one break, at
// 30 s of content (it once came at the mirrored place, 71 times in a row).
TEST(Roads, OnDemandCueRangesPlayOnceWhereTheyBegin) {
  Scenario scenario = onDemand(20, R"({"breakingAdsMode": "cue", )" + kMid + "}}", {ads({5, 5})});
  scenario.stream.cueBreaks = {{5, 2}};
  const Report report = played(scenario);
  ASSERT_EQ(report.breaks.size(), 1u);
  EXPECT_NEAR(report.breaks[0].position, 30, 1);
  EXPECT_EQ(report.breaks[0].adsCompleted, 2);

  // A seek back into the range after the break does not bring it again.
  scenario.viewer = {at(60, ViewerStep::Kind::seek, 32)};
  EXPECT_EQ(played(scenario).breaks.size(), 1u);
}

// On-demand slots whose ads come after the slot's second: the break starts
// late and plays out (the next tick once cut its first ad off).
TEST(Roads, ASlotWhoseAdsComeLateStartsLateAndPlaysOut) {
  const Report report =
      played(onDemand(10,
                      R"({"breakingAdsMode": "default", )" + kMid +
                          R"(}, "slots": [{"time": 20, "maxPods": 2, "maxDuration": 30}]})",
                      {ads({10, 10}, 18)}));
  ASSERT_EQ(report.breaks.size(), 1u);
  EXPECT_GT(report.breaks[0].position, 21);
  EXPECT_EQ(report.breaks[0].adsCompleted, 2);
}

// A skip leaves 6 s of a break with nothing left to play; the ad still on
// its way comes after the skip, with word that below 8 s no more are
// wanted. The break plays what came and ends, and the content plays on (it
// once waited for ever under the cover).
TEST(Roads, ABreakThatRunsDryAfterASkipEndsWhenNoMoreAdsAreWanted) {
  const Report report =
      played(onDemand(10,
                      R"({"breakingAdsMode": "default", "stopFetchingAdsBellowXRemainingSec": 8,
          "midrollAdConfig": {"vastUrl": "http://ads.sim/tag/mid", "skip": true,
                              "skipTimer": 1, "skipDisplay": 3},
          "slots": [{"time": 10, "maxPods": 3, "maxDuration": 30}]})",
                      {ads({24}), ads({3}, 12)}, {afterAd(0, 2, ViewerStep::Kind::skip)}));
  ASSERT_EQ(report.breaks.size(), 1u);
  EXPECT_EQ(report.breaks[0].adsSkipped, 1);
  EXPECT_EQ(report.breaks[0].adsStarted, 2);
  EXPECT_EQ(report.breaks[0].adsCompleted, 1);
}

// Live content of a 10-segment window of 6 s from clock 0 (the viewer
// starts at 42 s of stream, so stream second S plays near clock S - 42),
// with `live` as its stream configuration.
Scenario live(const std::string& live, std::vector<AdAnswer> answers,
              std::vector<ViewerStep> viewer = {}) {
  Scenario scenario;
  scenario.stream.live = true;
  scenario.stream.segmentSeconds = 6;
  scenario.stream.segmentCount = 10;
  scenario.stream.segmentBytes = 16;
  scenario.config = R"({"default": {}, "onDemand": {}, "live": )" + live + "}";
  scenario.adAnswers = std::move(answers);
  scenario.viewer = std::move(viewer);
  scenario.duration = 400;
  return scenario;
}

// Live slots whose first slot can never have a break (too short, or with
// no maxDuration): it is passed over, with the reason in the debug record,
// and the two slots after it each play one break. It once held back every
// later slot for good, left the notice up, and kept the tick fast.
TEST(Roads, ALiveSlotTooShortToRunIsPassedOverAndTheLaterSlotsPlay) {
  const struct {
    const char* firstSlot;
    const char* reason;
  } cases[] = {
      {R"({"time": 20, "maxPods": 1, "maxDuration": 2})",
       "slot at 20 s: maxDuration 2 s is below 3 s"},
      {R"({"time": 20, "maxPods": 1})", "slot at 20 s: no maxDuration"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.firstSlot);
    const double seconds = 240;
    Scenario scenario =
        live(R"({"breakingAdsMode": "default", )" + kMid + R"(}, "slots": [)" + c.firstSlot +
                 R"(, {"time": 60, "maxPods": 1, "maxDuration": 15},
                                     {"time": 120, "maxPods": 1, "maxDuration": 15}]})",
             {ads({10})});
    scenario.duration = seconds;
    const Report report = watched(scenario);
    ASSERT_EQ(report.breaks.size(), 2u);
    for (const Report::Break& played : report.breaks)
      EXPECT_EQ(played.adsCompleted, 1);
    // The content plays on between the breaks, and the last break comes
    // about 60 s of content after the one before it.
    EXPECT_NEAR(report.breaks[1].at - report.breaks[0].at, 60 + 10, 3);
    EXPECT_EQ(report.passedOver, c.reason);
    // The notice counts down 5 s before a break and goes with it.
    EXPECT_LE(report.longestNotice, 6);
    // A tick a second, and 20 a second only in the few seconds before each
    // break.
    EXPECT_LT(report.timedEvents, static_cast<std::size_t>(2 * seconds));
  }
}

// Pre-roll pods and times near the integer limit in on-demand content with
// one slot (a pre-roll time near 2^63 once wrapped the break's deadline
// into the past: the ad tag was fetched twice a second all session and
// nothing played). A pre-roll as long as that is cut to a day and plays
// ads back to back, fetching about once per ad it plays; a short one plays
// and the content plays to its end; negative values ask for none.
TEST(Roads, HugePrerollValuesSaturateInsteadOfOverflowing) {
  const struct {
    const char* values;
    bool endless;  // the pre-roll outlasts the run
  } cases[] = {
      {R"("prerollPods": 9223372036854775807, "maxPrerollTime": 9223372036854775807)", true},
      {R"("prerollPods": 9007199254740993, "maxPrerollTime": 9007199254740993)", true},
      {R"("prerollPods": 1, "maxPrerollTime": 9223372036854775000)", false},
      {R"("prerollPods": 9223372036854775807, "maxPrerollTime": 15)", false},
      {R"("prerollPods": -9223372036854775807, "maxPrerollTime": -9223372036854775807)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.values);
    const Scenario scenario =
        onDemand(10,
                 R"({"breakingAdsMode": "default", )" + std::string(c.values) + ", " + kPre + ", " +
                     kMid + R"(}, "slots": [{"time": 30, "maxPods": 1, "maxDuration": 15}]})",
                 {ads({10})});
    const Report report = watched(scenario);
    ASSERT_FALSE(report.breaks.empty());
    EXPECT_EQ(report.contentEnded, !c.endless);
    if (c.endless) {
      ASSERT_EQ(report.breaks.size(), 1u);
      EXPECT_GE(report.breaks[0].adsCompleted, 20);
      EXPECT_LE(report.adRequests, static_cast<std::size_t>(report.breaks[0].adsStarted) + 13);
    } else {
      EXPECT_LE(report.adRequests, 4u);
    }
  }
}

const std::string kInterval = R"({"breakingAdsMode": "os", "midrollTime": 20, "midrollPods": 1,
                                  "maxMidrollTime": 15, )" +
                              kMid + "}}";

// Live interval breaks of one ad for an hour, each answer bringing three:
// the pool fills the next breaks without a fetch for each, and holds few
// ads (it once fetched for every break and grew to 156 ads in an hour).
TEST(Roads, AnHourOfBreaksKeepsThePoolSmallAndFetchesOnlyWhenItRunsLow) {
  Scenario scenario = live(kInterval, {ads({10, 10, 10})});
  scenario.duration = 3600;
  const Report report = watched(scenario);
  ASSERT_GE(report.breaks.size(), 60u);
  EXPECT_LE(report.mostPooled, 3u);
  EXPECT_LE(report.adRequests, report.breaks.size() / 3 + 2);
}

// The host starts the session again once the stream is set up, or stops it
// and starts it again: the new ad player knows the video type and the close
// callback, so the content is paused under the ad and the close button is
// there (both checked at every step), and the break plays.
TEST(Roads, AnAdPlayerMadeByALaterStartGetsEverythingTheSchedulerKnows) {
  for (const auto& viewer :
       {std::vector<ViewerStep>{at(8, ViewerStep::Kind::start)},
        std::vector<ViewerStep>{at(5, ViewerStep::Kind::stop), at(8, ViewerStep::Kind::start)}}) {
    const Report report = played(onDemand(10, kInterval, {ads({10})}, viewer));
    ASSERT_FALSE(report.breaks.empty());
    EXPECT_EQ(report.breaks[0].adsCompleted, 1);
  }
}

// prepareURL again (new content in the same screen) starts a clean session:
// its breaks come as for the first (none came at all once).
TEST(Roads, ASecondPrepareURLGetsItsOwnBreaks) {
  const Report report =
      played(onDemand(20, kInterval, {ads({10})}, {at(40, ViewerStep::Kind::prepareAgain)}));
  int afterward = 0;
  for (const Report::Break& seen : report.breaks) {
    if (seen.at > 40) afterward += seen.adsCompleted;
  }
  EXPECT_GE(afterward, 1);
}

// Two taps on the skip button before it goes skip one ad: the break plays
// the other two (the second tap once skipped an ad never shown).
TEST(Roads, TwoQuickSkipTapsSkipOneAd) {
  const Report report =
      played(onDemand(10,
                      R"({"breakingAdsMode": "default",
          "midrollAdConfig": {"vastUrl": "http://ads.sim/tag/mid", "skip": true,
                              "skipTimer": 1, "skipDisplay": 3},
          "slots": [{"time": 5, "maxPods": 3, "maxDuration": 40}]})",
                      {ads({10, 10, 10})}, {afterAd(0, 3, ViewerStep::Kind::doubleSkip)}));
  ASSERT_EQ(report.breaks.size(), 1u);
  EXPECT_EQ(report.breaks[0].adsStarted, 3);
  EXPECT_EQ(report.breaks[0].adsSkipped, 1);
  EXPECT_EQ(report.breaks[0].adsCompleted, 2);
}

// The first break's second fetch hangs until it times out, long after that
// break is over; the second break fetches its own ads and plays them (the
// stale failure once gave it up before it had asked for any).
TEST(Roads, AFetchLeftOverFromTheLastBreakDecidesNothingForTheNext) {
  const Report report = played(onDemand(
      20,
      R"({"breakingAdsMode": "os", "midrollTime": 20, "midrollPods": 2, "maxMidrollTime": 10, )" +
          kMid + "}}",
      {ads({5}), failing(70), ads({5}), ads({5}), ads({5}), ads({5})}));
  ASSERT_GE(report.breaks.size(), 2u);
  EXPECT_GE(report.breaks[1].adsCompleted, 1);
}

// Found by the simulator: a wrapper says nothing of its ad's length, and the
// 30 s ad behind it was played in a 17 s pre-roll, holding the content past
// the break's end. Known once the ad has loaded, it is passed over.
TEST(Roads, AWrappedAdLongerThanTheBreakIsPassedOver) {
  const Report report =
      played(onDemand(10, R"({"prerollPods": 2, "maxPrerollTime": 17, )" + kPre + "}",
                      {AdAnswer{AdAnswer::Kind::wrapper, {30}, 0}}));
  ASSERT_EQ(report.breaks.size(), 1u);
  EXPECT_EQ(report.breaks[0].adsStarted, 0);
}

// Found by the simulator: in cue mode a break played ads beyond its ad
// count (a pre-roll of 2 played 3).
TEST(Roads, ABreakInCueModeKeepsToItsAdCount) {
  Scenario scenario = onDemand(
      10, R"({"breakingAdsMode": "cue", "prerollPods": 2, "maxPrerollTime": 60, )" + kPre + "}",
      {ads({10, 10, 10})});
  const Report report = played(scenario);
  ASSERT_EQ(report.breaks.size(), 1u);
  EXPECT_EQ(report.breaks[0].adsStarted, 2);
}

// Live cue mode: the viewer pauses for 186 s inside the 18 s range from
// stream second 120 while the playlist moves on, and plays again from the
// window's oldest segment, before the range from 360 s. Each range plays
// one break (the first once played one after another for as long as the
// playhead stood in it: 14 breaks, 54 ads), as without the pause.
TEST(Roads, ALiveRangeGetsOneBreakHoweverLongThePlayheadStandsInIt) {
  Scenario scenario = live(R"({"breakingAdsMode": "cue", )" + kMid + "}}", {ads({5, 5})},
                           {at(84, ViewerStep::Kind::pause), at(270, ViewerStep::Kind::play)});
  scenario.stream.cueBreaks = {{20, 3}, {60, 3}};
  EXPECT_EQ(watched(scenario).breaks.size(), 2u);
  scenario.viewer.clear();
  EXPECT_EQ(watched(scenario).breaks.size(), 2u);
}

// Live cue mode: the playlist stops updating at clock 90, its end (stream
// 150 s) inside the range from 120 s that its CUE-OUT says lasts 36 s. The
// player stalls at the end with the playhead in the range: that is a stall,
// and the range plays one break (it once played break after break over the
// frozen content, without end).
TEST(Roads, APlaylistThatStopsUpdatingInARangeIsAStallNotNewBreaks) {
  Scenario scenario = live(R"({"breakingAdsMode": "cue", )" + kMid + "}}", {ads({5, 5})});
  scenario.stream.cueBreaks = {{20, 6}};
  scenario.stream.standsStillFrom = 90;
  EXPECT_EQ(watched(scenario).breaks.size(), 1u);
}

// A live stream whose media sequence starts over at 0 at clock 100 (its
// packager restarted): the player goes on with the new window, and the
// interval breaks keep coming as without the restart (the simulated player
// once froze for 75 s, taking the new playlists for stale ones).
TEST(Roads, ALiveStreamThatRestartsItsMediaSequencePlaysOn) {
  Scenario scenario = live(kInterval, {ads({10})});
  scenario.duration = 300;
  const std::size_t steady = watched(scenario).breaks.size();
  scenario.stream.restartsAt = 100;
  EXPECT_GE(steady, 8u);
  EXPECT_EQ(watched(scenario).breaks.size(), steady);
}

// Cue mode with an audio rendition and a second variant, the player
// switching between the variants before and inside the ranges: each range
// plays its break as without them (the audio playlist once emptied the cue
// list: no break at all).
TEST(Roads, RenditionsAndVariantSwitchesKeepTheMarkedBreaks) {
  const auto switches = [](std::vector<double> times) {
    std::vector<ViewerStep> steps;
    for (double time : times)
      steps.push_back(at(time, ViewerStep::Kind::switchVariant));
    return steps;
  };
  Scenario onDemandRun = onDemand(20, R"({"breakingAdsMode": "cue", )" + kMid + "}}", {ads({5, 5})},
                                  switches({10, 31}));
  onDemandRun.stream.cueBreaks = {{5, 2}, {14, 2}};
  onDemandRun.stream.audioRendition = true;
  onDemandRun.stream.secondVariant = true;
  EXPECT_EQ(played(onDemandRun).breaks.size(), 2u);

  Scenario liveRun =
      live(R"({"breakingAdsMode": "cue", )" + kMid + "}}", {ads({5, 5})}, switches({40, 80, 85}));
  liveRun.stream.cueBreaks = {{20, 3}, {60, 3}};
  liveRun.stream.audioRendition = true;
  liveRun.stream.secondVariant = true;
  const Report report = watched(liveRun);
  EXPECT_EQ(report.breaks.size(), 2u);
  const auto read = [&report](const std::string& playlist) {
    return std::any_of(report.trace.begin(), report.trace.end(), [&](const std::string& line) {
      return line.find("playlist /s/" + playlist) != std::string::npos;
    });
  };
  EXPECT_TRUE(read("hi.m3u8"));
  EXPECT_TRUE(read("audio.m3u8"));
}

}  // namespace
}  // namespace telvora::sim
