/*
 * Checks that WorkQueue runs its tasks one at a time in posting order on a thread of its own, and
 * that it may be deleted by one of its tasks or while a task is under way.
 */
#include "base/WorkQueue.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

namespace telvora {
namespace {

TEST(WorkQueue, RunsTasksInOrderOnItsOwnThread) {
  WorkQueue queue("test.queue");
  std::vector<int> order;
  std::promise<std::thread::id> worker;
  for (int i = 0; i < 100; ++i)
    queue.async([&order, i] { order.push_back(i); });
  queue.async([&] {
    EXPECT_TRUE(queue.isCurrent());
    worker.set_value(std::this_thread::get_id());
  });
  // get() waits for the last task, so the 100 before it have run and order may be read here.
  EXPECT_NE(worker.get_future().get(), std::this_thread::get_id());
  EXPECT_FALSE(queue.isCurrent());
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(order[i], i);
}

TEST(WorkQueue, MayBeDestroyedByItsOwnTask) {
  auto* queue = new WorkQueue("test.self");
  std::promise<void> done;
  queue->async([queue, &done] {
    // The task deletes the queue that is running it; done is set only after the delete returns.
    delete queue;
    done.set_value();
  });
  done.get_future().get();
  // The worker ends on its own; nothing it touches has gone away.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

TEST(WorkQueue, DestructionDropsWaitingTasks) {
  std::atomic<int> ran = 0;
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::thread releaser;
  {
    WorkQueue queue("test.drop");
    queue.async([&] {
      started.set_value();
      released.wait();
      ++ran;
    });
    for (int i = 0; i < 10; ++i)
      queue.async([&] { ++ran; });
    started.get_future().wait();
    // Released from another thread because leaving the scope blocks this one in the queue's
    // destructor until the first task ends.
    releaser = std::thread([&release] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      release.set_value();
    });
  }  // waits for the task under way
  releaser.join();
  EXPECT_EQ(ran, 1);  // the rest were dropped
}

}  // namespace
}  // namespace telvora
