// The fork-join pool on real threads: every item of every job runs exactly
// once and before run() returns, on the caller's floating-point control word,
// on no more lanes than the job asks for, without allocating.

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <array>
#include <atomic>
#include <thread>

#include "engine/mix/RenderPool.h"
#include "support/AllocationCounter.h"

namespace zel {
namespace {

constexpr int kMaxItems = 16;
constexpr unsigned kFlushBits = 0x8040;  // flush-to-zero, denormals-are-zero

struct Tally {
  std::array<std::atomic<int>, kMaxItems> runs{};
  std::array<std::atomic<unsigned>, kMaxItems> controlWords{};
  std::atomic<int> running{0};
  std::atomic<int> mostAtOnce{0};
  std::atomic<int> offCaller{0};
  std::thread::id caller = std::this_thread::get_id();

  static void item(void* context, int index) {
    auto& tally = *static_cast<Tally*>(context);
    const int now = tally.running.fetch_add(1) + 1;
    for (int most = tally.mostAtOnce.load();
         now > most && !tally.mostAtOnce.compare_exchange_weak(most, now);) {
    }
    volatile double work = 0;
    for (int i = 0; i < 20000; ++i) work = work + i * 0.5;
    tally.controlWords[index].store(_mm_getcsr() & kFlushBits);
    if (std::this_thread::get_id() != tally.caller) tally.offCaller.fetch_add(1);
    tally.runs[index].fetch_add(1);
    tally.running.fetch_sub(1);
  }
};

TEST(RenderPoolThreaded, EveryItemRunsOnceBeforeRunReturns) {
  struct Case {
    int workers;
    int items;
  };
  const Case cases[] = {{0, 16}, {1, 1}, {1, 5}, {3, 2}, {3, 16}, {7, 16}, {15, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.workers << " workers, " << c.items << " items");
    RenderPool pool;
    pool.start(c.workers);
    EXPECT_EQ(pool.workers(), c.workers);
    for (int job = 0; job < 200; ++job) {
      Tally tally;
      pool.run(&Tally::item, &tally, c.items, c.workers + 1);
      EXPECT_EQ(tally.running.load(), 0);
      for (int i = 0; i < kMaxItems; ++i) ASSERT_EQ(tally.runs[i].load(), i < c.items ? 1 : 0);
    }
    pool.stop();
    EXPECT_EQ(pool.workers(), 0);
  }
}

TEST(RenderPoolThreaded, WorkersShareTheLoadAndTheCallersDenormalFlush) {
  RenderPool pool;
  pool.start(3);
  const unsigned saved = _mm_getcsr();
  for (unsigned flush : {kFlushBits, 0u}) {
    _mm_setcsr((saved & ~kFlushBits) | flush);
    Tally tally;
    for (int job = 0; job < 50; ++job) pool.run(&Tally::item, &tally, kMaxItems, 4);
    _mm_setcsr(saved);
    for (int i = 0; i < kMaxItems; ++i) EXPECT_EQ(tally.controlWords[i].load(), flush) << i;
    EXPECT_GT(tally.mostAtOnce.load(), 1);
  }
}

// Only as many workers join a job as its lanes ask for, also right after a
// job that woke them all: one lane is the caller alone.
TEST(RenderPoolThreaded, AJobRunsOnTheLanesItAsksFor) {
  RenderPool pool;
  pool.start(3);
  for (int lanes : {1, 2, 1, 3}) {
    SCOPED_TRACE(testing::Message() << lanes << " lanes");
    Tally tally;
    for (int job = 0; job < 100; ++job) {
      Tally all;
      pool.run(&Tally::item, &all, kMaxItems, 4);
      pool.run(&Tally::item, &tally, kMaxItems, lanes);
    }
    EXPECT_LE(tally.mostAtOnce.load(), lanes);
    if (lanes == 1) {
      EXPECT_EQ(tally.offCaller.load(), 0);
    } else {
      EXPECT_GT(tally.offCaller.load(), 0);
    }
  }
}

TEST(RenderPoolThreaded, RunAllocatesNothingOnAnyThread) {
  RenderPool pool;
  pool.start(3);
  Tally warm;
  pool.run(&Tally::item, &warm, kMaxItems, 4);
  test::AllocationCounter counter(test::AllocationCounter::Scope::AllThreads);
  for (int job = 0; job < 100; ++job) {
    Tally tally;
    pool.run(&Tally::item, &tally, kMaxItems, 4);
  }
  EXPECT_EQ(counter.count(), 0u);
}

TEST(RenderPoolThreaded, RestartsWithAnotherSizeAndStopsWhenIdle) {
  RenderPool pool;
  for (int workers : {2, 5, 0, 1}) {
    pool.start(workers);
    EXPECT_EQ(pool.workers(), workers);
    Tally tally;
    pool.run(&Tally::item, &tally, 8, workers + 1);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(tally.runs[i].load(), 1);
  }
}

}  // namespace
}  // namespace zel
