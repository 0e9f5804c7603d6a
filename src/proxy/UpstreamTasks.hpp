#pragma once

#include "platform/http/HttpClient.hpp"

#include <memory>
#include <mutex>
#include <set>

namespace telvora {

// The upstream fetches the proxy's handlers are waiting on, so that stopping
// the proxy can end them at once instead of waiting up to their time-out.
// Thread-safe.
class UpstreamTasks {
 public:
  // Registers `task`; after cancelAll() it is cancelled at once instead.
  void add(const std::shared_ptr<HttpDataTask>& task) {
    {
      std::lock_guard lock(mutex_);
      if (!cancelled_) {
        tasks_.insert(task);
        return;
      }
    }
    task->cancel();
  }
  void remove(const std::shared_ptr<HttpDataTask>& task) {
    std::lock_guard lock(mutex_);
    tasks_.erase(task);
  }
  // Cancels every registered task and every one added later.
  void cancelAll() {
    std::set<std::shared_ptr<HttpDataTask>> tasks;
    {
      std::lock_guard lock(mutex_);
      cancelled_ = true;
      tasks.swap(tasks_);
    }
    for (const auto& task : tasks)
      task->cancel();
  }

 private:
  std::mutex mutex_;
  std::set<std::shared_ptr<HttpDataTask>> tasks_;
  bool cancelled_ = false;
};

}  // namespace telvora
