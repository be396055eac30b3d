// Ending an output unit whose stop does not return, as PortAudio's stop of a
// stream whose server died: the owner goes on within the deadline while the
// backend thread keeps calling, and nothing the owner keeps is touched after
// (ThreadSanitizer runs this suite).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/device/OutputUnitEnd.h"

namespace zel {
namespace {

using namespace std::chrono_literals;

// A backend thread calls the render callback through the unit's gate until
// the unit is destroyed; stop() hangs until the test lets it go.
class HangingUnit final : public platform::AudioOutputUnit {
 public:
  explicit HangingUnit(std::atomic<bool>& destroyed) : destroyed_(destroyed) {}
  ~HangingUnit() override {
    quit_.store(true);
    backend_.join();
    destroyed_.store(true);
  }

  platform::AudioStatus enableOutput(bool) override { return platform::kAudioOk; }
  platform::AudioStatus enableInput(bool) override { return platform::kAudioOk; }
  platform::AudioStatus setDevice(platform::AudioDeviceId) override { return platform::kAudioOk; }
  platform::AudioStatus setMaximumFramesPerSlice(uint32_t) override { return platform::kAudioOk; }
  platform::AudioStatus setRenderCallback(platform::AudioRenderCallback cb, void* ctx) override {
    callback_ = cb;
    context_ = ctx;
    return platform::kAudioOk;
  }
  platform::AudioStatus hardwareInputChannels(uint32_t& channels) override {
    channels = 0;
    return platform::kAudioOk;
  }
  platform::AudioStatus setFormats(const platform::AudioStreamFormat&,
                                   const platform::AudioStreamFormat&,
                                   std::span<const int32_t>) override {
    return platform::kAudioOk;
  }
  platform::AudioStatus initialize() override { return platform::kAudioOk; }
  void uninitialize() override {}
  platform::AudioStatus readFormats(platform::AudioStreamFormat&,
                                    platform::AudioStreamFormat&) override {
    return platform::kAudioOk;
  }
  platform::AudioStatus start() override {
    renderGate_.open();
    backend_ = std::thread([this] { run(); });
    return platform::kAudioOk;
  }
  platform::AudioStatus stop() override {
    std::unique_lock lock(mutex_);
    release_.wait(lock, [this] { return released_; });
    return platform::kAudioOk;
  }
  platform::AudioStatus pullInput(uint32_t, uint32_t, platform::AudioBufferList&) override {
    return platform::kAudioOk;
  }

  // Notifies under the lock: the unit may be freed as soon as it is let go.
  void letStopReturn() {
    std::lock_guard lock(mutex_);
    released_ = true;
    release_.notify_all();
  }
  // Relaxed: the count orders nothing, so the test adds no ordering of its own.
  int64_t calls() const { return calls_.load(std::memory_order_relaxed); }

 private:
  void run() {
    platform::AudioBufferList none;
    while (!quit_.load()) {
      if (renderGate_.enter()) {
        callback_(context_, 64, &none);
        renderGate_.leave();
      }
      calls_.fetch_add(1, std::memory_order_relaxed);
      std::this_thread::sleep_for(10us);
    }
  }

  std::atomic<bool>& destroyed_;
  platform::AudioRenderCallback callback_ = nullptr;
  void* context_ = nullptr;
  std::thread backend_;
  std::atomic<bool> quit_{false};
  std::atomic<int64_t> calls_{0};
  std::mutex mutex_;
  std::condition_variable release_;
  bool released_ = false;
};

// The owner's state, written by the callback without any ordering of its own;
// a render long enough that the end usually comes while one is in flight.
struct Owner {
  std::vector<float> scratch = std::vector<float>(4096, 0.0f);
  int64_t renders = 0;
};

void render(void* context, uint32_t, platform::AudioBufferList*) {
  auto& owner = *static_cast<Owner*>(context);
  for (int pass = 0; pass < 8; ++pass)
    for (float& sample : owner.scratch) sample += 1.0f;
  ++owner.renders;
}

bool waitFor(const std::atomic<bool>& flag) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!flag.load() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  return flag.load();
}

TEST(OutputUnitEndThreaded, AStopThatHangsIsLeftBehindAndNeverReachesTheOwnerAgain) {
  for (bool release : {false, true}) {
    SCOPED_TRACE(release);
    std::atomic<bool> destroyed{false};
    auto owner = std::make_unique<Owner>();
    auto hanging = std::make_unique<HangingUnit>(destroyed);
    HangingUnit& unit = *hanging;
    unit.setRenderCallback(&render, owner.get());
    unit.start();
    while (unit.calls() < 20) std::this_thread::sleep_for(1ms);

    std::unique_ptr<platform::AudioOutputUnit> held = std::move(hanging);
    platform::AudioStatus status = platform::kAudioOk;
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(endOutputUnit(held, {.abort = true, .release = release, .limit = 200ms}, status));
    EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
    EXPECT_EQ(held, nullptr);
    const int64_t callsAtEnd = unit.calls();

    // The owner takes back and frees its state while the backend still calls.
    EXPECT_GT(owner->renders, 0);
    owner->scratch.assign(4096, 0.0f);
    owner.reset();
    while (unit.calls() < callsAtEnd + 20) std::this_thread::sleep_for(1ms);

    EXPECT_FALSE(destroyed.load());
    unit.letStopReturn();
    EXPECT_TRUE(waitFor(destroyed));  // the thread left with it frees it
  }
}

}  // namespace
}  // namespace zel
