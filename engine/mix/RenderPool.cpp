#include "engine/mix/RenderPool.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <algorithm>
#include <climits>

namespace zel {

namespace {

// Rounds of the caller's spin before it sleeps: a few microseconds, about
// what a worker needs to finish a deck that is already under way.
constexpr int kJoinSpins = 2000;

// Out of line, so the RealtimeSanitizer build can name them: its report of
// the syscall is expected here (scripts/rtsan.supp).
[[gnu::noinline]] void futexWait(std::atomic<uint32_t>& word, uint32_t expected) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr,
          nullptr, 0);
}

[[gnu::noinline]] void futexWake(std::atomic<uint32_t>& word, int waiters) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, waiters, nullptr,
          nullptr, 0);
}

bool askForRealtime() {
  sched_param param{};
  param.sched_priority = RenderPool::kWorkerPriority;
  return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

}  // namespace

void RenderPool::start(int workers) {
  stop();
  quit_.store(false, std::memory_order_relaxed);
  realtimeWorkers_.store(0, std::memory_order_relaxed);
  const int count = std::clamp(workers, 0, kMaxWorkers);
  // Taken before any worker runs, so a worker that starts late still sees
  // every job and the stop published after this point.
  const uint32_t jobsSoFar = jobs_.load(std::memory_order_acquire);
  threads_.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) threads_.emplace_back([this, jobsSoFar] { work(jobsSoFar); });
}

void RenderPool::stop() {
  if (threads_.empty()) return;
  quit_.store(true, std::memory_order_relaxed);
  jobs_.fetch_add(1, std::memory_order_release);
  futexWake(jobs_, INT_MAX);
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

void RenderPool::run(Job job, void* context, int items, int lanes) {
  if (items <= 0) return;
  const int woken = std::min({lanes - 1, items - 1, workers()});
  if (woken <= 0 || items > kMaxItems) {
    for (int i = 0; i < items; ++i) job(context, i);
    return;
  }
  job_ = job;
  context_ = context;
  controlWord_ = _mm_getcsr();
  const uint32_t tag = jobs_.load(std::memory_order_relaxed) + 1;
  remaining_.store(static_cast<uint32_t>(items), std::memory_order_relaxed);
  invitations_.store(woken, std::memory_order_relaxed);
  items_.store(uint64_t{tag} << 32 | static_cast<uint64_t>(items) << 16, std::memory_order_release);
  jobs_.store(tag, std::memory_order_release);
  futexWake(jobs_, woken);
  while (runOneItem(tag, false)) {
  }
  waitForItems();
}

// Claims the next item of job `tag` and runs it; false when none is left, or
// when a newer job has replaced it (a worker late from the last job never
// takes an item of the next one uninvited). A worker takes on the caller's
// control word first.
bool RenderPool::runOneItem(uint32_t tag, bool worker) {
  uint64_t claim = items_.load(std::memory_order_acquire);
  do {
    const auto next = static_cast<uint32_t>(claim & 0xFFFF);
    const auto count = static_cast<uint32_t>(claim >> 16 & 0xFFFF);
    if (static_cast<uint32_t>(claim >> 32) != tag || next >= count) return false;
  } while (!items_.compare_exchange_weak(claim, claim + 1, std::memory_order_acq_rel,
                                         std::memory_order_acquire));
  if (worker) _mm_setcsr(controlWord_);
  job_(context_, static_cast<int>(claim & 0xFFFF));
  finishItem();
  return true;
}

void RenderPool::finishItem() {
  if (remaining_.fetch_sub(1, std::memory_order_acq_rel) == 1) futexWake(remaining_, 1);
}

void RenderPool::waitForItems() {
  for (int spin = 0; spin < kJoinSpins; ++spin) {
    if (remaining_.load(std::memory_order_acquire) == 0) return;
    _mm_pause();
  }
  for (uint32_t left = remaining_.load(std::memory_order_acquire); left != 0;
       left = remaining_.load(std::memory_order_acquire)) {
    futexWait(remaining_, left);
  }
}

void RenderPool::work(uint32_t seen) {
  if (askForRealtime()) realtimeWorkers_.fetch_add(1, std::memory_order_relaxed);
  for (;;) {
    while (jobs_.load(std::memory_order_acquire) == seen) futexWait(jobs_, seen);
    seen = jobs_.load(std::memory_order_acquire);
    if (quit_.load(std::memory_order_relaxed)) return;
    // A worker that finds a job without having been asked (it was still
    // awake from the last one) leaves it to the lanes the caller chose.
    if (invitations_.fetch_sub(1, std::memory_order_acq_rel) <= 0) continue;
    while (runOneItem(seen, true)) {
    }
  }
}

}  // namespace zel
