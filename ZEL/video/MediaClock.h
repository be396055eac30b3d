#pragma once

// Media time: the monotonic clock in seconds that every interval and deadline
// of the application layer reads. Tests inject a clock they step by hand.

#include <functional>

namespace zel {

using MediaClock = std::function<double()>;

// Seconds of the steady clock.
double steadyMediaSeconds();

}  // namespace zel
