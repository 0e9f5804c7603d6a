/*
 * Checks that an EventLoop belongs to the thread that constructs it. A task posted from another
 * thread runs on the loop's own thread, and, in builds with checks, a loop-owned call made from
 * elsewhere stops the program.
 */
#include "proxy/EventLoop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace telvora {
namespace {

TEST(EventLoopTest, BelongsToTheThreadThatMadeItAndRunsPostedTasksThere) {
  EventLoop loop;
  ASSERT_TRUE(loop.valid());
  EXPECT_TRUE(loop.isInLoopThread());
  std::atomic<bool> onLoopThread = false;
  std::thread other([&loop, &onLoopThread] {
    EXPECT_FALSE(loop.isInLoopThread());
    loop.post([&loop, &onLoopThread] { onLoopThread = loop.isInLoopThread(); });
    // The final expectation relies on run executing the already posted task before quit lets it
    // return.
    loop.quit();
  });
  loop.run();
  other.join();
  EXPECT_TRUE(onLoopThread);
}

#if !defined(NDEBUG) || defined(TELVORA_ENABLE_DCHECKS)
TEST(EventLoopDeathTest, ALoopOwnedCallFromAnotherThreadStopsTheProgram) {
  // The threadsafe style re-runs the test binary for the death check, which matters because the
  // test starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EventLoop loop;
  EXPECT_DEATH(std::thread([&loop] { loop.addTurnHook([] { return -1L; }); }).join(),
               "called off the proxy's loop thread");
}
#endif

}  // namespace
}  // namespace telvora
