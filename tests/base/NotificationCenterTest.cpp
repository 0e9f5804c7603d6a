/*
 * Tests NotificationCenter. addObserver registers a block for a name and, optionally, a sender,
 * and returns an Observation. The registration ends when that Observation is removed, destroyed,
 * overwritten or moved from. post calls matching blocks synchronously, in registration order. The
 * fixture's observe helper registers a block that appends a tag to log, so each test compares log
 * with the expected calls. Changes made during a post, reentrant posts, lifetimes past the center,
 * and threads are covered too.
 */
#include <telvora/platform/NotificationCenter.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace telvora {
namespace {

class NotificationCenterTest : public ::testing::Test {
 protected:
  // The block captures this, so observations made here must not outlive the fixture.
  NotificationCenter::Observation observe(std::string name, const void* sender, std::string tag) {
    return center.addObserver(std::move(name), sender,
                              [this, tag](const Notification&) { log.push_back(tag); });
  }

  NotificationCenter center;
  std::vector<std::string> log;
};

TEST_F(NotificationCenterTest, DeliversByNameAndSenderInRegistrationOrder) {
  // Two distinct objects: their addresses, not their values, identify the senders.
  const int first = 0;
  const int second = 0;
  auto a = observe("x", nullptr, "A");
  auto b = observe("x", &first, "B");
  auto c = observe("y", nullptr, "C");
  auto d = observe("x", &second, "D");
  auto e = observe("x", nullptr, "E");

  const struct {
    std::string name;
    const void* object;
    std::vector<std::string> called;
  } cases[] = {
      {"x", nullptr, {"A", "E"}},
      {"x", &first, {"A", "B", "E"}},
      {"x", &second, {"A", "D", "E"}},
      {"y", &first, {"C"}},
      {"z", nullptr, {}},
      {"", nullptr, {}},
  };
  // An observer with a null sender gets every post of its name, while one with a sender gets only
  // posts from that sender. So a post with a null object reaches A and E but not B or D, and an
  // empty or unused name reaches no one.
  for (const auto& row : cases) {
    log.clear();
    center.post(row.name, row.object);
    EXPECT_EQ(log, row.called) << row.name;
  }
}

TEST_F(NotificationCenterTest, NotificationCarriesNameObjectAndUserInfo) {
  const int sender = 0;
  std::optional<Notification> seen;
  auto observation = center.addObserver("progress", [&seen](const Notification& n) { seen = n; });
  // userInfo holds std::any values, which must be read back as the exact type stored: a double and
  // a std::string.
  center.post("progress", &sender, {{"seconds", 12.5}, {"label", std::string("pre-roll")}});
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->name, "progress");
  EXPECT_EQ(seen->object, &sender);
  EXPECT_EQ(std::any_cast<double>(seen->userInfo.at("seconds")), 12.5);
  EXPECT_EQ(std::any_cast<std::string>(seen->userInfo.at("label")), "pre-roll");
}

TEST_F(NotificationCenterTest, ObservationsRemoveThemselves) {
  auto byToken = observe("x", nullptr, "token");
  auto byCenter = observe("x", nullptr, "center");
  auto replaced = observe("x", nullptr, "replaced");
  std::optional<NotificationCenter::Observation> byDestruction = observe("x", nullptr, "scope");
  auto moved = observe("x", nullptr, "moved");
  EXPECT_TRUE(byToken.isActive());

  byToken.remove();
  byToken.remove();  // twice is harmless
  center.removeObserver(byCenter);
  // Assigning a new observation over replaced ends the old registration.
  replaced = observe("x", nullptr, "replacement");
  byDestruction.reset();
  // Moving transfers the registration: moved becomes inactive, while target keeps receiving under
  // the tag moved.
  NotificationCenter::Observation target(std::move(moved));
  EXPECT_FALSE(moved.isActive());
  EXPECT_FALSE(byToken.isActive());
  EXPECT_FALSE(byCenter.isActive());

  center.post("x");
  // Only the moved and the replacement observers remain, in the order they were registered.
  EXPECT_EQ(log, (std::vector<std::string>{"moved", "replacement"}));
  EXPECT_TRUE(target.isActive());
  EXPECT_FALSE(NotificationCenter::Observation().isActive());
}

