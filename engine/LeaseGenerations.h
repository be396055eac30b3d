#pragma once

// The generation counters of the three lease families (cue, jog, tempo
// control). Moving a family's generation voids every lease of that family.
// Any thread.

#include <atomic>
#include <cstdint>

namespace zel {

struct LeaseGenerations {
  std::atomic<uint32_t> cue{1};
  std::atomic<uint32_t> jog{1};
  std::atomic<uint32_t> tempo{1};

  // Increments skipping 0, so 0 always means "none". Returns the new value.
  static uint32_t bump(std::atomic<uint32_t>& generation) {
    uint32_t next = generation.fetch_add(1) + 1;
    while (next == 0) next = generation.fetch_add(1) + 1;
    return next;
  }

  void bumpAll() {
    bump(cue);
    bump(jog);
    bump(tempo);
  }
};

}  // namespace zel
