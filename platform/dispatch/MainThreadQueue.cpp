/*
 * Queues closures from other threads until the owner collects them. Immediate and delayed tasks
 * wait in separate containers under one mutex; a run moves out everything due, then calls it
 * unlocked. A post rings the hook only after storing its task, so the run it prompts can find it.
 */
#include "platform/dispatch/MainThreadQueue.h"

#include <algorithm>

namespace zel::platform {

std::chrono::steady_clock::time_point steadyNow() {
  return std::chrono::steady_clock::now();
}

MainThreadQueue::MainThreadQueue(SteadyClock clock)
    : owner_(std::this_thread::get_id()), clock_(clock ? std::move(clock) : SteadyClock(steadyNow)) {}

void MainThreadQueue::setWakeHook(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  wakeHook_ = std::move(hook);
}

void MainThreadQueue::post(Task task) {
  if (!task) return;
  {
    std::lock_guard lock(mutex_);
    ready_.push_back(std::move(task));
  }
  wake();
}

void MainThreadQueue::postAfter(std::chrono::steady_clock::duration delay, Task task) {
  if (!task) return;
  // A negative delay counts as zero, so the task is due at once.
  const auto due = clock_() + std::max(delay, std::chrono::steady_clock::duration::zero());
  {
    std::lock_guard lock(mutex_);
    Delayed delayed{due, nextOrder_++, std::move(task)};
    // upper_bound lands past entries with an equal due time, so ties keep their insertion order.
    const auto later = std::upper_bound(
        delayed_.begin(), delayed_.end(), delayed,
        [](const Delayed& a, const Delayed& b) { return a.due < b.due; });
    delayed_.insert(later, std::move(delayed));
  }
  wake();
}

int MainThreadQueue::runMainThreadTasks() {
  std::vector<Task> due;
  {
    std::lock_guard lock(mutex_);
    due = takeDueLocked(clock_());
  }
  for (Task& task : due) task();
  return static_cast<int>(due.size());
}

std::vector<MainThreadQueue::Task> MainThreadQueue::takeDueLocked(
    std::chrono::steady_clock::time_point now) {
  // Immediate tasks go ahead of delayed ones, even one whose due time came before they were
  // posted.
  std::vector<Task> due(std::make_move_iterator(ready_.begin()),
                        std::make_move_iterator(ready_.end()));
  ready_.clear();
  auto firstLater = delayed_.begin();
  while (firstLater != delayed_.end() && firstLater->due <= now) ++firstLater;
  for (auto it = delayed_.begin(); it != firstLater; ++it) due.push_back(std::move(it->task));
  delayed_.erase(delayed_.begin(), firstLater);
  return due;
}

void MainThreadQueue::wake() {
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    // Copied so that the hook runs unlocked and may call back into the queue without deadlock.
    hook = wakeHook_;
  }
  if (hook) hook();
}

}  // namespace zel::platform
