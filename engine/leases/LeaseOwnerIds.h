#pragma once

// Lease owner ids: one process-wide counter from which every producer of cue,
// jog and tempo-control leases takes its ids, so two producers never share an
// owner. Ids are 1, 2, 3, ...; once the counter is all ones none is given.
// Any thread; lock-free.

#include <atomic>
#include <cstdint>

namespace zel {

std::atomic<uint64_t>& leaseOwnerCounter();

// False when no id is left. An id taken is consumed whatever happens next.
bool takeLeaseOwnerId(uint64_t& id);

}  // namespace zel
