/*
 * Drives BreakSpacing with ticks that carry a content position, a polling delay, a clock time and
 * a playback rate, then checks when it refuses a break and how many ads it allows. The first test
 * measures the content gap since a break ended. That gap counts clock time times rate, so a paused
 * break and a seek add nothing extra. The second test counts breaks and ads started in the last
 * hour of content against the caps.
 */
#include "scheduling/BreakSpacing.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace telvora {
namespace {

// Content played at normal rate, one tick a second, from `from` for
// `seconds`.
void play(BreakSpacing& spacing, double& position, double& clock, double seconds) {
  // Runs whole ticks until the clock reaches `clock + seconds`, so a fractional length rounds up.
  // Position and clock move together at rate 1.
  for (double end = clock + seconds; clock < end;) {
    clock += 1;
    position += 1;
    spacing.count(PlaybackProgress(position, 1, clock, 1));
  }
}

TEST(BreakSpacing, AGapCountsContentPlayedSinceTheLastBreakEnded) {
  BreakSpacing spacing;
  spacing.setRules({60.0, std::nullopt, std::nullopt});
  double position = 0, clock = 0;
  spacing.count(PlaybackProgress(position, 1, clock, 1));
  EXPECT_FALSE(spacing.refusal()) << "no break yet";
  spacing.breakStarted();
  // A paused break: its clock time is no content.
  for (int i = 0; i < 30; ++i)
    spacing.count(PlaybackProgress(position, 1, clock += 1, 0));
  spacing.breakEnded();
  play(spacing, position, clock, 59);
  ASSERT_TRUE(spacing.refusal());
  // The paused break's 30 clock seconds at rate 0 added nothing, leaving 59 content seconds
  // against the 60 minimum.
  EXPECT_EQ(*spacing.refusal(), "59.0 s of content since the last break, minBreakGap 60.0");
  // A seek forward counts no more than the time it took.
  position += 500;
  // The clock moves 0.5 s, so the 500-s jump counts only 0.5, giving 59.5 s, still under 60.
  spacing.count(PlaybackProgress(position, 1, clock += 0.5, 1));
  EXPECT_TRUE(spacing.refusal());
  // One more second brings the gap to 60.5, which meets the minimum.
  play(spacing, position, clock, 1);
  EXPECT_FALSE(spacing.refusal());
}

TEST(BreakSpacing, CapsCountTheLastHourOfContent) {
  struct Case {
    const char* name;
    BreakSpacing::Rules rules;
    int breaks;  // started `apart` seconds of content apart, each with `ads` ads
    int ads;
    double apart;
    bool refused;  // a break now
    std::optional<std::int64_t> adsAllowed;
  };
  // In the seven-break case, breaks start at 1200, 2400 … 8400 s of content and the check comes at
  // 8460. The hour back from there reaches 4860 and holds three breaks. With 1800 apart, breaks at
  // 3600 and 5400 leave 6 of the 9 ads, so 3 more are allowed.
  const Case cases[] = {
      {"under the break cap", {std::nullopt, 4, std::nullopt}, 3, 1, 600, false, std::nullopt},
      {"at the break cap", {std::nullopt, 4, std::nullopt}, 4, 1, 600, true, std::nullopt},
      {"seven, three of them in the last hour",
       {std::nullopt, 4, std::nullopt},
       7,
       1,
       1200,
       false,
       std::nullopt},
      {"ads left under the ad cap", {std::nullopt, std::nullopt, 10}, 3, 3, 600, false, 1},
      {"no ad left", {std::nullopt, std::nullopt, 9}, 3, 3, 600, true, 0},
      {"ads an hour ago count no more", {std::nullopt, std::nullopt, 9}, 3, 3, 1800, false, 3},
      {"a cap of none", {std::nullopt, 0, std::nullopt}, 0, 0, 600, true, std::nullopt},
      {"no caps", {}, 20, 5, 600, false, std::nullopt},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    BreakSpacing spacing;
    spacing.setRules(test.rules);
    double position = 0, clock = 0;
    spacing.count(PlaybackProgress(position, 1, clock, 1));
    for (int i = 0; i < test.breaks; ++i) {
      play(spacing, position, clock, test.apart);
      spacing.breakStarted();
      for (int j = 0; j < test.ads; ++j)
        spacing.adStarted();
      spacing.breakEnded();
    }
    play(spacing, position, clock, 60);
    EXPECT_EQ(spacing.refusal().has_value(), test.refused) << spacing.refusal().value_or("");
    EXPECT_EQ(spacing.adsAllowed(), test.adsAllowed);
  }
}

}  // namespace
}  // namespace telvora
