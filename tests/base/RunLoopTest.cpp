/*
 * Exercises RunLoop through a fixture that drives a fresh loop on a ManualClock, so loop time
 * moves only when runFor() advances it or a test moves the clock itself. Tasks mostly record their
 * names in a shared log, and the tests compare that log, or lists of firing times, with the order
 * the loop keeps: posted tasks before timers found due later, due timers in scheduling order,
 * repeating timers on a fixed grid. Other tests cover Timer handles as owners of their schedule,
 * posting and invalidating from other threads, stop(), reset(), drain(), swapping clocks and the
 * shared main loop.
 */
#include <telvora/platform/RunLoop.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace telvora {
namespace {

using namespace std::chrono_literals;

class RunLoopTest : public ::testing::Test {
 protected:
  // The returned task captures this, so it writes to the fixture's log and may run only while the
  // fixture is alive.
  RunLoop::Task record(std::string name) {
    return [this, name] { log.push_back(name); };
  }

  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  // clock is declared above loop so it is already built when the loop takes it; members initialise
  // in declaration order.
  RunLoop loop{clock};
  std::vector<std::string> log;
};

TEST_F(RunLoopTest, TasksRunInOrderAndDueTimersQueueBehindThem) {
  loop.asyncAfter(1s, record("t1 at 1s"));
  // The handle is kept in t2 because dropping a Timer cancels its timer, as HandleOwnsTheSchedule
  // shows.
  Timer t2 = loop.scheduleTimer(1s, false, [this] {
    log.push_back("t2 at 1s");
    loop.async(record("posted by t2"));
  });
  loop.asyncAfter(1s, record("t3 at 1s"));
  loop.asyncAfter(500ms, record("t0 at 0.5s"));
  loop.async(record("a"));
  loop.async([this] {
    log.push_back("b");
    loop.async(record("posted by b"));
  });

  // The manual clock is still at zero, so no timer is due: the three tasks are a, b and the one b
  // posts, which runUntilIdle() also runs before returning.
  EXPECT_EQ(loop.runUntilIdle(), 3u);
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "posted by b"}));

  log.clear();
  // Moves the manual clock 1 s; t0 comes first because it is due at 0.5 s.
  loop.runFor(1s);
  // Timers due together run in the order they were scheduled, and a task
  // posted by one runs after the others already due.
  EXPECT_EQ(log, (std::vector<std::string>{"t0 at 0.5s", "t1 at 1s", "t2 at 1s", "t3 at 1s",
                                           "posted by t2"}));
}

TEST_F(RunLoopTest, TimerThatFellDueRunsAfterTasksAlreadyWaiting) {
  loop.asyncAfter(1s, record("timer"));
  clock->advance(2s);  // due, but the loop has not looked yet
  loop.async(record("a"));
  loop.async(record("b"));
  // Three, counting the timer: it was due before a and b were posted, yet runs after them because
  // the loop finds it due only when it next looks.
  EXPECT_EQ(loop.runUntilIdle(), 3u);
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "timer"}));
}