TEST_F(NotificationCenterTest, RemovalAndAdditionDuringAPost) {
  NotificationCenter::Observation second;
  NotificationCenter::Observation self;
  NotificationCenter::Observation added;
  auto first = center.addObserver("x", [&](const Notification&) {
    log.push_back("first");
    second.remove();
    if (!added.isActive()) added = observe("x", nullptr, "added");
  });
  second = observe("x", nullptr, "second");
  self = center.addObserver("x", [&](const Notification&) {
    log.push_back("self");
    self.remove();  // its block stays alive until it returns
  });

  // The first post skips second, which was removed earlier in the same post. It also does not call
  // added, which was registered during that post.
  center.post("x");
  EXPECT_EQ(log, (std::vector<std::string>{"first", "self"}));
  log.clear();
  // On the next post self is gone and added runs; the isActive guard keeps first from adding it a
  // second time.
  center.post("x");
  EXPECT_EQ(log, (std::vector<std::string>{"first", "added"}));
}

TEST_F(NotificationCenterTest, ObserverMayPostAgain) {
  auto outer = center.addObserver("outer", [&](const Notification&) {
    log.push_back("outer");
    // A post from inside a block is delivered at once, before the outer post returns.
    center.post("inner");
  });
  auto inner = observe("inner", nullptr, "inner");
  center.post("outer");
  EXPECT_EQ(log, (std::vector<std::string>{"outer", "inner"}));
}

TEST(NotificationCenterLifetimeTest, ObservationOutlivingItsCenterIsHarmless) {
  auto captured = std::make_shared<int>(0);
  std::weak_ptr<int> watch = captured;
  NotificationCenter::Observation observation;
  {
    NotificationCenter center;
    observation = center.addObserver("x", [captured](const Notification&) {});
    // After this reset the block holds the only reference to captured.
    captured.reset();
    EXPECT_TRUE(observation.isActive());
  }
  EXPECT_FALSE(observation.isActive());
  observation.remove();
  // Destroying the center destroyed its blocks and released captured, and remove on the orphaned
  // observation does nothing.
  EXPECT_TRUE(watch.expired());
}

TEST(NotificationCenterLifetimeTest, EmptyBlockRegistersNothing) {
  NotificationCenter center;
  // A null block yields an inactive observation, and the post finds no one to call.
  auto observation = center.addObserver("x", nullptr);
  EXPECT_FALSE(observation.isActive());
  center.post("x");
}

TEST(NotificationCenterLifetimeTest, DefaultCenterIsOneCenter) {
  EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
  int calls = 0;
  {
    auto observation = NotificationCenter::defaultCenter().addObserver(
        "test.default", [&calls](auto&) { ++calls; });
    NotificationCenter::defaultCenter().post("test.default");
  }
  NotificationCenter::defaultCenter().post("test.default");
  EXPECT_EQ(calls, 1);
}

TEST(NotificationCenterThreadTest, ConcurrentAddPostAndRemove) {
  NotificationCenter center;
  constexpr int kPosters = 3;
  constexpr int kPosts = 2000;
  std::atomic<int> steadyCalls{0};
  std::atomic<int> churnCalls{0};
  auto steady = center.addObserver("tick", [&steadyCalls](const Notification&) { ++steadyCalls; });

  std::atomic<bool> posting{true};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      while (posting) {
        // Each churn observation is destroyed at the end of its loop iteration, racing with the
        // posts.
        auto churn =
            center.addObserver("tick", [&churnCalls](const Notification&) { ++churnCalls; });
        auto other = center.addObserver("tock", [](const Notification&) {});
      }
    });
  }
  std::vector<std::thread> posters;
  for (int t = 0; t < kPosters; ++t) {
    posters.emplace_back([&center] {
      for (int i = 0; i < kPosts; ++i)
        center.post("tick", nullptr, {{"i", i}});
    });
  }
  for (auto& poster : posters)
    poster.join();
  posting = false;
  for (auto& thread : threads)
    thread.join();

  // 3 posters × 2000 posts = 6000 calls to steady, none lost despite the concurrent adds and
  // removals.
  EXPECT_EQ(steadyCalls, kPosters * kPosts);
  const int churnSeen = churnCalls;
  // With the churn threads joined, one more post reaches only steady.
  center.post("tick");
  EXPECT_EQ(churnCalls, churnSeen);  // every churning observer is gone
  EXPECT_EQ(steadyCalls, kPosters * kPosts + 1);
}

}  // namespace
}  // namespace telvora
