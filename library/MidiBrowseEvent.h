#pragma once

// A browse gesture for the library view, from a MIDI control or a CDJ player.
// It lives with the library because the browser applies it and the
// controllers layer (which depends on the library) produces it.

#include <cstdint>

namespace zel {

struct MidiBrowseEvent {
  // 0 none, 1 scroll, 2 show library, 3 load to deck, 4 track search step,
  // 5 back, 6 adjacent track (a CDJ's track search) with delta +1 or -1.
  uint8_t action = 0;
  int32_t deck = 0;
  int32_t delta = 0;
};

}  // namespace zel
