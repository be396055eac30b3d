#include "ZEL/set/CancellableUtilityTask.h"

#include <QThread>

namespace zel {
namespace {

// Enough for a check that waits on a scan that waits on its body, several
// times over; idle workers go away after Qt's expiry.
constexpr int kUtilityWorkers = 16;

}  // namespace

QThreadPool& utilityThreadPool() {
  static QThreadPool* pool = [] {
    auto* made = new QThreadPool;  // lives as long as the process: workers may outlast main
    made->setMaxThreadCount(kUtilityWorkers);
    made->setThreadPriority(QThread::LowPriority);
    return made;
  }();
  return *pool;
}

namespace detail {

void startUtilityJob(std::function<void()> job) {
  utilityThreadPool().start(std::move(job));
}

}  // namespace detail
}  // namespace zel
