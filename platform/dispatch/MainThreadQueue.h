#pragma once

// Work handed to the thread that owns an object (its "main thread") from any
// other thread. Posters append tasks under a mutex and ring the owner's wake
// hook; the owner runs what is due when it chooses (runMainThreadTasks): the
// Qt application from its event loop, tests directly. Tasks run in the order
// they were posted; delayed tasks run once the steady clock reaches their
// time. Tasks still queued when the queue dies are dropped unrun.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zel::platform {

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// The system's monotonic clock.
std::chrono::steady_clock::time_point steadyNow();

class MainThreadQueue {
 public:
  using Task = std::function<void()>;

  // The constructing thread becomes the owner.
  explicit MainThreadQueue(SteadyClock clock = steadyNow);
  MainThreadQueue(const MainThreadQueue&) = delete;
  MainThreadQueue& operator=(const MainThreadQueue&) = delete;

  // Owner thread. Called on the posting thread after every post; it must only
  // arrange for the owner to run the tasks later (never run them itself).
  void setWakeHook(std::function<void()> hook);

  // Any thread.
  void post(Task task);
  void postAfter(std::chrono::steady_clock::duration delay, Task task);

  // Owner thread. Runs the tasks due now in posting order (a task posted by a
  // running task waits for the next call); returns how many ran.
  int runMainThreadTasks();

  // Any thread.
  bool isOwnerThread() const { return std::this_thread::get_id() == owner_; }
  std::chrono::steady_clock::time_point now() const { return clock_(); }

 private:
  struct Delayed {
    std::chrono::steady_clock::time_point due;
    uint64_t order = 0;
    Task task;
  };

  std::vector<Task> takeDueLocked(std::chrono::steady_clock::time_point now);
  void wake();

  const std::thread::id owner_;
  SteadyClock clock_;
  std::mutex mutex_;
  std::deque<Task> ready_;
  std::vector<Delayed> delayed_;  // kept in (due, order) order
  uint64_t nextOrder_ = 0;
  std::function<void()> wakeHook_;
};

}  // namespace zel::platform
