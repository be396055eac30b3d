#include <gtest/gtest.h>

#include <thread>

#include "engine/SpscQueue.h"

namespace zel {
namespace {

TEST(SpscQueueTest, HoldsCapacityMinusOneAndWraps) {
  SpscQueue<int, 8> queue;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 7; ++i) EXPECT_TRUE(queue.push(i));
    EXPECT_FALSE(queue.push(99)) << "a full ring refuses";
    EXPECT_EQ(queue.size(), 7u);
    int out = -1;
    for (int i = 0; i < 7; ++i) {
      ASSERT_TRUE(queue.pop(out));
      EXPECT_EQ(out, i);
    }
    EXPECT_FALSE(queue.pop(out));
  }
}

TEST(SpscQueueTest, PushAllIsAllOrNothing) {
  SpscQueue<int, 8> queue;
  const int items[7] = {1, 2, 3, 4, 5, 6, 7};
  EXPECT_TRUE(queue.push(0));
  EXPECT_FALSE(queue.pushAll(items, 7));
  EXPECT_EQ(queue.size(), 1u);
  EXPECT_TRUE(queue.pushAll(items, 6));
  EXPECT_EQ(queue.size(), 7u);
}

TEST(SpscQueueThreaded, NothingLostDuplicatedOrReordered) {
  constexpr uint64_t kItems = 50000;
  SpscQueue<uint64_t, 64> queue;
  std::thread producer([&] {
    for (uint64_t i = 1; i <= kItems;) {
      if (queue.push(i)) {
        ++i;
      } else {
        std::this_thread::yield();
      }
    }
  });
  uint64_t expected = 1;
  uint64_t item = 0;
  while (expected <= kItems) {
    if (!queue.pop(item)) {
      std::this_thread::yield();
      continue;
    }
    ASSERT_EQ(item, expected);
    ++expected;
  }
  producer.join();
  EXPECT_TRUE(queue.empty());
}

TEST(SpscQueueThreaded, BatchesAreSeenWhole) {
  // Each batch is 5 copies of one number; a reader that ever sees a batch cut
  // short, or two batches interleaved, finds a run that is not 5 long.
  constexpr uint64_t kBatches = 20000;
  constexpr size_t kBatchSize = 5;
  SpscQueue<uint64_t, 32> queue;
  std::thread producer([&] {
    uint64_t batch[kBatchSize];
    for (uint64_t b = 1; b <= kBatches;) {
      std::fill(std::begin(batch), std::end(batch), b);
      if (queue.pushAll(batch, kBatchSize)) {
        ++b;
      } else {
        std::this_thread::yield();
      }
    }
  });
  uint64_t item = 0;
  for (uint64_t b = 1; b <= kBatches; ++b) {
    while (!queue.pop(item)) std::this_thread::yield();
    ASSERT_EQ(item, b);
    // The whole batch was published at once, so the rest is already there.
    for (size_t i = 1; i < kBatchSize; ++i) {
      ASSERT_TRUE(queue.pop(item));
      ASSERT_EQ(item, b);
    }
  }
  producer.join();
}

}  // namespace
}  // namespace zel
