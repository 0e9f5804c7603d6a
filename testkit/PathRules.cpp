/*
 * Keeps per-path test rules and request counts in maps under one mutex, shared by the test's
 * thread and the servers' threads. admit() is the servers' entry: it counts, copies the path's
 * rules out under the lock, then sleeps and answers outside it, and stop() ends every pending
 * sleep.
 */
#include "testkit/PathRules.hpp"

namespace telvora::testkit {

void PathRules::failPath(const std::string& path, int status) {
  MutexLock lock(mutex_);
  statuses_[path] = status;
}

void PathRules::delayPath(const std::string& path, std::chrono::milliseconds delay) {
  MutexLock lock(mutex_);
  if (delay > std::chrono::milliseconds::zero()) {
    delays_[path] = delay;
  } else {
    delays_.erase(path);
  }
}

void PathRules::resetPath(const std::string& path) {
  MutexLock lock(mutex_);
  statuses_.erase(path);
  delays_.erase(path);
}

std::size_t PathRules::requestCount(const std::string& path) const {
  MutexLock lock(mutex_);
  auto found = requests_.find(path);
  return found == requests_.end() ? 0 : found->second;
}

std::size_t PathRules::connectionCount() const {
  MutexLock lock(mutex_);
  return clientPorts_.size();
}

std::optional<PathRules::Answer> PathRules::admit(const std::string& path, int clientPort) {
  // The rules are copied out under the lock so the sleep below runs without mutex_ held; sleepFor
  // locks it itself.
  std::optional<std::chrono::milliseconds> delay;
  std::optional<int> status;
  {
    MutexLock lock(mutex_);
    // A path already counted keeps counting after the limit is reached; only new keys are refused.
    if (auto counted = requests_.find(path); counted != requests_.end()) {
      ++counted->second;
    } else if (requests_.size() < kCountLimit) {
      requests_.emplace(path, 1);
    }
    if (clientPorts_.size() < kCountLimit) clientPorts_.insert(clientPort);
    if (auto found = delays_.find(path); found != delays_.end()) delay = found->second;
    if (auto found = statuses_.find(path); found != statuses_.end()) status = found->second;
  }
  if (delay && !sleepFor(*delay)) return Answer{503, ""};  // stopping: answer at once
  if (!status) return std::nullopt;
  // For example, failPath("/a", 500) makes admit("/a", port) return status 500 with the body
  // "status 500 set for /a\n".
  return Answer{*status, "status " + std::to_string(*status) + " set for " + path + "\n"};
}

bool PathRules::sleepFor(std::chrono::milliseconds duration) {
  const auto until = std::chrono::steady_clock::now() + duration;
  MutexLock lock(mutex_);
  // The loop absorbs spurious wakeups: it leaves only on timeout or once stopping_ is seen under
  // the lock.
  while (!stopping_ && lock.waitUntil(stoppingChanged_, until) != std::cv_status::timeout) {
  }
  return !stopping_;
}

void PathRules::stop() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  // stopping_ is set under the lock, so a sleeper cannot check it and then miss this notify.
  stoppingChanged_.notify_all();
}

}  // namespace telvora::testkit
