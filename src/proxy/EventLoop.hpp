#pragma once

#include <telvora/platform/ThreadAnnotations.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

namespace telvora {

// A small epoll loop for the stream proxy's own thread: it watches file
// descriptors, runs tasks posted from other threads, and once per turn runs
// the turn hooks, which say how long the next wait may be.
//
// A loop belongs to the thread that makes it, which runs it and destroys
// it: everything but post() and quit() is called there, and so is
// everything of the objects the loop drives (UpstreamTransfers,
// ProxyListener, Exchange), which check it at their entry with
// TELVORA_DCHECK_IN_LOOP_THREAD. Handlers may watch and unwatch
// descriptors, their own included, while they run.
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

  // Thread-safe: whether the caller is on the loop's thread.
  bool isInLoopThread() const { return std::this_thread::get_id() == thread_; }

 private:
  void wake();
  void runPosted();

  const std::thread::id thread_ = std::this_thread::get_id();
  int epoll_ = -1;
  int wake_ = -1;
  // The loop's thread.
  std::unordered_map<int, std::shared_ptr<Handler>> handlers_;
  std::vector<TurnHook> hooks_;
  std::optional<std::chrono::steady_clock::time_point> wakeBy_;
  // Any thread.
  Mutex mutex_;
  std::vector<std::function<void()>> posted_ TELVORA_GUARDED_BY(mutex_);
  bool quit_ TELVORA_GUARDED_BY(mutex_) = false;
};

}  // namespace telvora

// Debug-only check that a loop-owned method runs on the thread of `loop`
// (an EventLoop), the proxy's counterpart of TELVORA_DCHECK_ON_MAIN_QUEUE
// and compiled in and out by the same condition.
#if !defined(NDEBUG) || defined(TELVORA_ENABLE_DCHECKS)
#define TELVORA_DCHECK_IN_LOOP_THREAD(loop)                                                      \
  do {                                                                                           \
    if (!(loop).isInLoopThread()) {                                                              \
      std::fprintf(stderr, "%s:%d: %s called off the proxy's loop thread\n", __FILE__, __LINE__, \
                   __func__);                                                                    \
      std::abort();                                                                              \
    }                                                                                            \
  } while (false)
#else
#define TELVORA_DCHECK_IN_LOOP_THREAD(loop) \
  do {                                      \
  } while (false)
#endif
