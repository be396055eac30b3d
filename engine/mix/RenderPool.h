#pragma once

// A small pool of real-time worker threads for fork-join work on the audio
// thread: run() hands out the items of one job to the workers and to the
// calling thread, which works too and returns once every item has run. The
// engine renders its decks through it, one item per deck and slice.
//
// Workers take no lock and allocate nothing after start(). They sleep on a
// futex between jobs; the caller waits for the last items with a short spin,
// then on a futex. The caller says how many lanes a job needs: only that many
// workers join it. Workers ask for real-time scheduling and run without it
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
  // Items a job may share out (the claim word counts them in 16 bits); a
  // larger job runs on the caller.
  static constexpr int kMaxItems = 0xFFFF;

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
  // 0..items-1, each exactly once, in order of claim, on the caller and on as
  // many workers as make `lanes` lanes in all (the caller alone for 1, or
  // for a single item); returns when all have finished. Real-time safe.
  void run(Job job, void* context, int items, int lanes);

 private:
  // A worker's loop; `seen` is the job count when it was started.
  void work(uint32_t seen);
  bool runOneItem(uint32_t tag, bool worker);
  void finishItem();
  void waitForItems();

  // Items of the current job: its tag (the job count) in the high half, then
  // the item count and the next claim, 16 bits each.
  std::atomic<uint64_t> items_{0};
  std::atomic<uint32_t> remaining_{0};  // futex word: items not yet finished
  std::atomic<uint32_t> jobs_{0};       // futex word: bumped per job and at stop
  std::atomic<int> invitations_{0};     // workers of the current job still to join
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
