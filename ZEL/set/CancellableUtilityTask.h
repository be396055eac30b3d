#pragma once

// Runs one blocking operation (a folder walk, a media probe, a whole check)
// on a low-priority worker in such a way that it stops when its caller is
// cancelled. The caller waits; the operation gets a stop token of its own,
// requested when the caller's is, and must notice it itself. Any thread but a
// worker of the utility pool that the operation would wait for.

#include <QThreadPool>
#include <functional>
#include <future>
#include <memory>
#include <stop_token>
#include <type_traits>

#include "ZEL/set/TaskOutcome.h"

namespace zel {

// The shared workers for background file and media work, at low priority.
QThreadPool& utilityThreadPool();

namespace detail {
void startUtilityJob(std::function<void()> job);
}

// Refuses at once when `caller` is already stopped. Otherwise the operation's
// outcome, except that a caller stopped meanwhile gets the cancellation
// whatever the operation returned.
template <typename Operation>
auto runCancellableUtilityTask(const std::stop_token& caller, Operation operation)
    -> std::invoke_result_t<Operation&, std::stop_token> {
  using Result = std::invoke_result_t<Operation&, std::stop_token>;
  if (caller.stop_requested()) return TaskError::cancellation();
  auto stop = std::make_shared<std::stop_source>();
  auto promise = std::make_shared<std::promise<Result>>();
  std::future<Result> done = promise->get_future();
  detail::startUtilityJob([stop, promise, operation = std::move(operation)]() mutable {
    promise->set_value(operation(stop->get_token()));
  });
  Result result = [&] {
    std::stop_callback forward(caller, [stop] { stop->request_stop(); });
    return done.get();
  }();
  if (caller.stop_requested()) return TaskError::cancellation();
  return result;
}

}  // namespace zel
