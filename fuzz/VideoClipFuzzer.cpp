// Any bytes as a video clip file: the decoder opens, checks and fills it on its
// own thread and reports once, with a text when it is not ready, and fails
// later at most once; taking frames until it ends never crashes.

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "ZEL/video/FfmpegVideoDecoder.h"

namespace {

// The fuzzing thread stands in for the main thread.
class MainTasks {
 public:
  zel::FfmpegVideoDecoder::MainThreadPoster poster() {
    return [this](std::function<void()> task) {
      {
        std::lock_guard guard(mutex_);
        tasks_.push_back(std::move(task));
      }
      wake_.notify_one();
    };
  }
  // Runs the tasks posted so far, waiting a little for the first.
  void runSome() {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(10), [this] { return !tasks_.empty(); });
    std::deque<std::function<void()>> now;
    now.swap(tasks_);
    lock.unlock();
    for (auto& task : now) task();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
};

constexpr int kMaxRounds = 2000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/zel-fuzz-video-" + std::to_string(getpid()) + ".mp4";
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  MainTasks main;
  std::optional<bool> ready;
  int failures = 0;
  auto decoder =
      zel::FfmpegVideoDecoder::create(0, "clip", path, 0.0, 0.5, std::nullopt, main.poster());
  decoder->onFailure = [&](const std::string& text) {
    if (text.empty() || !ready || !*ready) __builtin_trap();
    ++failures;
  };
  decoder->start([&](bool ok, std::optional<std::string> error) {
    if (ready || ok == error.has_value() || (error && error->empty())) __builtin_trap();
    ready = ok;
  });
  for (int round = 0; round < kMaxRounds; ++round) {
    main.runSome();
    if (ready && (!*ready || failures > 0 || decoder->hasEnded())) break;
    if (!ready) continue;
    while (decoder->takeNextFrame()) {
    }
    decoder->requestMoreFrames();
  }
  if (failures > 1) __builtin_trap();
  const std::weak_ptr<zel::FfmpegVideoDecoder> gone = decoder;
  decoder.reset();
  while (!gone.expired()) main.runSome();
  return 0;
}