TEST_F(RunLoopTest, RepeatingTimerFiresAtEveryMultipleOfItsInterval) {
  // Each row gives an interval, how long to run, in how many runFor() calls, and the firings
  // expected; for example 250 ms over 1 s in ten 100 ms calls fires at 250, 500, 750 and 1000 ms,
  // so splitting the run must not shift the grid.
  const struct {
    ClockDuration interval;
    ClockDuration runFor;
    int steps;  // runFor split into this many calls
    int firings;
  } cases[] = {
      {100ms, 1s, 1, 10},  {100ms, 1s, 4, 10}, {300ms, 1s, 1, 3}, {250ms, 1s, 10, 4},
      {1ms, 10ms, 1, 10},  {0ms, 10ms, 1, 10},  // a repeat interval below 1 ms is 1 ms
      {-5ms, 10ms, 2, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.interval.count() << " ns over " << c.runFor.count() << " ns in " << c.steps);
    // Drops the previous row's state; the clock keeps its time, which is why firing times are
    // measured from start.
    loop.reset();
    const ClockDuration start = clock->now();
    std::vector<ClockDuration> firedAt;
    Timer timer =
        loop.scheduleTimer(c.interval, true, [&] { firedAt.push_back(loop.now() - start); });
    for (int i = 0; i < c.steps; ++i)
      loop.runFor(c.runFor / c.steps);

    // Zero and negative intervals count as 1 ms, so those rows expect firings at 1, 2 and on to 10
    // ms.
    const ClockDuration interval = std::max(c.interval, ClockDuration(1ms));
    std::vector<ClockDuration> expected;
    for (int k = 1; k <= c.firings; ++k)
      expected.push_back(k * interval);
    EXPECT_EQ(firedAt, expected);
    // runFor() moves the manual clock by exactly what it was given, summed over the steps.
    EXPECT_EQ(clock->now() - start, c.runFor);
    EXPECT_TRUE(timer.isValid());
  }
}

TEST_F(RunLoopTest, LateRepeatingTimerSkipsTheFiringsItMissed) {
  std::vector<ClockDuration> firedAt;
  Timer timer = loop.scheduleTimer(100ms, true, [&] { firedAt.push_back(loop.now()); });
  clock->advance(350ms);  // behind by three firings
  // Fires once, at 350 ms, for the missed firings at 100, 200 and 300 ms.
  loop.runUntilIdle();
  // Moves to 450 ms; the next firing is at 400 ms, still on the 100 ms grid from the start rather
  // than 100 ms after the late one.
  loop.runFor(100ms);
  EXPECT_EQ(firedAt, (std::vector<ClockDuration>{350ms, 400ms}));

  // Late by exactly two intervals: the late firing stands in for the one at
  // 700 ms too, so there is no burst.
  clock->set(700ms);
  loop.runUntilIdle();
  loop.runFor(100ms);
  EXPECT_EQ(firedAt, (std::vector<ClockDuration>{350ms, 400ms, 700ms, 800ms}));
}

TEST_F(RunLoopTest, LongOneShotFiresOnceExactlyWhenDue) {
  std::vector<ClockDuration> firedAt;
  Timer timer = loop.scheduleTimer(10000s, false, [&] { firedAt.push_back(loop.now()); });
  loop.runFor(9999s);
  EXPECT_TRUE(firedAt.empty());
  // A one-shot that has not fired keeps its handle valid; once it fires the handle turns invalid
  // and no later time brings it back.
  EXPECT_TRUE(timer.isValid());
  loop.runFor(1s);
  EXPECT_EQ(firedAt, (std::vector<ClockDuration>{10000s}));
  EXPECT_FALSE(timer.isValid());
  loop.runFor(100000s);
  EXPECT_EQ(firedAt.size(), 1u);
}

TEST_F(RunLoopTest, AsyncAfterRunsEachTaskAtItsTime) {
  std::vector<std::pair<std::string, ClockDuration>> ran;
  const auto at = [&](std::string name) {
    return [&ran, this, name] { ran.emplace_back(name, loop.now()); };
  };
  loop.asyncAfter(2s, at("two"));
  loop.asyncAfter(1s, at("one"));
  loop.asyncAfter(-1s, at("now"));  // a delay in the past is no delay
  loop.runFor(3s);
  // Due order, not posting order: two was posted first but runs last.
  EXPECT_EQ(ran, (std::vector<std::pair<std::string, ClockDuration>>{
                     {"now", 0s}, {"one", 1s}, {"two", 2s}}));
}

