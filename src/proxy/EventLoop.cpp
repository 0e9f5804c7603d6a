/*
 * Runs the loop over an epoll descriptor plus an eventfd that post() and quit() write to, so that
 * a blocked epoll_wait returns. Each turn of run() waits, dispatches ready handlers, runs posted
 * tasks and checks quit, then asks the turn hooks and wakeBy() how long the next wait may be.
 */
#include "proxy/EventLoop.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace telvora {

EventLoop::EventLoop()
    : epoll_(::epoll_create1(EPOLL_CLOEXEC)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (valid()) {
    // The eventfd is nonblocking, so reading until it fails empties it without blocking, and the
    // level-triggered watch stops firing.
    watch(wake_, EPOLLIN, [this](std::uint32_t) {
      std::uint64_t count = 0;
      while (::read(wake_, &count, sizeof count) > 0) {
      }
    });
  }
}

EventLoop::~EventLoop() {
  TELVORA_DCHECK_IN_LOOP_THREAD(*this);
  if (wake_ >= 0) ::close(wake_);
  if (epoll_ >= 0) ::close(epoll_);
}

bool EventLoop::watch(int fd, std::uint32_t events, Handler handler) {
  TELVORA_DCHECK_IN_LOOP_THREAD(*this);
  epoll_event event{};
  event.events = events;
  event.data.fd = fd;
  const bool known = handlers_.contains(fd);
  // A known descriptor is modified, not added; the handler is replaced only once epoll accepts the
  // change.
  if (::epoll_ctl(epoll_, known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &event) != 0) return false;
  handlers_[fd] = std::make_shared<Handler>(std::move(handler));
  return true;
}

void EventLoop::unwatch(int fd) {
  TELVORA_DCHECK_IN_LOOP_THREAD(*this);
  if (handlers_.erase(fd) > 0) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
}

void EventLoop::addTurnHook(TurnHook hook) {
  TELVORA_DCHECK_IN_LOOP_THREAD(*this);
  hooks_.push_back(std::move(hook));
}

void EventLoop::wakeBy(std::chrono::steady_clock::time_point time) {
  TELVORA_DCHECK_IN_LOOP_THREAD(*this);
  if (!wakeBy_ || time < *wakeBy_) wakeBy_ = time;
}

void EventLoop::post(std::function<void()> task) {
  {
    MutexLock lock(mutex_);
    posted_.push_back(std::move(task));
  }
  wake();
}

void EventLoop::quit() {
  {
    MutexLock lock(mutex_);
    quit_ = true;
  }
  wake();
}

void EventLoop::wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
}

void EventLoop::runPosted() {
  TELVORA_DCHECK_IN_LOOP_THREAD(*this);
  std::vector<std::function<void()>> tasks;
  {
    MutexLock lock(mutex_);
    // Tasks run outside the lock, so a task may post again; those tasks wait for the next turn.
    tasks.swap(posted_);
  }
  for (auto& task : tasks)
    task();
}

void EventLoop::run() {
  TELVORA_DCHECK_IN_LOOP_THREAD(*this);
  std::array<epoll_event, 64> ready{};
  // Zero for the first wait, as no hook has been asked yet.
  long timeout = 0;
  for (;;) {
    const int count = ::epoll_wait(epoll_, ready.data(), static_cast<int>(ready.size()),
                                   static_cast<int>(std::min<long>(timeout, 60'000)));
    if (count < 0 && errno != EINTR) break;
    // Cleared before handlers run, so wakeBy() calls from this turn's handlers and hooks shape
    // only the next wait.
    wakeBy_.reset();
    for (int i = 0; i < count; ++i) {
      // Looked up each time: an earlier handler of this turn may have
      // unwatched the descriptor.
      const auto it = handlers_.find(ready[i].data.fd);
      if (it == handlers_.end()) continue;
      // This copy keeps the handler alive while it runs, even if it unwatches its own descriptor.
      const std::shared_ptr<Handler> handler = it->second;
      (*handler)(ready[i].events);
    }
    runPosted();
    {
      MutexLock lock(mutex_);
      if (quit_) return;
    }
    timeout = -1;
    for (const TurnHook& hook : hooks_) {
      const long wait = hook();
      if (wait >= 0 && (timeout < 0 || wait < timeout)) timeout = wait;
    }
    if (wakeBy_) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*wakeBy_ - std::chrono::steady_clock::now());
      const long wait = std::max<long>(0, static_cast<long>(left.count()));
      if (timeout < 0 || wait < timeout) timeout = wait;
    }
    if (timeout < 0) timeout = 60'000;
  }
}

}  // namespace telvora
