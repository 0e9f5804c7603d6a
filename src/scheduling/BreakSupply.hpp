#pragma once

#include <cstddef>
#include <cstdint>

namespace telvora {

// The scheduler's account of the VAST fetches for its breaks.
//
// Each break, and each time between two breaks, gets a number of its own
// (newBreak()); every fetch takes the number of the break it was made for
// and brings it back with its answer.
// Only answers for the current break count towards it: a fetch left over
// from an earlier break (slow, failed or empty) never decides the fate of a
// later one. For the current break it keeps how many fetches are on their
// way and how many answers in a row brought no ad: after kMaxEmptyFetches of
// them, fetching for that break stops.
//
// Reserve fetches (made during a pre-roll for the mid-roll after it) are
// counted apart; they belong to no break. Main queue only.
class BreakSupply {
 public:
  // Fetches for one break that may bring no ad before it stops fetching.
  static constexpr int kMaxEmptyFetches = 3;

  struct Ticket {
    std::uint64_t breakNumber = 0;
  };

  // A new break begins: earlier fetches no longer count.
  void newBreak();
  // The current break fetches once: its first answer, whatever it brings,
  // is its last (a break that plays what one ad tag gives).
  void fetchOnce() { once_ = true; }

  // A fetch for the current break goes out.
  Ticket fetchStarted();
  // Its answer came back: failed, or with `ads` ads. True when it belongs
  // to the current break (and was counted there).
  bool fetchAnswered(Ticket ticket, bool failed, std::size_t ads);

  void reserveFetchStarted() { ++reserveInFlight_; }
  void reserveFetchAnswered() {
    if (reserveInFlight_ > 0) --reserveInFlight_;
  }

  // A fetch for the current break is on its way.
  bool fetching() const { return inFlight_ > 0; }
  // The current break may fetch no more.
  bool exhausted() const { return emptyFetches_ >= kMaxEmptyFetches || (once_ && answered_); }
  // Answers in a row for the current break that brought no ad.
  int emptyFetches() const { return emptyFetches_; }
  // The number of the current break (or of the time between two breaks).
  std::uint64_t breakNumber() const { return breakNumber_; }
  // Every fetch whose answer has not come back, for any break, reserve ones
  // included.
  int outstanding() const { return outstanding_ + reserveInFlight_; }

 private:
  std::uint64_t breakNumber_ = 0;
  int inFlight_ = 0;
  int emptyFetches_ = 0;
  int outstanding_ = 0;
  int reserveInFlight_ = 0;
  bool once_ = false;
  bool answered_ = false;
};

}  // namespace telvora