TEST_F(RunLoopTest, TimerTasksMayScheduleTimersPostTasksAndInvalidateThemselves) {
  // A chain of one-shots, each scheduling the next, is visited at each time.
  std::vector<ClockDuration> chain;
  // step captures itself by reference and asyncAfter() takes a copy each time, so each copy
  // schedules the next link 100 ms later until five have run.
  std::function<void()> step = [&] {
    chain.push_back(loop.now());
    if (chain.size() < 5) loop.asyncAfter(100ms, step);
  };
  loop.asyncAfter(100ms, step);

  int firings = 0;
  // Declared before the assignment so the timer's task can name its own handle.
  Timer repeating;
  repeating = loop.scheduleTimer(1s, true, [&] {
    // Invalidating inside its own firing stops the repeats after this one, while the task posted
    // in this same firing still runs, which is why the log ends at 3.
    if (++firings == 3) repeating.invalidate();
    loop.async([&] { log.push_back("posted at " + std::to_string(loop.now() / 1s)); });
  });

  loop.runFor(10s);
  EXPECT_EQ(chain, (std::vector<ClockDuration>{100ms, 200ms, 300ms, 400ms, 500ms}));
  EXPECT_EQ(firings, 3);
  EXPECT_FALSE(repeating.isValid());
  EXPECT_EQ(log, (std::vector<std::string>{"posted at 1", "posted at 2", "posted at 3"}));
}

TEST_F(RunLoopTest, HandleOwnsTheSchedule) {
  int fired = 0;
  {
    // Cancelled when dropped at the end of this scope, so it never adds 1.
    Timer dropped = loop.scheduleTimer(1s, false, [&] { ++fired; });
  }
  Timer replaced = loop.scheduleTimer(1s, true, [&] { fired += 100; });
  Timer kept = loop.scheduleTimer(1s, false, [&] { fired += 10; });
  // Move assignment cancels the repeating timer that replaced held, which would have added 100
  // each second.
  replaced = std::move(kept);  // the repeating timer goes, the one-shot stays
  Timer moved(std::move(replaced));
  EXPECT_FALSE(replaced.isValid());
  EXPECT_TRUE(moved.isValid());

  loop.runFor(5s);
  EXPECT_EQ(fired, 10);

  Timer empty;
  EXPECT_FALSE(empty.isValid());
  // Invalidating an empty handle does nothing.
  empty.invalidate();
}

TEST_F(RunLoopTest, InvalidateFromAnotherThread) {
  int firings = 0;
  Timer timer = loop.scheduleTimer(100ms, true, [&] {
    // The other thread is joined while the loop is still inside this task, so invalidate() must
    // return without waiting for the running task to end, or the test would hang.
    if (++firings == 3) std::thread([&timer] { timer.invalidate(); }).join();
  });
  loop.runFor(1s);
  EXPECT_EQ(firings, 3);
  EXPECT_FALSE(timer.isValid());
}

TEST_F(RunLoopTest, InvalidateRacingTheLoopStopsEveryTimer) {
  std::atomic<int> firings{0};
  std::vector<Timer> timers;
  for (int i = 0; i < 50; ++i) {
    // Fifty 1 ms timers fire many times in each 10 ms slice, so invalidation overlaps their
    // firings.
    timers.push_back(loop.scheduleTimer(1ms, true, [&firings] { ++firings; }));
  }
  std::atomic<bool> go{false};
  std::atomic<bool> finished{false};
  std::thread invalidator([&] {
    while (!go)
      std::this_thread::yield();
    for (auto& timer : timers)
      timer.invalidate();
    finished = true;
  });
  // go is set from a loop task, so the invalidating thread starts only once the loop is running.
  loop.async([&go] { go = true; });
  while (!finished)
    loop.runFor(10ms);  // the timers fire while they are invalidated
  invalidator.join();
  for (const auto& timer : timers)
    EXPECT_FALSE(timer.isValid());

  const int seen = firings;
  // A further second adds no firings: no invalidated timer fires again.
  loop.runFor(1s);
  EXPECT_EQ(firings, seen);
}

