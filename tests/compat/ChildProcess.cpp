/*
 * Runs a program as a child process for tests and checks whether a program can be found on PATH.
 * runProgram() spawns the child with standard input from /dev/null and its output and errors going
 * to two mkstemp files, waits on a pidfd up to the time limit, kills it if the limit passes, reaps
 * it, and then reads both files before unlinking them.
 */
#include "compat/ChildProcess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

extern char** environ;

namespace telvora::test {
namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

// A name holding a slash is checked as a path; otherwise each PATH entry is tried, with
// /usr/bin:/bin when PATH is unset.
bool programExists(const std::string& program) {
  if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  // The <= lets the last entry, which has no trailing colon, be tried; an empty entry, as in a::b,
  // is skipped by end > start.
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate = dirs.substr(start, end - start) + "/" + program;
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

ProgramRun runProgram(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  ProgramRun run;
  char outName[] = "/tmp/telvora-compat-out-XXXXXX";
  char errName[] = "/tmp/telvora-compat-err-XXXXXX";
  const int outFd = ::mkstemp(outName);
  const int errFd = ::mkstemp(errName);
  // Without both files nothing is spawned and started stays false.
  if (outFd < 0 || errFd < 0) return run;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  posix_spawn_file_actions_adddup2(&actions, errFd, 2);
  std::vector<char*> args;
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  // The child holds its own copies of the descriptors, so the parent's are closed at once.
  posix_spawn_file_actions_destroy(&actions);
  ::close(outFd);
  ::close(errFd);

  if (spawned == 0) {
    run.started = true;
    // If no pidfd can be had, no limit applies and waitpid() below waits for the child however
    // long it runs.
    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidFd >= 0) {
      pollfd ready{pidFd, POLLIN, 0};
      // poll() returns 0 only when the limit passed before the child ended and made the pidfd
      // readable.
      if (::poll(&ready, 1, static_cast<int>(limit.count())) == 0) {
        run.timedOut = true;
        ::kill(pid, SIGKILL);
      }
      ::close(pidFd);
    }
    // waitpid() reaps the child whether it ended or was killed, so no zombie is left.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // exitCode stays -1 when a signal ended the child, including the SIGKILL at the limit.
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  }
  // Read only after the child has ended, so both files hold all it wrote.
  run.out = readAll(outName);
  run.err = readAll(errName);
  ::unlink(outName);
  ::unlink(errName);
  return run;
}

}  // namespace telvora::test
