/*
 * Drives CircularCountdownView with the main RunLoop advanced by runFor: start(count, step) shows
 * count and lowers it by one per full step until 0, where counting stops. pause freezes the value,
 * a new start replaces the old count and step, and a negative count shows as 0. Releasing the last
 * shared_ptr frees the view while its count is running.
 */
#include <telvora/platform/CircularCountdownView.hpp>
#include <telvora/platform/RunLoop.hpp>

#include "support/MainLoopEnvironment.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace telvora {
namespace {

using namespace std::chrono_literals;

class CircularCountdownViewTest : public ::testing::Test {
 protected:
  test::MainLoopEnvironment environment;
  std::shared_ptr<CircularCountdownView> view = std::make_shared<CircularCountdownView>();
};

TEST_F(CircularCountdownViewTest, CountsDownOncePerStepAndStopsAtZero) {
  view->start(3, 1s);
  EXPECT_EQ(view->currentValue(), 3);
  // 999 ms is one short of the step, so the value changes only when a full second has passed.
  RunLoop::main().runFor(999ms);
  EXPECT_EQ(view->currentValue(), 3);
  RunLoop::main().runFor(1ms);
  EXPECT_EQ(view->currentValue(), 2);
  RunLoop::main().runFor(2s);
  EXPECT_EQ(view->currentValue(), 0);
  EXPECT_FALSE(view->isCounting());
  RunLoop::main().runFor(5s);
  EXPECT_EQ(view->currentValue(), 0);
}

TEST_F(CircularCountdownViewTest, PausesAndStartsOver) {
  view->start(5, 500ms);
  RunLoop::main().runFor(1s);
  view->pause();
  // With 500 ms steps, one second is two steps: 5 down to 3.
  EXPECT_EQ(view->currentValue(), 3);
  RunLoop::main().runFor(10s);
  EXPECT_EQ(view->currentValue(), 3);

  view->start(2, 1s);  // a new count, with its own step
  RunLoop::main().runFor(1s);
  EXPECT_EQ(view->currentValue(), 1);

  view->start(-4, 1s);
  EXPECT_EQ(view->currentValue(), 0);
  EXPECT_FALSE(view->isCounting());
}

TEST_F(CircularCountdownViewTest, StopsCountingWhenTheViewGoes) {
  view->start(5, 1s);
  std::weak_ptr<CircularCountdownView> weak = view;
  view.reset();
  EXPECT_TRUE(weak.expired());
  RunLoop::main().runFor(10s);  // the timer went with the view: nothing fires on a dead view
}

}  // namespace
}  // namespace telvora