TEST_F(RunLoopTest, DroppedWorkReleasesWhatItCaptured) {
  auto captured = std::make_shared<int>(0);
  std::weak_ptr<int> watch = captured;
  Timer timer = loop.scheduleTimer(1s, true, [captured] {});
  loop.asyncAfter(1s, [captured] {});
  loop.async([captured] {});
  captured.reset();

  timer.invalidate();
  EXPECT_FALSE(watch.expired());  // still held by the two pending tasks
  // reset() destroys both pending tasks and with them the last owners of the int.
  loop.reset();
  EXPECT_TRUE(watch.expired());
}

TEST_F(RunLoopTest, ResetDropsEverythingAndTheLoopWorksOnAfterwards) {
  int ran = 0;
  loop.async([&] { ++ran; });
  loop.asyncAfter(1s, [&] { ++ran; });
  Timer timer = loop.scheduleTimer(1s, true, [&] { ++ran; });
  // This stop() is cleared by reset(), as the run() below shows.
  loop.stop();
  loop.reset();
  // reset() also invalidates the handles to the loop's timers.
  EXPECT_FALSE(timer.isValid());
  loop.runFor(5s);
  EXPECT_EQ(ran, 0);

  // The stop() made before reset() is gone too: run() runs until this one.
  loop.async([&] {
    log.push_back("ran");
    loop.stop();
  });
  loop.run();
  EXPECT_EQ(log, (std::vector<std::string>{"ran"}));

  // A repeating timer whose task resets the loop stops too.
  Timer resetting = loop.scheduleTimer(1s, true, [&] {
    ++ran;
    // Resetting inside the timer's own task ends it: ran goes from 0 to 1 only, and the handle
    // turns invalid.
    loop.reset();
  });
  loop.runFor(5s);
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(resetting.isValid());
}

TEST_F(RunLoopTest, LoopMayBeDestroyedWithHandlesAliveAndFromItsOwnTask) {
  Timer outliving;
  auto captured = std::make_shared<int>(0);
  std::weak_ptr<int> watch = captured;
  {
    RunLoop other(clock);
    outliving = other.scheduleTimer(1s, true, [captured] {});
    other.async([captured] {});
    captured.reset();
  }
  // Destroying the loop released its tasks' captures and invalidated the outliving handle;
  // invalidating it afterwards does nothing.
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(outliving.isValid());
  outliving.invalidate();

  auto owned = std::make_unique<RunLoop>(clock);
  // raw keeps the loop's address for the call below, since owned is null once the first task has
  // run.
  RunLoop* raw = owned.get();
  int after = 0;
  raw->async([&owned] { owned.reset(); });
  raw->async([&after] { ++after; });
  // The first task destroys the loop, so runUntilIdle() returns after one task and the second
  // never runs.
  EXPECT_EQ(raw->runUntilIdle(), 1u);
  EXPECT_EQ(owned, nullptr);
  EXPECT_EQ(after, 0);
}

TEST_F(RunLoopTest, PostsFromManyThreadsEachRunOnceInTheirOrder) {
  constexpr int kThreads = 4;
  constexpr int kPosts = 2000;
  std::vector<std::vector<int>> seen(kThreads);
  // total and seen change only inside tasks, which this thread runs during runUntil() and
  // runUntilIdle(), so they take no lock.
  int total = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPosts; ++i) {
        // Even numbers go through async(), odd ones through asyncAfter(0), so the two kinds can be
        // told apart afterwards.
        if (i % 2 == 0) {
          loop.async([&, t, i] {
            seen[t].push_back(i);
            ++total;
          });
        } else {
          loop.asyncAfter(0s, [&, t, i] {
            seen[t].push_back(i);
            ++total;
          });
        }
      }
    });
  }
  // The 30 s limit is real time; true once all 8000 tasks have run.
  EXPECT_TRUE(loop.runUntil([&] { return total == kThreads * kPosts; }, 30s));
  for (auto& thread : threads)
    thread.join();
  loop.runUntilIdle();
  EXPECT_EQ(total, kThreads * kPosts);
  for (int t = 0; t < kThreads; ++t) {
    // asyncAfter(0) tasks may run after later async() ones, but each kind
    // keeps its own order.
    std::vector<int> evens, odds;
    for (int i : seen[t])
      (i % 2 == 0 ? evens : odds).push_back(i);
    // Each kind holds 1000 of the thread's 2000 posts.
    ASSERT_EQ(evens.size(), static_cast<std::size_t>(kPosts / 2));
    ASSERT_EQ(odds.size(), static_cast<std::size_t>(kPosts / 2));
    EXPECT_TRUE(std::is_sorted(evens.begin(), evens.end()));
    EXPECT_TRUE(std::is_sorted(odds.begin(), odds.end()));
  }
}

