#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace telvora {

// A small epoll loop for the stream proxy's own thread: it watches file
// descriptors, runs tasks posted from other threads, and once per turn runs
// the turn hooks, which say how long the next wait may be.
//
// Everything but post() and quit() is called on the loop's thread (or
// before run() starts). Handlers may watch and unwatch descriptors, their
// own included, while they run.
class EventLoop {
 public:
  using Handler = std::function<void(std::uint32_t events)>;
  // Runs once per turn after the ready descriptors' handlers; returns the
  // longest the next wait may take in milliseconds (-1: no limit of its own).
  using TurnHook = std::function<long()>;

  EventLoop();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // False when the system refused an epoll or eventfd descriptor.
  bool valid() const { return epoll_ >= 0 && wake_ >= 0; }

  // Watches `fd` for `events` (EPOLLIN, EPOLLOUT, level-triggered), or
  // changes what it is watched for. False when the system refuses.
  bool watch(int fd, std::uint32_t events, Handler handler);
  void unwatch(int fd);
  void addTurnHook(TurnHook hook);
  // The next wait ends by `time` at the latest, whatever the hooks said: for
  // work a handler or hook made for another hook (which may have run
  // already in this turn).
  void wakeBy(std::chrono::steady_clock::time_point time);

  // Thread-safe: runs `task` on the loop's thread during its next turn.
  void post(std::function<void()> task);
  // Thread-safe: run() returns after the turn under way.
  void quit();

  // Turns until quit().
  void run();

 private:
  void wake();
  void runPosted();

  int epoll_ = -1;
  int wake_ = -1;
  std::unordered_map<int, std::shared_ptr<Handler>> handlers_;
  std::vector<TurnHook> hooks_;
  std::optional<std::chrono::steady_clock::time_point> wakeBy_;
  std::mutex mutex_;
  std::vector<std::function<void()>> posted_;  // guarded by mutex_
  bool quit_ = false;                          // guarded by mutex_
};

}  // namespace telvora
