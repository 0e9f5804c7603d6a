#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace telvora::test {

// What a program run by runProgram() did.
struct ProgramRun {
  bool started = false;   // false: it could not be run at all
  bool timedOut = false;  // killed at the time limit
  int exitCode = -1;      // its exit status; -1 when a signal ended it
  std::string out;        // its standard output
  std::string err;        // its standard error
};

// Runs `argv` (argv[0] looked up on PATH) with no standard input, waits for
// it to end or kills it at `limit`, and returns what it printed. Blocks the
// calling thread; the wait is on the child's pidfd, not a sleep.
ProgramRun runProgram(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

// Whether `program` is an executable file on PATH (or the path given).
bool programExists(const std::string& program);

}  // namespace telvora::test
