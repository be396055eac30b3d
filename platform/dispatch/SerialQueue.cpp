#include "platform/dispatch/SerialQueue.h"

#include <pthread.h>

#include <future>
#include <utility>

namespace zel::platform {

namespace {
// Linux thread names hold 15 bytes.
constexpr size_t kThreadNameBytes = 15;
}  // namespace

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)) {
  thread_ = std::thread([this] { run(); });
  const size_t from = label_.size() > kThreadNameBytes ? label_.size() - kThreadNameBytes : 0;
  pthread_setname_np(thread_.native_handle(), label_.substr(from).c_str());
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void SerialQueue::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void SerialQueue::drain() {
  std::promise<void> done;
  post([&done] { done.set_value(); });
  done.get_future().wait();
}

void SerialQueue::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
    if (tasks_.empty()) return;
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace zel::platform
