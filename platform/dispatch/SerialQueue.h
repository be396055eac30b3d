#pragma once

// A serial queue: one thread of its own runs the tasks one after another in
// the order they were posted. `drain` waits until every task posted before
// it has run. The thread ends when the queue dies, after the tasks left.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace zel::platform {

class SerialQueue {
 public:
  using Task = std::function<void()>;

  // The label names the queue; its last 15 bytes name the thread.
  explicit SerialQueue(std::string label);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  // Any thread.
  void post(Task task);
  // Any thread but the queue's own.
  void drain();
  const std::string& label() const { return label_; }

 private:
  void run();

  const std::string label_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace zel::platform
