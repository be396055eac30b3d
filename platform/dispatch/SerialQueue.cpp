/*
 * Runs posted tasks and timer handlers on one thread. Each pass of the loop looks for a due timer
 * first, then the oldest task, and sleeps only when there is neither. The loop lets the shared
 * mutex go while it runs a handler or task, so these may post or change timers. Destruction joins
 * the thread, so it must not happen on it.
 */
#include "platform/dispatch/SerialQueue.h"

#include <pthread.h>

#include <future>
#include <utility>

namespace zel::platform {

namespace {
// Linux thread names hold 15 bytes.
constexpr size_t kThreadNameBytes = 15;
}  // namespace

SerialQueue::SerialQueue(std::string label, SteadyClock steppedClock)
    : label_(std::move(label)),
      stepped_(static_cast<bool>(steppedClock)),
      clock_(steppedClock ? std::move(steppedClock) : SteadyClock(steadyNow)) {
  thread_ = std::thread([this] { run(); });
  const size_t from = label_.size() > kThreadNameBytes ? label_.size() - kThreadNameBytes : 0;
  pthread_setname_np(thread_.native_handle(), label_.substr(from).c_str());
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // No timer set so far starts after this, while queued tasks still run because the loop checks
    // stopping_ only once they are gone.
    timers_.clear();
  }
  wake_.notify_one();
  thread_.join();
}

void SerialQueue::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back({std::move(task), clock_()});
  }
  wake_.notify_one();
}

void SerialQueue::drain() {
  std::promise<void> done;
  post([&done] { done.set_value(); });
  done.get_future().wait();
}

SerialQueue::TimerId SerialQueue::addTimer(std::chrono::steady_clock::time_point first,
                                           std::chrono::steady_clock::duration period,
                                           std::chrono::steady_clock::duration leeway,
                                           Task handler) {
  TimerId id = 0;
  {
    std::lock_guard lock(mutex_);
    id = nextTimer_++;
    timers_[id] = {first, period, leeway, std::make_shared<Task>(std::move(handler))};
  }
  wake_.notify_one();
  return id;
}

void SerialQueue::cancelTimer(TimerId id) {
  std::lock_guard lock(mutex_);
  timers_.erase(id);
}

// The earliest timer whose deadline has passed and came no later than the
// oldest waiting task's posting, moved on to its next deadline.
std::shared_ptr<SerialQueue::Task> SerialQueue::takeDueTimerLocked() {
  const auto now = clock_();
  // With the front task posted at 10 and the clock at 15, a timer due at 8 goes first, while one
  // due at 12 waits for that task.
  const auto before = tasks_.empty() ? now : std::min(now, tasks_.front().posted);
  Timer* due = nullptr;
  for (auto& [id, timer] : timers_) {
    if (timer.deadline <= before && (due == nullptr || timer.deadline < due->deadline)) {
      due = &timer;
    }
  }
  if (due == nullptr) return nullptr;
  // Shared ownership keeps the handler alive while it runs unlocked, even if cancelTimer erases
  // its entry meanwhile.
  auto handler = due->handler;
  if (due->period.count() <= 0) {
    std::erase_if(timers_, [&](const auto& entry) { return &entry.second == due; });
    return handler;
  }
  // Deadline 10, period 4 and clock 19 step through 14 and 18 to 22, so the missed deadlines fold
  // into this one run.
  do {
    due->deadline += due->period;
  } while (due->deadline <= now);
  return handler;
}

void SerialQueue::waitLocked(std::unique_lock<std::mutex>& lock) {
  if (stepped_ || timers_.empty()) {
    wake_.wait(lock);
    return;
  }
  auto wakeAt = std::chrono::steady_clock::time_point::max();
  for (const auto& [id, timer] : timers_) wakeAt = std::min(wakeAt, timer.deadline + timer.leeway);
  wake_.wait_until(lock, wakeAt);
}

void SerialQueue::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (auto timer = takeDueTimerLocked()) {
      lock.unlock();
      (*timer)();
      // Released before relocking, since destroying the last copy can run destructors of captured
      // objects that use this queue.
      timer.reset();
      lock.lock();
      continue;
    }
    if (!tasks_.empty()) {
      Task task = std::move(tasks_.front().task);
      tasks_.pop_front();
      lock.unlock();
      task();
      task = nullptr;
      lock.lock();
      continue;
    }
    if (stopping_) return;
    waitLocked(lock);
  }
}

}  // namespace zel::platform
