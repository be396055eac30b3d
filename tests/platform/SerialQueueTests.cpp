/*
 * Checks a queue that runs posted tasks and timers, mostly on a clock moved by hand so that the
 * results don't depend on real time. The stepped tests build the queue on the clock's function,
 * add timers with absolute deadlines, advance the clock and call drain(), which must return only
 * once everything due has run. Only then do they compare what ran. The last test uses the queue's
 * own clock and thread, so it checks a lower bound and that the count stands still after a cancel.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/dispatch/SerialQueue.h"
#include "support/SharedClock.h"

namespace zel::platform {
namespace {

using namespace std::chrono_literals;

TEST(SerialQueue, TasksRunInOrderAndDrainWaitsForThem) {
  SerialQueue queue("test.serial");
  std::vector<int> ran;
  // The vector has no lock because the test reads it only after drain() has returned.
  for (int i = 0; i < 5; ++i) queue.post([&ran, i] { ran.push_back(i); });
  queue.drain();
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
}

// Deadlines are absolute: each step of the hand clock runs a due timer once,
// a long gap runs it once (no catching up), and a cancelled timer stays quiet.
TEST(SerialQueue, SteppedTimersRunAtTheirDeadlines) {
  test::SharedClock clock;
  SerialQueue queue("test.stepped", clock.function());
  std::atomic<int> runs{0};
  const auto id = queue.addTimer(clock.now() + 8ms, 8ms, 100us, [&] { ++runs; });
  struct Step {
    std::chrono::microseconds advance;
    int runs;
  };
  // Added up, the clock stands at 0, 7.9, 8, 16, 20, 24, 1024 and 1032 ms. The timer is still
  // quiet at 7.9 ms, and the one-second gap passes 125 deadlines but adds a single run, after
  // which the 8 ms grid goes on.
  const Step steps[] = {{0us, 0}, {7900us, 0}, {100us, 1}, {8ms, 2},
                        {4ms, 2}, {4ms, 3},    {1s, 4},    {8ms, 5}};
  for (const auto& s : steps) {
    clock.advance(s.advance);
    queue.drain();
    EXPECT_EQ(runs.load(), s.runs) << "after " << s.advance.count() << " us";
  }
  queue.cancelTimer(id);
  clock.advance(1s);
  queue.drain();
  EXPECT_EQ(runs.load(), 5);
  // Cancelling an id twice, or one that addTimer never returned here, only has to return without
  // effect.
  queue.cancelTimer(id);
  queue.cancelTimer(12345);
}

TEST(SerialQueue, AZeroPeriodRunsOnceAndTimersRunBeforeWaitingTasks) {
  test::SharedClock clock;
  SerialQueue queue("test.stepped", clock.function());
  std::vector<char> order;
  // Both timers are due by 2 ms and run in deadline order, ahead of the waiting task. At 22 ms the
  // repeating one has passed four more deadlines but adds one 'r', and the zero-period one stays
  // silent.
  queue.addTimer(clock.now() + 1ms, 0ms, 0ms, [&] { order.push_back('o'); });
  queue.addTimer(clock.now() + 2ms, 5ms, 0ms, [&] { order.push_back('r'); });
  clock.advance(2ms);
  queue.post([&] { order.push_back('t'); });
  queue.drain();
  clock.advance(20ms);
  queue.drain();
  EXPECT_EQ(order, (std::vector<char>{'o', 'r', 't', 'r'}));
}

// An upload's fragments queued before a tick's deadline all run before the
// tick, even when the first fragment takes the clock past that deadline.
TEST(SerialQueue, ATickNeverSplitsTasksQueuedBeforeIt) {
  test::SharedClock clock;
  SerialQueue queue("test.stepped", clock.function());
  std::vector<char> order;
  queue.addTimer(clock.now() + 8ms, 8ms, 0ms, [&] { order.push_back('t'); });
  queue.post([&] {
    order.push_back('a');
    clock.advance(10ms);
  });
  queue.post([&] { order.push_back('b'); });
  queue.drain();
  // The clock still stands at 10 ms, before the tick's next deadline, so this task brings no
  // second 't'.
  queue.post([&] { order.push_back('c'); });
  queue.drain();
  EXPECT_EQ(order, (std::vector<char>{'a', 'b', 't', 'c'}));
}

TEST(SerialQueueThreaded, RealTimersRunOnTheQueueThreadUntilCancelled) {
  SerialQueue queue("test.real");
  std::atomic<int> runs{0};
  // Starts true and is only ever cleared, so one run on the test's own thread is enough to fail.
  std::atomic<bool> onQueue{true};
  const auto caller = std::this_thread::get_id();
  const auto id = queue.addTimer(queue.now() + 1ms, 1ms, 100us, [&] {
    if (std::this_thread::get_id() == caller) onQueue = false;
    ++runs;
  });
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (runs < 5 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  queue.cancelTimer(id);
  // A run may be under way when the timer is cancelled, so the count is copied only after
  // draining.
  queue.drain();
  const int after = runs;
  EXPECT_GE(after, 5);
  EXPECT_TRUE(onQueue);
  std::this_thread::sleep_for(10ms);
  queue.drain();
  EXPECT_EQ(runs.load(), after);
}

}  // namespace
}  // namespace zel::platform
