/*
 * Checks that runCancellableUtilityTask runs an operation on another thread and hands back its
 * value or its error, unless the caller has been cancelled, which overrides both. The stop is
 * tried before the start and in the middle of a run. The last test covers the text TaskError
 * builds for a scan that broke off.
 */
#include "ZEL/set/CancellableUtilityTask.h"

#include <gtest/gtest.h>

#include <QThread>
#include <atomic>
#include <future>
#include <thread>

namespace zel::test {
namespace {

TEST(CancellableUtilityTaskThreaded, RefusesACancelledCallerWithoutStarting) {
  std::stop_source caller;
  caller.request_stop();
  std::atomic<bool> started = false;
  const Outcome<int> outcome = runCancellableUtilityTask(caller.get_token(), [&](std::stop_token) -> Outcome<int> {
    started = true;
    return 1;
  });
  EXPECT_TRUE(outcome.cancelled());
  EXPECT_FALSE(started);
}

TEST(CancellableUtilityTaskThreaded, RunsOnALowPriorityWorkerAndPassesItsOutcome) {
  const std::thread::id caller = std::this_thread::get_id();
  const Outcome<int> value = runCancellableUtilityTask(std::stop_token{}, [&](std::stop_token) -> Outcome<int> {
    EXPECT_NE(std::this_thread::get_id(), caller);
    EXPECT_EQ(QThread::currentThread()->priority(), QThread::LowPriority);
    return 42;
  });
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(value.value(), 42);
  const Outcome<int> failed = runCancellableUtilityTask(std::stop_token{}, [](std::stop_token) -> Outcome<int> {
    return TaskError::failure("The source file is missing.");
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind, TaskError::Kind::failed);
  EXPECT_EQ(failed.error().errorDescription(), "The source file is missing.");
}

// The operation sees its own stop and still returns a value; the caller gets the cancellation.
TEST(CancellableUtilityTaskThreaded, ACallerCancelledMeanwhileGetsTheCancellation) {
  std::stop_source caller;
  std::promise<void> running;
  // The call blocks until the operation ends, so it gets a thread of its own and this one stays
  // free to cancel it.
  auto outcome = std::async(std::launch::async, [&] {
    return runCancellableUtilityTask(caller.get_token(), [&](std::stop_token own) -> Outcome<int> {
      running.set_value();
      while (!own.stop_requested()) std::this_thread::yield();
      return 7;
    });
  });
  // Waiting for the operation to begin keeps this apart from the early refusal tested above.
  running.get_future().wait();
  caller.request_stop();
  EXPECT_TRUE(outcome.get().cancelled());
}

TEST(TaskError, ScanFailureDescriptionIsTheSameInEveryLocale) {
  struct Case {
    double position;
    const char* description;
  };
  // Positions are rounded to three decimals, 12.3456 to 12.346; negative and NaN positions read as
  // zero.
  const Case cases[] = {{12.3456, "Gone. Decoded through source 12.346 seconds."},
                        {-1, "Gone. Decoded through source 0.000 seconds."},
                        {std::nan(""), "Gone. Decoded through source 0.000 seconds."}};
  // German number format would write "12,346". Null means the locale is not installed; the cases
  // then run in the one already set.
  const char* before = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  for (const Case& c : cases) {
    EXPECT_EQ(TaskError::scanFailure(c.position, "Gone.").errorDescription(), c.description);
  }
  if (before != nullptr) std::setlocale(LC_NUMERIC, "C");
  EXPECT_EQ(TaskError::failure("Plain.").errorDescription(), "Plain.");
}

}  // namespace
}  // namespace zel::test