TEST_F(RunLoopTest, RunUntilWakesForAPostFromAnotherThread) {
  bool done = false;
  // The loop has nothing to do until this post arrives, so runUntil() must wake on it rather than
  // wait on the manual clock.
  std::thread poster([this, &done] { loop.async([&done] { done = true; }); });
  EXPECT_TRUE(loop.runUntil([&] { return done; }, 30s));
  poster.join();
}

TEST_F(RunLoopTest, RunUntilGivesUpAfterItsRealTimeout) {
  loop.asyncAfter(1s, [] {});  // a manual clock never gets there by itself
  const auto start = std::chrono::steady_clock::now();
  // runUntil() leaves the manual clock where it is, so only the 30 ms real-time limit ends the
  // wait.
  EXPECT_FALSE(loop.runUntil([] { return false; }, 30ms));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, 30ms);
  EXPECT_LT(elapsed, 5s);
}

TEST_F(RunLoopTest, StopEndsRunAfterTheTaskUnderWay) {
  loop.async(record("a"));
  loop.async([this] {
    log.push_back("stops");
    loop.stop();
  });
  loop.async(record("left for later"));
  loop.run();
  // stop() ends run() once the stopping task returns, leaving the third task queued for
  // runUntilIdle().
  EXPECT_EQ(log, (std::vector<std::string>{"a", "stops"}));
  EXPECT_EQ(loop.runUntilIdle(), 1u);

  // From another thread, while run() runs or waits for work.
  std::atomic<bool> running{false};
  // running is set from a loop task, so stop() comes once run() is under way.
  loop.async([&running] { running = true; });
  std::thread stopper([&] {
    while (!running)
      std::this_thread::yield();
    loop.stop();
  });
  loop.run();
  stopper.join();
}

TEST_F(RunLoopTest, DrainRunsWhatIsDueAndSaysWhenTheNextTimerIs) {
  std::atomic<int> wakeUps{0};
  loop.setWakeUpHandler([&wakeUps] { ++wakeUps; });
  EXPECT_EQ(loop.drain(), std::nullopt);

  loop.async(record("task"));
  loop.asyncAfter(2s, record("timer"));
  Timer repeating = loop.scheduleTimer(3s, true, record("repeating"));
  std::thread([this] { loop.async(record("from a thread")); }).join();
  // Four: the task, the delayed task, the repeating timer and the post from the other thread.
  EXPECT_EQ(wakeUps, 4);

  // Runs the two posted tasks and answers the 2 s until the first timer.
  EXPECT_EQ(loop.drain(), 2s);
  EXPECT_EQ(log, (std::vector<std::string>{"task", "from a thread"}));
  clock->advance(500ms);
  EXPECT_EQ(loop.drain(), 1500ms);
  clock->advance(1500ms);
  // At 2 s the delayed task runs and the repeating timer, due at 3 s, is 1 s away.
  EXPECT_EQ(loop.drain(), 1s);
  clock->advance(1s);
  // At 3 s the repeating timer fires; its next firing is at 6 s.
  EXPECT_EQ(loop.drain(), 3s);
  EXPECT_EQ(log, (std::vector<std::string>{"task", "from a thread", "timer", "repeating"}));
  repeating.invalidate();
  EXPECT_EQ(loop.drain(), std::nullopt);

  loop.setWakeUpHandler(nullptr);
  loop.async([] {});
  EXPECT_EQ(wakeUps, 4);
}

