/*
 * Tests the pod countdown. podCountdownText() formats an ad's position, the pod's total and the
 * seconds left. PodCountdownView, shown through ViewsManager, places that text in a corner of the
 * video view and reads its figures again each second on the main loop's manual clock. It reports
 * shown, announced and removed events to the manager's eventHandler. Showing and removing are
 * queued on the main loop, so each step runs the loop before checking.
 */
#include "views/PodCountdownText.hpp"
#include "views/ViewsManager.hpp"

#include "OverlayTest.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace telvora {
namespace {

using namespace std::chrono_literals;
using Position = PodCountdown::Position;

// Seconds round up, so 59.5 gives 1:00, and 3599.2 gives 1:00:00, with an hours field once an hour
// is reached. A position above the total raises the total to it. Position 0 drops the "Ad" part,
// as a pod of one does.
TEST(PodCountdownText, ShowsWhatIsKnownAndNeverANegativeOrUnknownFigure) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  const struct {
    std::int64_t position;
    std::optional<std::int64_t> total;
    std::optional<double> secondsLeft;
    const char* text;
  } cases[] = {
      {1, 3, 25, "Ad 1 of 3 \u00B7 0:25"},
      {2, 3, 24.2, "Ad 2 of 3 \u00B7 0:25"},  // rounded up, as a countdown reads
      {2, 3, 0.001, "Ad 2 of 3 \u00B7 0:01"},
      {3, 3, 0, "Ad 3 of 3 \u00B7 0:00"},  // 0:00 only at the very end
      {3, 3, -0.4, "Ad 3 of 3 \u00B7 0:00"},
      {3, 3, -1e300, "Ad 3 of 3 \u00B7 0:00"},
      {1, 2, 59.5, "Ad 1 of 2 \u00B7 1:00"},
      {1, 2, 754, "Ad 1 of 2 \u00B7 12:34"},
      {1, 2, 3599.2, "Ad 1 of 2 \u00B7 1:00:00"},
      {1, 2, 3725, "Ad 1 of 2 \u00B7 1:02:05"},
      {1, 1, 25, "0:25"},  // one ad of one: only its time
      {1, 1, std::nullopt, ""},
      {1, 1, kNaN, ""},
      {1, 3, std::nullopt, "Ad 1 of 3"},  // unknown time left out
      {1, 3, kNaN, "Ad 1 of 3"},
      {1, 3, kInfinity, "Ad 1 of 3"},
      {1, 3, -kInfinity, "Ad 1 of 3"},
      {2, std::nullopt, 12, "Ad 2 \u00B7 0:12"},  // unknown total left out
      {2, std::nullopt, std::nullopt, "Ad 2"},
      {4, 3, 5, "Ad 4 of 4 \u00B7 0:05"},  // never fewer than the position
      {0, 3, 5, "0:05"},
      {0, std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(podCountdownText(c.position, c.total, c.secondsLeft), c.text);
  }
}

// The shipped countdown is 170 by 28. A 640 by 360 video view has 8-point
// margins: its guide spans x 8...632 and y 8...352.
class PodCountdownViewTest : public test::OverlayTest {
 protected:
  PodCountdownViewTest() {
    // Each event becomes one line: "shown", "removed" or otherwise "announced", then the view's
    // name and any text, so a whole sequence compares at once.
    manager->eventHandler = [this](const SessionEvent& event) {
      std::string line = event.kind == SessionEvent::Kind::viewShown     ? "shown"
                         : event.kind == SessionEvent::Kind::viewRemoved ? "removed"
                                                                         : "announced";
      line += " " + event.view;
      if (!event.text.empty()) line += " " + event.text;
      events.push_back(line);
    };
  }

  // A reader of a break that counts its seconds down on the clock.
  PodCountdownView::Reader counting(std::int64_t position, std::int64_t total, double seconds) {
    // The start is taken when the reader is made, so the seconds left fall by exactly the time
    // runFor() advances.
    const ClockDuration start = RunLoop::main().now();
    return [position, total, seconds, start] {
      return PodCountdownFigures{position, total,
                                 seconds - toSeconds(RunLoop::main().now() - start)};
    };
  }

  static void run() { RunLoop::main().runUntilIdle(); }
  std::string text() const {
    // "(none)" marks that the manager holds no countdown view.
    return manager->podCountdownView() ? manager->podCountdownView()->text() : "(none)";
  }

