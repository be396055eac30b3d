/*
 * Gives the steady clock's reading as fractional seconds; only differences between readings mean
 * anything.
 */
#include "ZEL/video/MediaClock.h"

#include <chrono>

namespace zel {

double steadyMediaSeconds() {
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration<double>(since).count();
}

}  // namespace zel
