/*
 * Tests the clock types. fromSeconds and toSeconds convert between seconds and ClockDuration.
 * ManualClock moves only when told, ScaledClock runs at real time times a factor, SteadyClock
 * follows real time from near zero, and WallClock's Unix time moves exactly with the clock it is
 * given. realDelayUntil turns a target clock time into a real wait, and gives zero for targets
 * already passed.
 */
#include <telvora/platform/Clock.hpp>

#include <gtest/gtest.h>

#include "base/WallClock.hpp"

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace telvora {
namespace {

using namespace std::chrono_literals;

// Seconds are rounded to the nearest nanosecond, values beyond the range saturate at max or min,
// and NaN becomes zero.
TEST(ClockTest, FromSecondsRoundsAndSaturates) {
  const struct {
    double seconds;
    ClockDuration expected;
  } cases[] = {
      {0.0, 0ns},
      {0.1, 100ms},
      {0.7, 700ms},  // truncating would give 699999999 ns
      {1.000000001, 1000000001ns},
      {-2.5, -2500ms},
      {10000.0, 10000s},
      {1e300, ClockDuration::max()},
      {std::numeric_limits<double>::infinity(), ClockDuration::max()},
      {-std::numeric_limits<double>::infinity(), ClockDuration::min()},
      {std::numeric_limits<double>::quiet_NaN(), 0ns},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fromSeconds(c.seconds), c.expected) << c.seconds;
  }
  EXPECT_DOUBLE_EQ(toSeconds(1500ms), 1.5);
}

TEST(ManualClockTest, MovesOnlyForwardAndOnlyWhenTold) {
  enum class Op { advance, set };
  ManualClock clock(5s);
  const struct {
    Op op;
    ClockDuration value;
    ClockDuration expected;
  } steps[] = {
      {Op::advance, 1s, 6s},
      {Op::advance, 0s, 6s},
      {Op::advance, -3s, 6s},  // never backwards
      {Op::set, 10s, 10s},
      {Op::set, 2s, 10s},  // ignored
      {Op::set, 10s, 10s},
      {Op::advance, ClockDuration::max(), ClockDuration::max()},  // saturates
      {Op::advance, 1s, ClockDuration::max()},
  };
  EXPECT_EQ(clock.now(), 5s);
  for (const auto& step : steps) {
    if (step.op == Op::advance) {
      clock.advance(step.value);
    } else {
      clock.set(step.value);
    }
    EXPECT_EQ(clock.now(), step.expected);
  }
  // For the farthest target, a manual clock reports nullopt rather than a real wait.
  EXPECT_EQ(clock.realDelayUntil(ClockDuration::max()), std::nullopt);
}

// Four threads each advance 1 ms a thousand times: 4 × 1000 × 1 ms = 4000 ms, so no advance may be
// lost.
TEST(ManualClockTest, ConcurrentAdvancesAllCount) {
  ManualClock clock;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&clock] {
      for (int i = 0; i < 1000; ++i) {
        clock.advance(1ms);
        clock.set(clock.now() - 1ms);  // a set into the past never loses an advance
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(clock.now(), 4000ms);
}

TEST(ScaledClockTest, FactorMustBeFiniteAndPositive) {
  const struct {
    double given;
    double taken;
  } cases[] = {
      {10.0, 10.0},
      {0.5, 0.5},
      {0.0, 1.0},
      {-2.0, 1.0},
      {std::numeric_limits<double>::infinity(), 1.0},
      {std::numeric_limits<double>::quiet_NaN(), 1.0},
  };
  for (const auto& c : cases) {
    // A zero, negative, infinite or NaN factor falls back to 1.
    EXPECT_EQ(ScaledClock(c.given).factor(), c.taken) << c.given;
  }
}

// Real clocks: short waits, tolerant bounds.
TEST(ScaledClockTest, RunsFasterThanRealTime) {
  ScaledClock clock(10.0);
  const auto realStart = std::chrono::steady_clock::now();
  const ClockDuration clockStart = clock.now();
  std::this_thread::sleep_for(20ms);
  const ClockDuration clockElapsed = clock.now() - clockStart;
  const auto realElapsed = std::chrono::steady_clock::now() - realStart;
  // 20 ms of sleep at factor 10 is at least 200 ms of clock time. The upper bound uses the
  // measured real time, since a sleep can overrun, plus 1 ms of slack.
  EXPECT_GE(clockElapsed, 200ms);
  EXPECT_LE(clockElapsed, realElapsed * 10 + 1ms);

  // One clock second ahead is a tenth of a real second away.
  const auto delay = clock.realDelayUntil(clock.now() + 1s);
  ASSERT_TRUE(delay.has_value());
  EXPECT_LE(*delay, 100ms);
  // The bound is 90 to 100 ms because real time passes between the two now() calls.
  EXPECT_GE(*delay, 90ms);
  // A target behind the clock, even min, gives zero delay, never a negative one.
  EXPECT_EQ(clock.realDelayUntil(clock.now() - 1s), 0ns);
  EXPECT_EQ(clock.realDelayUntil(ClockDuration::min()), 0ns);

  // A slow clock cannot overflow the delay to a far target.
  EXPECT_EQ(ScaledClock(0.5).realDelayUntil(ClockDuration::max()), ClockDuration::max());
}

TEST(SteadyClockTest, StartsAtZeroAndReportsRealDelays) {
  SteadyClock clock;
  const ClockDuration first = clock.now();
  EXPECT_GE(first, 0ns);
  // The clock counts from near zero, not from some system epoch.
  EXPECT_LT(first, 1s);
  EXPECT_GE(clock.now(), first);

  const auto delay = clock.realDelayUntil(clock.now() + 50ms);
  ASSERT_TRUE(delay.has_value());
  EXPECT_LE(*delay, 50ms);
  // The 50 ms target lies at most 50 ms away, minus what already passed, and more than 25 ms.
  EXPECT_GT(*delay, 25ms);
  EXPECT_EQ(clock.realDelayUntil(first), 0ns);
  EXPECT_EQ(clock.realDelayUntil(ClockDuration::min()), 0ns);
}

TEST(WallClockTest, KeepsStepWithItsClock) {
  auto clock = std::make_shared<ManualClock>(10s);
  const double before =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  const WallClock wall(clock);
  const double start = wall.unixTime();
  EXPECT_GE(start, before);
  EXPECT_LT(start - before, 5.0);
  clock->advance(90s);  // a manual clock's minute and a half, however fast it went
  // The clock is manual, so the difference is exactly 90 seconds, with no real time mixed in.
  EXPECT_DOUBLE_EQ(wall.unixTime() - start, 90.0);
}

}  // namespace
}  // namespace telvora
