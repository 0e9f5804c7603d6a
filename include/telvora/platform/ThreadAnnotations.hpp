#pragma once

// Who guards a field, said so the compiler can check it: Clang's
// thread-safety attributes (clang -Wthread-safety; `make thread-safety`
// builds with them as errors), and a mutex they understand. Other compilers
// read the attributes as nothing.
//
// libstdc++'s std::mutex and std::lock_guard carry no attributes, so the
// library's own code locks a Mutex with a MutexLock instead:
//
//   Mutex mutex_;
//   std::vector<Task> tasks_ TELVORA_GUARDED_BY(mutex_);
//   void pushLocked(Task task) TELVORA_REQUIRES(mutex_);
//   ...
//   MutexLock lock(mutex_);
//   tasks_.push_back(std::move(task));
//
// A field read or written without its mutex held, or a ...Locked function
// called without it, is then a compile error in that build. The attributes
// are a check at compile time only: nothing here costs anything at run time
// beyond the std::mutex itself. A lambda is analysed on its own and knows of
// no lock held around it: wait on a condition in a loop, not with a
// predicate that reads guarded fields.
//
// Public because telvora-gst, built on the public headers alone, uses it
// too; the macros are prefixed so they meet no host's own.

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define TELVORA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TELVORA_THREAD_ANNOTATION(x)
#endif

// A type that is a lock (Mutex).
#define TELVORA_CAPABILITY(name) TELVORA_THREAD_ANNOTATION(capability(name))
// A type that holds a lock for its lifetime (MutexLock).
#define TELVORA_SCOPED_CAPABILITY TELVORA_THREAD_ANNOTATION(scoped_lockable)
// The field is read and written only with `mutex` held.
#define TELVORA_GUARDED_BY(mutex) TELVORA_THREAD_ANNOTATION(guarded_by(mutex))
// What the pointer field points to is used only with `mutex` held.
#define TELVORA_PT_GUARDED_BY(mutex) TELVORA_THREAD_ANNOTATION(pt_guarded_by(mutex))
// The caller holds these locks (a ...Locked function).
#define TELVORA_REQUIRES(...) TELVORA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// The caller must not hold these locks (the function takes them).
#define TELVORA_EXCLUDES(...) TELVORA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// The function takes or gives back these locks (on `this` when none named).
#define TELVORA_ACQUIRE(...) TELVORA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define TELVORA_RELEASE(...) TELVORA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TELVORA_TRY_ACQUIRE(...) TELVORA_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// The function returns a reference to this lock.
#define TELVORA_RETURN_CAPABILITY(mutex) TELVORA_THREAD_ANNOTATION(lock_returned(mutex))
// Leaves the function out of the analysis; say why beside it.
#define TELVORA_NO_THREAD_SAFETY_ANALYSIS TELVORA_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace telvora {

// A std::mutex the analysis knows as a lock.
class TELVORA_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() TELVORA_ACQUIRE() { mutex_.lock(); }
  void unlock() TELVORA_RELEASE() { mutex_.unlock(); }
  bool try_lock() TELVORA_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  friend class MutexLock;
  std::mutex mutex_;
};

// Holds a Mutex from construction to destruction (or unlock()); waits on a
// std::condition_variable with it.
class TELVORA_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) TELVORA_ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~MutexLock() TELVORA_RELEASE() = default;
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Gives the mutex back early, and takes it again.
  void unlock() TELVORA_RELEASE() { lock_.unlock(); }
  void lock() TELVORA_ACQUIRE() { lock_.lock(); }

  // Releases the mutex while it waits and holds it again on return, so the
  // analysis sees it held throughout; check the condition in a loop.
  void wait(std::condition_variable& condition) { condition.wait(lock_); }
  template <class Rep, class Period>
  std::cv_status waitFor(std::condition_variable& condition,
                         std::chrono::duration<Rep, Period> duration) {
    return condition.wait_for(lock_, duration);
  }
  template <class Clock, class Duration>
  std::cv_status waitUntil(std::condition_variable& condition,
                           std::chrono::time_point<Clock, Duration> time) {
    return condition.wait_until(lock_, time);
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace telvora
