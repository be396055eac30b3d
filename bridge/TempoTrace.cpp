/*
 * Formats one tempo-control event as a single text line and writes it straight to a file
 * descriptor. Each call to print reads the clock and asks admitLine for room in the current
 * window; a refused line only raises a counter, which the next printed line reports and clears.
 * The window and counter are plain members without a lock, so calls must come from one thread.
 */
#include "bridge/TempoTrace.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace zel {

TempoTrace::TempoTrace(platform::SteadyClock clock, int fd) : clock_(std::move(clock)), fd_(fd) {}

bool TempoTrace::enabledByEnvironment() {
  const char* value = std::getenv(kVariable);
  return value != nullptr && std::strcmp(value, "1") == 0;
}

bool TempoTrace::admitLine(int64_t nowNs) {
  const int64_t windowNs = std::chrono::nanoseconds(kWindow).count();
  // A window starts with its first line, not on a whole second: one opened at 5.3 s lasts until
  // 6.3 s. The zero test opens the very first window, when windowStartNs_ holds no real time yet.
  if (linesInWindow_ == 0 || nowNs - windowStartNs_ >= windowNs) {
    windowStartNs_ = nowNs;
    linesInWindow_ = 0;
  }
  if (linesInWindow_ < kLinesPerWindow) {
    ++linesInWindow_;
    return true;
  }
  // Stops at the largest value; wrapping round would report a long run of held-back lines as few
  // or none.
  if (suppressed_ < std::numeric_limits<uint32_t>::max()) ++suppressed_;
  return false;
}

void TempoTrace::print(const char* event, const char* reason, uint32_t context,
                       const LinkTempoControl& control, const TempoAdmission* admission) {
  const int savedErrno = errno;
  const int64_t nowNs =
      std::chrono::duration_cast<std::chrono::nanoseconds>(clock_().time_since_epoch()).count();
  if (!admitLine(nowNs)) return;
  // Stands in for a missing record so that the format needs no second form. The admission=0 field
  // tells these default values from real ones.
  const TempoAdmission none;
  const TempoAdmission& record = admission ? *admission : none;
  const TempoControlSample& sample = control.sample;
  char line[1024];
  const int length = std::snprintf(
      line, sizeof(line),
      "ZEL host tempo trace: event=%s reason=%s now_ns=%" PRId64 " context=%u owner=%" PRIu64
      " phase=%u deck=%d track=%d lg=%u seq=%u position=%.9g rate=%.9g tolerance=%.9g "
      "mapping=%u reset=%d continuous=%d admission=%d epoch=%" PRIu64 " observed_epoch=%" PRIu64
      " master_frame=%" PRId64 " duration=%" PRId64
      " snapshot_attempted=%d snapshot_available=%d frame_clock_read=%d suppressed=%u\n",
      event, reason, nowNs, context, control.owner, static_cast<unsigned>(control.kind),
      control.deck, control.trackId, control.loadGeneration, control.sequence, sample.position,
      sample.rate, sample.tolerance, sample.mapping, sample.reset ? 1 : 0,
      sample.continuous ? 1 : 0, admission ? 1 : 0, static_cast<uint64_t>(record.epoch),
      static_cast<uint64_t>(record.observedEpoch), record.masterFrame, record.duration,
      record.snapshotAttempted ? 1 : 0, record.snapshotAvailable ? 1 : 0,
      record.frameClockRead ? 1 : 0, suppressed_);
  suppressed_ = 0;
  if (length > 0) {
    // snprintf returns the length the full text would need, not what it stored. For 1500 it stored
    // 1023 characters and a terminator, so the count is capped at 1023 to keep write inside the
    // buffer.
    const size_t size = std::min(static_cast<size_t>(length), sizeof(line) - 1);
    [[maybe_unused]] const ssize_t written = ::write(fd_, line, size);
  }
  // Restored last, because the clock, snprintf and write may all change errno.
  errno = savedErrno;
}

}  // namespace zel
