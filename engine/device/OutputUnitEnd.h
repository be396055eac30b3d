#pragma once

// Ending an output unit without trusting the backend to return: a stream
// whose audio server died can leave PortAudio's stop waiting for good, and
// quitting must never wait on it. Main thread.

#include <chrono>
#include <memory>

#include "platform/audio/AudioSystem.h"

namespace zel {

struct OutputUnitEnd {
  bool abort = false;    // the stream is lost: abort instead of draining
  bool release = false;  // close and free the unit as well
  std::chrono::milliseconds limit{2000};
};

// Cuts the render callback (waiting out one in flight, so the caller's
// render state is its own again), then stops `unit` (or aborts it) and, when
// asked, closes and frees it, on a thread of its own, waiting at most
// `end.limit`. True when the backend returned in time: `status` is its
// answer, and `unit` is kept unless released. False when it did not: `unit`
// is empty and the thread, sole owner of the unit and of all its callbacks
// touch, frees it whenever the backend returns.
bool endOutputUnit(std::unique_ptr<platform::AudioOutputUnit>& unit, const OutputUnitEnd& end,
                   platform::AudioStatus& status);

}  // namespace zel
