// Plays drawn whole sessions and checks them:
//
//   telvora_sim_run [--seeds N] [--first S] [--jobs J]   N sessions from seed S
//   telvora_sim_run --seed S                             one, with its whole trace
//
// Each failing seed is printed with its scenario, the first broken invariant
// and the events before it; the exit status is 1 when any failed. Jobs run
// as processes of their own (the main queue is one per process).

#include "sim/kit/SimRun.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using telvora::sim::drawScenario;
using telvora::sim::Report;
using telvora::sim::runScenario;

std::string failureText(const telvora::sim::Scenario& scenario, const Report& report,
                        std::size_t traceLines) {
  std::ostringstream out;
  out << "FAIL " << describe(scenario) << "\n  at " << report.at << " s: " << *report.violation
      << "\n";
  // The comparison keeps the unsigned subtraction from wrapping when the trace is shorter than the
  // limit, in which case the whole trace is printed.
  const std::size_t from = report.trace.size() > traceLines ? report.trace.size() - traceLines : 0;
  for (std::size_t i = from; i < report.trace.size(); ++i)
    out << "    " << report.trace[i] << "\n";
  return out.str();
}

// Runs every `jobs`-th seed from `first + job`; writes its failures, then
// one line "done SESSIONS FAILED", to `out`.
void runShare(std::uint64_t first, std::uint64_t count, unsigned job, unsigned jobs, FILE* out) {
  std::uint64_t sessions = 0;
  std::uint64_t failed = 0;
  std::uint64_t breaks = 0;
  std::uint64_t ads = 0;
  // Seeds are dealt by stride: with first 1, count 2000 and 2 jobs, job 0 plays 1, 3, 5, … and job
  // 1 plays 2, 4, …; the bound first + count is exclusive, so seeds 1 to 2000 are each played
  // once.
  for (std::uint64_t seed = first + job; seed < first + count; seed += jobs) {
    const auto scenario = drawScenario(seed);
    const Report report = runScenario(scenario);
    ++sessions;
    breaks += report.breaks.size();
    ads += report.ads;
    if (report.violation) {
      ++failed;
      // Flushing after each failure puts it in the pipe at once, so it reaches the parent even if
      // the child dies later in its share.
      std::fputs(failureText(scenario, report, 60).c_str(), out);
      std::fflush(out);
    }
  }
  // The parent parses this line with a matching sscanf format: sessions, failed, breaks and ads,
  // in that order, so both sides must change together.
  std::fprintf(out, "done %llu %llu %llu %llu\n", static_cast<unsigned long long>(sessions),
               static_cast<unsigned long long>(failed), static_cast<unsigned long long>(breaks),
               static_cast<unsigned long long>(ads));
  std::fflush(out);
}

// Status 2 keeps a usage error apart from failed sessions, which exit with 1.
int usage() {
  std::cerr << "usage: telvora_sim_run [--seeds N] [--first S] [--jobs J] | --seed S\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t count = 2000;
  std::uint64_t first = 1;
  unsigned jobs = 2;
  std::optional<std::uint64_t> single;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Every flag takes a value, so a flag in last place is a usage error; the value is consumed by
    // the ++i below.
    if (i + 1 >= argc) return usage();
    const std::uint64_t value = std::strtoull(argv[++i], nullptr, 10);
    if (arg == "--seeds") {
      count = value;
    } else if (arg == "--first") {
      first = value;
    } else if (arg == "--jobs") {
      // Zero jobs would fork nothing and report nothing, so it is raised to 1.
      jobs = static_cast<unsigned>(value == 0 ? 1 : value);
    } else if (arg == "--seed") {
      single = value;
    } else {
      return usage();
    }
  }

  // --seed takes precedence over the other flags. It plays in this process with no fork, prints
  // the whole trace and exits 1 on a violation, else 0.
  if (single) {
    const auto scenario = drawScenario(*single);
    const Report report = runScenario(scenario);
    std::cout << describe(scenario) << "\n";
    for (const std::string& line : report.trace)
      std::cout << "  " << line << "\n";
    std::cout << (report.violation ? "FAIL: " + *report.violation : std::string("held")) << "\n";
    return report.violation ? 1 : 0;
  }

  const auto began = std::chrono::steady_clock::now();
  std::vector<pid_t> children;
  std::vector<FILE*> outputs;
  // Each job gets its own pipe and process, so each child has its own main queue.
  for (unsigned job = 0; job < jobs; ++job) {
    int fds[2];
    if (pipe(fds) != 0) return 1;
    const pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
      // The child keeps only the write end. std::_Exit ends it without running static destructors
      // or flushing stdio buffers inherited from the parent; its own stream was closed just
      // before.
      close(fds[0]);
      FILE* out = fdopen(fds[1], "w");
      runShare(first, count, job, jobs, out);
      std::fclose(out);
      std::_Exit(0);
    }
    // The parent must close its copy of the write end, or fgets would never see end of file once
    // the child finishes.
    close(fds[1]);
    children.push_back(child);
    outputs.push_back(fdopen(fds[0], "r"));
  }
  std::uint64_t sessions = 0;
  std::uint64_t failed = 0;
  std::uint64_t breaks = 0;
  std::uint64_t ads = 0;
  bool complete = true;
  // Pipes are drained one after another; a later child that fills its pipe just waits until its
  // turn. Failure text is passed through to stdout and the done line is summed.
  for (FILE* in : outputs) {
    char line[4096];
    bool done = false;
    while (std::fgets(line, sizeof line, in)) {
      unsigned long long s = 0;
      unsigned long long f = 0;
      unsigned long long b = 0;
      unsigned long long a = 0;
      if (std::sscanf(line, "done %llu %llu %llu %llu", &s, &f, &b, &a) == 4) {
        sessions += s;
        failed += f;
        breaks += b;
        ads += a;
        done = true;
      } else {
        std::fputs(line, stdout);
      }
    }
    std::fclose(in);
    // A pipe that ended without a done line means its child stopped before finishing its share.
    complete = complete && done;
  }
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by a signal or exiting non-zero also counts as incomplete.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) complete = false;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::printf(
      "sim: %llu sessions from seed %llu (%llu breaks, %llu ads), %llu failed, %.1f s, "
      "%.1f sessions/s (%u jobs)\n",
      static_cast<unsigned long long>(sessions), static_cast<unsigned long long>(first),
      static_cast<unsigned long long>(breaks), static_cast<unsigned long long>(ads),
      static_cast<unsigned long long>(failed), seconds,
      seconds > 0 ? static_cast<double>(sessions) / seconds : 0.0, jobs);
  if (!complete) std::printf("sim: a job crashed before it finished\n");
  // Exits 1 if any session failed or any job did not finish.
  return failed == 0 && complete ? 0 : 1;
}
