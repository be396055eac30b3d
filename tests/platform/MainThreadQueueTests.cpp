/*
 * Checks a queue that other threads post to and whose owner drains by calling runMainThreadTasks,
 * which returns how many tasks it ran. The single-threaded tests fix the order of tasks, the due
 * time of delayed ones on a hand-moved clock, and what becomes of tasks left over. The threaded
 * test then posts from several threads while the owner drains, and compares order and wake count.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/dispatch/MainThreadQueue.h"

namespace zel::platform {
namespace {

using namespace std::chrono_literals;

// A clock the test moves by hand.
struct HandClock {
  // The function handed to the queue reads this field through a pointer to the clock, so the clock
  // must outlive the queue and must not move in memory.
  std::chrono::steady_clock::time_point now{};
  SteadyClock function() {
    return [this] { return now; };
  }
};

TEST(MainThreadQueue, RunsPostedTasksInOrderOnlyWhenTheOwnerAsks) {
  MainThreadQueue queue;
  std::vector<int> ran;
  for (int i = 0; i < 3; ++i) queue.post([&ran, i] { ran.push_back(i); });
  EXPECT_TRUE(ran.empty()) << "posting never runs a task";
  EXPECT_EQ(queue.runMainThreadTasks(), 3);
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(queue.runMainThreadTasks(), 0);
}

TEST(MainThreadQueue, ATaskPostedByATaskWaitsForTheNextRun) {
  MainThreadQueue queue;
  int runs = 0;
  queue.post([&] {
    ++runs;
    queue.post([&] { ++runs; });
  });
  // The run takes the outer task alone; a task that keeps reposting itself therefore cannot hold
  // the owner in one run.
  EXPECT_EQ(queue.runMainThreadTasks(), 1);
  EXPECT_EQ(queue.runMainThreadTasks(), 1);
  EXPECT_EQ(runs, 2);
}

TEST(MainThreadQueue, DelayedTasksRunWhenTheClockReachesThemInTimeOrder) {
  HandClock clock;
  MainThreadQueue queue(clock.function());
  std::vector<int> ran;
  queue.postAfter(250ms, [&] { ran.push_back(250); });
  queue.postAfter(100ms, [&] { ran.push_back(100); });
  // Same due time as the task before it: at 100 ms both run, in the order they were posted, so 100
  // comes before 101.
  queue.postAfter(100ms, [&] { ran.push_back(101); });
  queue.postAfter(-5ms, [&] { ran.push_back(0); });
  EXPECT_EQ(queue.runMainThreadTasks(), 1) << "a negative delay is due at once";
  // At 99 ms nothing is due; one more millisecond reaches the 100 ms tasks exactly, which shows
  // that a task is due at its time and not after it.
  clock.now += 99ms;
  EXPECT_EQ(queue.runMainThreadTasks(), 0);
  clock.now += 1ms;
  EXPECT_EQ(queue.runMainThreadTasks(), 2);
  clock.now += 1s;
  EXPECT_EQ(queue.runMainThreadTasks(), 1);
  EXPECT_EQ(ran, (std::vector<int>{0, 100, 101, 250}));
}

TEST(MainThreadQueue, TasksLeftAtDestructionAreDroppedUnrun) {
  auto owned = std::make_shared<int>(0);
  std::weak_ptr<int> watch = owned;
  {
    MainThreadQueue queue;
    queue.post([owned] { ADD_FAILURE() << "ran at destruction"; });
    queue.postAfter(1h, [owned] { ADD_FAILURE() << "ran at destruction"; });
    // The copies inside the two queued tasks are now the last owners, so the watch expires only if
    // the queue destroys both.
    owned.reset();
    EXPECT_FALSE(watch.expired());
  }
  EXPECT_TRUE(watch.expired()) << "the dropped tasks released what they held";
}

TEST(MainThreadQueue, OwnerIsTheConstructingThread) {
  MainThreadQueue queue;
  EXPECT_TRUE(queue.isOwnerThread());
  bool other = true;
  std::thread([&] { other = queue.isOwnerThread(); }).join();
  EXPECT_FALSE(other);
}

TEST(MainThreadQueueThreaded, FourPostersKeepTheirOwnOrderAndWakeTheOwner) {
  constexpr int kPosters = 4;
  constexpr int kTasks = 2000;
  MainThreadQueue queue;
  std::atomic<int> wakes{0};
  queue.setWakeHook([&] { wakes.fetch_add(1); });
  std::vector<std::vector<int>> seen(kPosters);
  std::vector<std::thread> posters;
  for (int poster = 0; poster < kPosters; ++poster) {
    posters.emplace_back([&, poster] {
      // Each task appends to its poster's own list, and tasks run on the test's thread alone, so
      // the lists need no lock.
      for (int i = 0; i < kTasks; ++i) queue.post([&seen, poster, i] { seen[poster].push_back(i); });
    });
  }
  int ran = 0;
  // Counts tasks run instead of stopping at an empty run, because the posters may still be
  // posting.
  while (ran < kPosters * kTasks) {
    ran += queue.runMainThreadTasks();
    std::this_thread::yield();
  }
  // A task can run before its post has called the wake hook, so the wake count is final only once
  // the posters have ended.
  for (auto& poster : posters) poster.join();
  EXPECT_EQ(wakes.load(), kPosters * kTasks);
  for (int poster = 0; poster < kPosters; ++poster) {
    ASSERT_EQ(seen[poster].size(), static_cast<size_t>(kTasks));
    for (int i = 0; i < kTasks; ++i) ASSERT_EQ(seen[poster][i], i) << "poster " << poster;
  }
}

}  // namespace
}  // namespace zel::platform
