#pragma once

// A small pool of real-time worker threads for fork-join work on the audio
// thread: run() hands out the items of one job to the workers and to the
// calling thread, which works too and returns once every item has run. The
// engine renders its decks through it, one item per deck and slice.
//
// Workers take no lock and allocate nothing after start(). They sleep on a
// futex between jobs; the caller waits for the last items with a short spin,
// then on a futex. Workers ask for real-time scheduling and run without it
// when the system refuses. Each item runs with the caller's floating-point
// control word (denormal flushing), so work gives the same result on any lane.

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace zel {

class RenderPool {
 public:
  using Job = void (*)(void* context, int item);
  // More workers than decks would only wait.
  static constexpr int kMaxWorkers = 15;
  // SCHED_FIFO priority asked for the workers.
  static constexpr int kWorkerPriority = 70;

  RenderPool() = default;
  ~RenderPool() { stop(); }
  RenderPool(const RenderPool&) = delete;
  RenderPool& operator=(const RenderPool&) = delete;

  // Main thread, no run() in flight. Starts `workers` threads (clamped
  // 0..kMaxWorkers), replacing those running; 0 runs every job on the caller.
  void start(int workers);
  // Main thread, no run() in flight. Ends and joins the workers.
  void stop();
  int workers() const { return static_cast<int>(threads_.size()); }
  // Main thread: how many workers got real-time scheduling.
  int realtimeWorkers() const { return realtimeWorkers_.load(std::memory_order_relaxed); }

  // Audio thread, one caller at a time. Runs job(context, i) for every i in
  // 0..items-1, each exactly once, spread over the workers and the caller;
  // returns when all have finished. Real-time safe.
  void run(Job job, void* context, int items);

 private:
  // A worker's loop; `seen` is the job count when it was started.
  void work(uint32_t seen);
  bool runOneItem(bool worker);
  void finishItem();
  void waitForItems();

  // Items of the current job: count in the high half, next claim in the low.
  std::atomic<uint64_t> items_{0};
  std::atomic<uint32_t> remaining_{0};  // futex word: items not yet finished
  std::atomic<uint32_t> jobs_{0};       // futex word: bumped per job and at stop
  std::atomic<bool> quit_{false};
  std::atomic<int> realtimeWorkers_{0};
  // Written by the caller before a job is published, read by the lanes that
  // claimed one of its items.
  Job job_ = nullptr;
  void* context_ = nullptr;
  unsigned controlWord_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace zel
