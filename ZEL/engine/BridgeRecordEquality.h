#pragma once

// Field-by-field equality of the bridge records the engine model publishes,
// so a list is republished only when it changed.

#include "bridge/ZELMacValues.h"

inline bool operator==(const ZELMacMidiPort& a, const ZELMacMidiPort& b) {
  return a.port == b.port && a.name == b.name && a.messageCount == b.messageCount &&
         a.droppedCount == b.droppedCount;
}
