#pragma once

// A serial queue: one thread of its own runs the tasks one after another in
// the order they were posted. `drain` waits until every task posted before
// it has run. The thread ends when the queue dies, after the tasks left.
//
// Timers are repeating handlers that the queue's thread runs at absolute
// deadlines of the monotonic clock: the first at `first`, then every
// `period` after it (missed deadlines are run once, not caught up; a zero
// period runs once). A timer
// runs at most `leeway` after its deadline so that timers close together
// share one wake-up. A due timer runs after the tasks posted before its
// deadline, so it never splits work queued ahead of it. A queue given a clock of its own is stepped
// by hand: its timers run when that clock has reached them and the queue wakes (any post or drain),
// never on a timed wait.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/dispatch/MainThreadQueue.h"

namespace zel::platform {

class SerialQueue {
 public:
  using Task = std::function<void()>;
  using TimerId = uint64_t;

  // The label names the queue; its last 15 bytes name the thread.
  explicit SerialQueue(std::string label, SteadyClock steppedClock = {});
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  // Any thread.
  void post(Task task);
  // Any thread but the queue's own. Timers due by then run first.
  void drain();
  const std::string& label() const { return label_; }

  // Any thread. Returns an id for `cancelTimer`, never 0.
  TimerId addTimer(std::chrono::steady_clock::time_point first,
                   std::chrono::steady_clock::duration period,
                   std::chrono::steady_clock::duration leeway, Task handler);
  // Any thread. The handler never starts again; a run under way on the
  // queue's thread finishes. Unknown ids are ignored.
  void cancelTimer(TimerId id);
  // The clock deadlines are read on.
  std::chrono::steady_clock::time_point now() const { return clock_(); }

 private:
  struct Timer {
    std::chrono::steady_clock::time_point deadline;
    std::chrono::steady_clock::duration period;
    std::chrono::steady_clock::duration leeway;
    std::shared_ptr<Task> handler;
  };

  struct Queued {
    Task task;
    std::chrono::steady_clock::time_point posted;
  };

  void run();
  std::shared_ptr<Task> takeDueTimerLocked();
  void waitLocked(std::unique_lock<std::mutex>& lock);

  const std::string label_;
  const bool stepped_;
  const SteadyClock clock_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Queued> tasks_;
  std::map<TimerId, Timer> timers_;
  TimerId nextTimer_ = 1;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace zel::platform
