/*
 * Turns an event kind into display text by using its number as an index into a fixed table.
 */
#include "controllers/cdj/CdjHidEvent.h"

#include <array>

namespace zel {

const char* cdjHidEventName(uint8_t kind) {
  // The order must follow CdjHidEventKind: entry 12 is "jog touch" because CDJ_JOG_TOUCH is 12. A
  // new kind needs its text at the same position and a larger array size.
  static constexpr std::array<const char*, 36> kNames = {
      "none",
      "play/pause",
      "cue",
      "search forward",
      "search back",
      "track search forward",
      "track search back",
      "loop halve",
      "loop double",
      "loop in",
      "loop out",
      "reloop/exit",
      "jog touch",
      "keylock",
      "tempo reset",
      "needle search",
      "quantise",
      "master",
      "sync",
      "call/delete",
      "browse press",
      "browse back",
      "slip",
      "reverse",
      "slip reverse",
      "beat loop",
      "beat jump (popover)",
      "beat jump",
      "beat jump interval",
      "hot cue",
      "browse turn",
      "tempo",
      "jog",
      "library view",
      "focus deck",
      "unmapped bit",
  };
  // The bound is tested before indexing because kind is a plain byte and can hold values outside
  // the enumeration.
  return kind < kNames.size() ? kNames[kind] : "?";
}

}  // namespace zel
