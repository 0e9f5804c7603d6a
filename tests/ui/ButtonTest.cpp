/*
 * Checks that Button::tap only queues its actions on the main RunLoop: nothing runs until
 * runUntilIdle, then the added actions run in the order added, once per tap. A tap on a hidden
 * button or one under a hidden parent runs no action, and neither does a queued tap whose button
 * was released before the loop ran it. Each test owns a MainLoopEnvironment for the main loop.
 */
#include <telvora/platform/Button.hpp>
#include <telvora/platform/RunLoop.hpp>

#include "support/MainLoopEnvironment.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace telvora {
namespace {

class ButtonTest : public ::testing::Test {
 protected:
  test::MainLoopEnvironment environment;
};

TEST_F(ButtonTest, ATapSendsTheActionsInOrderInALaterTask) {
  auto button = std::make_shared<Button>();
  std::vector<std::string> log;
  button->addAction([&](Button& sender) { log.push_back(sender.title + " first"); });
  button->addAction([&](Button& sender) { log.push_back(sender.title + " second"); });
  button->title = "skip";

  button->tap();
  button->tap();
  EXPECT_TRUE(log.empty()) << "actions must not run inside tap()";
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(log,
            (std::vector<std::string>{"skip first", "skip second", "skip first", "skip second"}));
}

TEST_F(ButtonTest, ATapOffScreenOrOnAButtonGoneSinceDoesNothing) {
  int taps = 0;
  auto parent = std::make_shared<View>();
  auto button = std::make_shared<Button>();
  parent->addSubview(button);
  button->addAction([&](Button&) { ++taps; });

  button->hidden = true;
  button->tap();
  button->hidden = false;
  // A hidden ancestor blocks the tap just as the button's own hidden flag does.
  parent->hidden = true;
  button->tap();
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(taps, 0);

  parent->hidden = false;
  button->tap();
  parent.reset();
  button.reset();  // before the queued tap runs
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(taps, 0);
}

}  // namespace
}  // namespace telvora
