/*
 * Test support for scheduling behaviours. It provides builders for expected TimedEvents and an
 * EventLog whose handler collects what a behaviour sends. A comparison forgives rounding in
 * counted seconds. runTicks feeds a table of ticks and checks each tick's events against its row.
 * Because take() empties the log, each row sees only the events of its own tick.
 */
#pragma once

#include "scheduling/SchedulingBehaviour.hpp"
#include "scheduling/TimedEvent.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace telvora {

// Google Test looks this up when printing events, so a mismatch reported by sameEvents shows every
// field. An absent optional prints as '-'.
inline void PrintTo(const TimedEvent& e, std::ostream* os) {
  const auto field = [os](const char* name, const auto& value) {
    *os << ' ' << name << '=';
    if (value) {
      *os << *value;
    } else {
      *os << '-';
    }
  };
  *os << toString(e.type());
  field("duration", e.duration());
  field("maxPods", e.maxPods());
  field("vastURL", e.vastURL());
  field("timeToNextAd", e.timeToNextAd());
}

namespace test {

// Event builders for expectation tables.
inline TimedEvent wait(double timeToNextAd) {
  // A wait carries only the time to the next ad; duration, pods and URL are absent.
  return TimedEvent(TimedEvent::EventType::wait, std::nullopt, std::nullopt, std::nullopt,
                    timeToNextAd);
}
inline TimedEvent prepare(double duration, std::optional<std::int64_t> maxPods,
                          std::optional<std::string> vastURL, double timeToNextAd) {
  return TimedEvent(TimedEvent::EventType::prepare, duration, maxPods, std::move(vastURL),
                    timeToNextAd);
}
inline TimedEvent start(double duration, std::optional<std::int64_t> maxPods,
                        std::optional<std::string> vastURL, double timeToNextAd) {
  return TimedEvent(TimedEvent::EventType::start, duration, maxPods, std::move(vastURL),
                    timeToNextAd);
}
inline TimedEvent stopAd() {
  // Every optional field is absent: a stop carries only its type.
  return TimedEvent(TimedEvent::EventType::stopAd);
}

// Collects the events a behaviour sends, for checking tick by tick.
class EventLog {
 public:
  TimedEventHandler handler() {
    // The handler holds `this`, so the log must outlive every behaviour given it.
    return [this](const TimedEvent& event) { events_.push_back(event); };
  }

  // The events sent since the last take().
  std::vector<TimedEvent> take() { return std::exchange(events_, {}); }

 private:
  std::vector<TimedEvent> events_;
};

// Event equality up to rounding in the counted seconds.
inline bool nearlyEqual(const std::optional<double>& a, const std::optional<double>& b) {
  if (a.has_value() != b.has_value()) return false;
  // Exact equality is tried first so equal infinities match, since their difference is NaN and
  // fails the tolerance. NaN never matches NaN.
  return !a || *a == *b || std::fabs(*a - *b) < 1e-9;
}
inline bool sameEvent(const TimedEvent& a, const TimedEvent& b) {
  // Pods and URL must match exactly; only the seconds get the tolerance.
  return a.type() == b.type() && nearlyEqual(a.duration(), b.duration()) &&
         a.maxPods() == b.maxPods() && a.vastURL() == b.vastURL() &&
         nearlyEqual(a.timeToNextAd(), b.timeToNextAd());
}

inline ::testing::AssertionResult sameEvents(const std::vector<TimedEvent>& actual,
                                             const std::vector<TimedEvent>& expected) {
  // Differing sizes fail without comparing any element.
  bool same = actual.size() == expected.size();
  for (std::size_t i = 0; same && i < actual.size(); ++i)
    same = sameEvent(actual[i], expected[i]);
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "sent " << ::testing::PrintToString(actual)
                                       << "\n  expected " << ::testing::PrintToString(expected);
}

// One row of a tick table: a tick and the events it must send, in order.
struct Tick {
  double position;
  double pollingDelay;
  std::vector<TimedEvent> expected;
};

// Feeds the ticks one by one and checks each one's events.
inline void runTicks(SchedulingBehaviour& behaviour, EventLog& log,
                     const std::vector<Tick>& ticks) {
  for (const Tick& tick : ticks) {
    // The two-argument progress carries no clock time, only position and polling delay.
    behaviour.calculateTimings(PlaybackProgress(tick.position, tick.pollingDelay));
    EXPECT_TRUE(sameEvents(log.take(), tick.expected))
        << "at position " << tick.position << ", polling delay " << tick.pollingDelay;
  }
}

}  // namespace test
}  // namespace telvora
