// Whole sessions in memory, drawn from seeds: a short sweep here (make sim
// plays thousands).

#include "sim/kit/SimRun.hpp"

#include <gtest/gtest.h>

#include <string>

namespace telvora::sim {
namespace {

std::string failure(const Scenario& scenario, const Report& report) {
  std::string text = describe(scenario) + "\nat " + std::to_string(report.at) +
                     " s: " + report.violation.value_or("") + "\n";
  const std::size_t from = report.trace.size() > 80 ? report.trace.size() - 80 : 0;
  for (std::size_t i = from; i < report.trace.size(); ++i)
    text += "  " + report.trace[i] + "\n";
  return text;
}

TEST(SimulatedSessions, DrawnSessionsHoldEveryInvariant) {
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    const Scenario scenario = drawScenario(seed);
    const Report report = runScenario(scenario);
    EXPECT_FALSE(report.violation) << failure(scenario, report);
  }
}

// Seeds that once broke an invariant, played again: 3536 and 6722 showed a
// notice of a break to come over the break that was due and then went on
// screen (a live cue break waiting for its ads, the viewer seeking meanwhile).
TEST(SimulatedSessions, SeedsThatOnceFailedHold) {
  for (const std::uint64_t seed : {3536u, 6722u}) {
    const Scenario scenario = drawScenario(seed);
    const Report report = runScenario(scenario);
    EXPECT_FALSE(report.violation) << failure(scenario, report);
  }
}

}  // namespace
}  // namespace telvora::sim
