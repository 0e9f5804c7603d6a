/*
 * Sets up and restores the process-wide main loop around a test: construction resets
 * RunLoop::main(), installs the chosen clock and clears TelvoraLogs, and destruction resets the
 * loop again, puts a SteadyClock back and clears the record.
 */
#include "support/MainLoopEnvironment.hpp"

#include <telvora/TelvoraLogs.hpp>
#include <telvora/platform/RunLoop.hpp>

namespace telvora::test {
namespace {

// Time::real gets a SteadyClock, and every other value gets a ManualClock starting at zero.
std::shared_ptr<Clock> clockFor(MainLoopEnvironment::Time time) {
  if (time == MainLoopEnvironment::Time::real) return std::make_shared<SteadyClock>();
  return std::make_shared<ManualClock>();
}

}  // namespace

MainLoopEnvironment::MainLoopEnvironment(Time time) : MainLoopEnvironment(clockFor(time)) {}

MainLoopEnvironment::MainLoopEnvironment(std::shared_ptr<Clock> clock) {
  RunLoop::main().reset();
  RunLoop::main().setClock(std::move(clock));
  TelvoraLogs::clearLogs();
}

MainLoopEnvironment::~MainLoopEnvironment() {
  RunLoop::main().reset();
  RunLoop::main().setClock(std::make_shared<SteadyClock>());
  TelvoraLogs::clearLogs();
}

}  // namespace telvora::test
