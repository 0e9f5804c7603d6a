#pragma once

#include <telvora/platform/Clock.hpp>

#include <memory>

namespace telvora::test {

// The process-wide state a test starts from, left behind as it was found: the
// main loop (RunLoop::main()) with nothing pending and a clock of the test's
// choice, and an empty debug record (TelvoraLogs).
//
// Making one resets the main loop, installs the clock and clears the record;
// destroying it resets the loop again, puts a SteadyClock back and clears the
// record. A fixture holds one as its first member, so that it is made before
// the objects that use the loop and destroyed after them. A fixture that runs
// its SetUp() again for each case of a table makes a fresh one there (an
// std::optional member, emplaced), which starts every case from nothing.
//
// Make and destroy it on the thread that drives the main loop.
class MainLoopEnvironment {
 public:
  enum class Time {
    // A ManualClock at zero: time moves only with RunLoop::runFor().
    manual,
    // A SteadyClock, for tests whose work crosses threads and is waited for
    // in real time (sockets, the proxy, a whole session).
    real,
  };

  explicit MainLoopEnvironment(Time time = Time::manual);
  // Installs `clock`: one the test moves by hand, or a scaled one.
  explicit MainLoopEnvironment(std::shared_ptr<Clock> clock);
  ~MainLoopEnvironment();
  MainLoopEnvironment(const MainLoopEnvironment&) = delete;
  MainLoopEnvironment& operator=(const MainLoopEnvironment&) = delete;
};

}  // namespace telvora::test