TEST_F(RunLoopTest, IsCurrentFollowsTheFirstDrivingThread) {
  const auto onOtherThread = [this] {
    bool current = false;
    std::thread([&] { current = loop.isCurrent(); }).join();
    return current;
  };
  // Before any thread has driven the loop, every thread counts as current.
  EXPECT_TRUE(loop.isCurrent());
  EXPECT_TRUE(onOtherThread());
  loop.runUntilIdle();
  EXPECT_TRUE(loop.isCurrent());
  // Once this thread has run the loop, only this thread does.
  EXPECT_FALSE(onOtherThread());

  RunLoop other(clock);
  std::thread([&other] { other.runFor(1s); }).join();
  EXPECT_FALSE(other.isCurrent());
}

TEST_F(RunLoopTest, NewClockKeepsTheDueTimesOfPendingTimers) {
  loop.asyncAfter(5s, [this] { log.push_back(std::to_string(loop.now() / 1ms)); });
  auto later = std::make_shared<ManualClock>(4s);
  // The new clock already reads 4 s and the timer keeps its due time of 5 s, so it is 1 s away.
  loop.setClock(later);
  EXPECT_EQ(loop.clock(), later);
  EXPECT_EQ(loop.now(), 4s);
  loop.runFor(999ms);
  EXPECT_TRUE(log.empty());
  loop.runFor(1ms);
  EXPECT_EQ(log, (std::vector<std::string>{"5000"}));

  loop.setClock(nullptr);  // back to real time
  EXPECT_NE(std::dynamic_pointer_cast<SteadyClock>(loop.clock()), nullptr);
}

TEST_F(RunLoopTest, EmptyTasksAreIgnored) {
  loop.async(nullptr);
  loop.asyncAfter(1s, nullptr);
  Timer timer = loop.scheduleTimer(1s, true, nullptr);
  // A null task makes no timer, and drain() finds nothing pending.
  EXPECT_FALSE(timer.isValid());
  EXPECT_EQ(loop.drain(), std::nullopt);
}

TEST(RunLoopRealClockTest, RunUntilWaitsForATimer) {
  RunLoop loop;  // steady clock
  bool fired = false;
  // Real time: runUntil() waits until the 20 ms timer is due.
  loop.asyncAfter(20ms, [&fired] { fired = true; });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(loop.runUntil([&] { return fired; }, 10s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
}

TEST(RunLoopRealClockTest, ScaledClockRunsTenTimesFaster) {
  RunLoop loop(std::make_shared<ScaledClock>(10.0));
  int firings = 0;
  Timer timer = loop.scheduleTimer(100ms, true, [&firings] { ++firings; });
  const auto start = std::chrono::steady_clock::now();
  // One second of loop time; the elapsed bounds allow for the scale of ten with a little slack.
  loop.runFor(1s);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, 95ms);
  EXPECT_LT(elapsed, 1s);
  EXPECT_GE(loop.now(), 1s);
  // A busy machine (a sanitizer build beside other tests) may make a
  // repeating timer skip the firings it fell behind on, so only the bounds
  // are certain.
  EXPECT_GE(firings, 1);
  EXPECT_LE(firings, 10);
}

TEST(RunLoopMainTest, IsOneSteadyLoop) {
  RunLoop& main = RunLoop::main();
  // main() hands back the same loop on each call.
  EXPECT_EQ(&main, &RunLoop::main());
  EXPECT_NE(std::dynamic_pointer_cast<SteadyClock>(main.clock()), nullptr);
  bool ran = false;
  main.async([&ran] { ran = true; });
  main.runUntilIdle();
  EXPECT_TRUE(ran);
  // Empties the shared loop so nothing left here reaches other tests in the process.
  main.reset();
}

}  // namespace
}  // namespace telvora
