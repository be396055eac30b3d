/*
 * Hands out ids by compare-and-swap on one function-local counter that starts at 1, so 0 stays
 * free to mean no owner.
 */
#include "engine/leases/LeaseOwnerIds.h"

#include <limits>

namespace zel {

std::atomic<uint64_t>& leaseOwnerCounter() {
  static std::atomic<uint64_t> counter{1};
  return counter;
}

bool takeLeaseOwnerId(uint64_t& id) {
  std::atomic<uint64_t>& counter = leaseOwnerCounter();
  uint64_t current = counter.load(std::memory_order_relaxed);
  do {
    // Tested before adding, so the counter never wraps to 0.
    if (current == std::numeric_limits<uint64_t>::max()) return false;
  } while (!counter.compare_exchange_weak(current, current + 1, std::memory_order_relaxed));
  id = current;
  return true;
}

}  // namespace zel
