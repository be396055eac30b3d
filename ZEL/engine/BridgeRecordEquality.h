/*
 * Compares bridge records by value, with every listed field having to match exactly. A field added
 * to one of these records must be added to its operator too, or a change in that field alone goes
 * unnoticed.
 */
#pragma once

// Field-by-field equality of the bridge records the engine model publishes,
// so a list is republished only when it changed.

#include "bridge/BridgeValues.h"

// The counters take part, so a port whose traffic moved on counts as changed even when its name
// and number did not.
inline bool operator==(const BridgeMidiPort& a, const BridgeMidiPort& b) {
  return a.port == b.port && a.name == b.name && a.messageCount == b.messageCount &&
         a.droppedCount == b.droppedCount && a.lostCount == b.lostCount;
}

inline bool operator==(const BridgeHidPlayer& a, const BridgeHidPlayer& b) {
  return a.name == b.name && a.label == b.label && a.status == b.status && a.deck == b.deck &&
         a.controlsActive == b.controlsActive;
}

inline bool operator==(const BridgeMidiBinding& a, const BridgeMidiBinding& b) {
  return a.address == b.address && a.action == b.action && a.mode == b.mode && a.slot == b.slot &&
         a.modifier == b.modifier && a.param == b.param && a.label == b.label && a.min == b.min &&
         a.max == b.max;
}

inline bool operator==(const BridgeMidiLeftOut& a, const BridgeMidiLeftOut& b) {
  return a.name == b.name && a.reason == b.reason;
}

inline bool operator==(const BridgeMidiStatus& a, const BridgeMidiStatus& b) {
  return a.backend == b.backend && a.error == b.error && a.leftOut == b.leftOut;
}

// Position counts as well as content: a playlist that merely moves to another index or parent is
// unequal.
inline bool operator==(const BridgePlaylist& a, const BridgePlaylist& b) {
  return a.index == b.index && a.parentIndex == b.parentIndex && a.depth == b.depth &&
         a.isFolder == b.isFolder && a.trackCount == b.trackCount && a.name == b.name;
}
