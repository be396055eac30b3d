#pragma once

// The tempo-control trace: one line on standard error per tempo-control event
// of the Link surfaces, turned on by ZEL_CDJ_HOST_TEMPO_TRACE=1 when Link
// starts. At most 16 lines a second; the lines held back are counted and the
// next printed line reports them.
//
// Threads: the Link server thread only (it calls both tempo sinks from its
// one thread).

#include <chrono>
#include <cstdint>

#include "engine/leases/Leases.h"
#include "link/LinkRecords.h"
#include "platform/dispatch/MainThreadQueue.h"

namespace zel {

class TempoTrace {
 public:
  static constexpr uint32_t kLinesPerWindow = 16;
  static constexpr std::chrono::seconds kWindow{1};
  static constexpr const char* kVariable = "ZEL_CDJ_HOST_TEMPO_TRACE";

  // Lines go to `fd` (standard error unless a test says otherwise).
  explicit TempoTrace(platform::SteadyClock clock, int fd = 2);

  // True only when the variable exists and is exactly "1".
  static bool enabledByEnvironment();

  // One event; `admission` is null when the engine filled no record. Leaves
  // errno as it found it.
  void print(const char* event, const char* reason, uint32_t context,
             const LinkTempoControl& control, const TempoAdmission* admission);

 private:
  // False when the line falls beyond the window's allowance (it is counted).
  bool admitLine(int64_t nowNs);

  platform::SteadyClock clock_;
  int fd_;
  int64_t windowStartNs_ = 0;
  uint32_t linesInWindow_ = 0;
  uint32_t suppressed_ = 0;
};

}  // namespace zel