  std::shared_ptr<View> videoView = std::make_shared<View>(Rect{0, 0, 640, 360});
  std::shared_ptr<ViewsManager> manager = ViewsManager::create();
  std::vector<std::string> events;
};

TEST_F(PodCountdownViewTest, PutsTheCountdownInEachCornerClearOfTheButtons) {
  const struct {
    Position position;
    Rect frame;
  } cases[] = {
      {Position::top_left, {8, 41, 170, 28}},  // below the 25-point close button
      {Position::top_right, {462, 8, 170, 28}},
      {Position::bottom_right, {462, 292, 170, 28}},  // above the 24-point skip button
      {Position::bottom_left, {8, 324, 170, 28}},
  };
  // Top left sits at 8 + 25 + 8 = 41, and the right corners at x = 632 - 170 = 462. Bottom right
  // rises to 352 - 24 - 8 - 28 = 292, and bottom left sits on the guide's bottom at 352 - 28 =
  // 324.
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.position));
    manager->showPodCountdownView(videoView, c.position, counting(1, 2, 30));
    run();
    const auto& countdown = manager->podCountdownView();
    ASSERT_TRUE(countdown && countdown->superview() == videoView);
    EXPECT_EQ(countdown->frame, c.frame);
    EXPECT_EQ(countdown->layer.zPosition, std::numeric_limits<float>::max());  // over the ad
    // Removal is queued too, so the view leaves the video view only once run() has gone through
    // the queue.
    manager->removePodCountdownView();
    run();
    EXPECT_TRUE(videoView->subviews().empty());
  }
}

TEST_F(PodCountdownViewTest, CountsEachSecondAndIsAnnouncedOncePerAd) {
  manager->showPodCountdownView(videoView, Position::bottom_left, counting(1, 2, 25));
  run();
  EXPECT_EQ(text(), "Ad 1 of 2 \u00B7 0:25");
  // runFor advances the manual clock, so 25 - 1 gives 24, and 14 more seconds give 10.
  RunLoop::main().runFor(1s);
  EXPECT_EQ(text(), "Ad 1 of 2 \u00B7 0:24");
  RunLoop::main().runFor(14s);
  EXPECT_EQ(text(), "Ad 1 of 2 \u00B7 0:10");

  // The second ad: the same view, read anew and announced again.
  const auto first = manager->podCountdownView();
  // Showing again while one is up keeps the same view and swaps only the reader. So the events
  // hold a single "shown" but an "announced" for each ad.
  manager->showPodCountdownView(videoView, Position::bottom_left, counting(2, 2, 10));
  run();
  EXPECT_EQ(manager->podCountdownView(), first);
  RunLoop::main().runFor(3s);
  EXPECT_EQ(text(), "Ad 2 of 2 \u00B7 0:07");

  manager->removePodCountdownView();
  run();
  EXPECT_FALSE(manager->podCountdownView());
  // isFollowing() turns false on removal, so the old view no longer reads figures.
  EXPECT_FALSE(first->isFollowing());
  EXPECT_EQ(RunLoop::main().scheduledTimers(), 0u);  // no tick left behind
  EXPECT_EQ(events, (std::vector<std::string>{
                        "shown podCountdown Ad 1 of 2 \u00B7 0:25",
                        "announced podCountdown Ad 1 of 2 \u00B7 0:25",
                        "announced podCountdown Ad 2 of 2 \u00B7 0:10",
                        "removed podCountdown",
                    }));
}

TEST_F(PodCountdownViewTest, NothingToShowKeepsItHiddenAndUntold) {
  // One ad of one whose length nobody knows: no figure at all.
  manager->showPodCountdownView(videoView, Position::bottom_left, [] {
    return PodCountdownFigures{1, 1, std::nullopt};
  });
  run();
  ASSERT_TRUE(manager->podCountdownView());
  // These figures give empty text, so the view is made but kept hidden, and neither "shown" nor
  // "removed" is sent.
  EXPECT_TRUE(manager->podCountdownView()->hidden);
  manager->removePodCountdownView();
  run();
  EXPECT_TRUE(events.empty());
}

TEST_F(PodCountdownViewTest, ARemovalBeforeTheQueuedWorkRunsShowsNothing) {
  manager->showPodCountdownView(videoView, Position::bottom_left, counting(1, 3, 30));
  // The removal is queued behind the show, so when the work runs nothing ever reaches the video
  // view and no event is sent.
  manager->removePodCountdownView();
  run();
  EXPECT_TRUE(videoView->subviews().empty());
  EXPECT_TRUE(events.empty());

  // Going with its manager, it takes its tick with it.
  manager->showPodCountdownView(videoView, Position::bottom_left, counting(1, 3, 30));
  run();
  ASSERT_EQ(videoView->subviews().size(), 1u);
  // Dropping the only reference to the manager takes the view off the video view at once, without
  // running the loop, and cancels its timer.
  manager.reset();
  EXPECT_TRUE(videoView->subviews().empty());
  EXPECT_EQ(RunLoop::main().scheduledTimers(), 0u);
}

}  // namespace
}  // namespace telvora
