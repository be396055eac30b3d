#pragma once

// One control event of a CDJ player, and the kinds of control. Any thread.

#include <cstdint>

namespace zel {

enum CdjHidEventKind : uint8_t {
  CDJ_NONE = 0,
  CDJ_PLAY_PAUSE = 1,
  CDJ_CUE = 2,
  CDJ_SEARCH_FORWARD = 3,
  CDJ_SEARCH_BACK = 4,
  CDJ_TRACK_SEARCH_FORWARD = 5,
  CDJ_TRACK_SEARCH_BACK = 6,
  CDJ_LOOP_HALVE = 7,
  CDJ_LOOP_DOUBLE = 8,
  CDJ_LOOP_IN = 9,
  CDJ_LOOP_OUT = 10,
  CDJ_RELOOP_EXIT = 11,
  CDJ_JOG_TOUCH = 12,
  CDJ_KEYLOCK = 13,
  CDJ_TEMPO_RESET = 14,
  CDJ_NEEDLE_SEARCH = 15,
  CDJ_QUANTISE = 16,
  CDJ_MASTER = 17,
  CDJ_SYNC = 18,
  CDJ_CALL_DELETE = 19,
  CDJ_BROWSE_PRESS = 20,
  CDJ_BROWSE_BACK = 21,
  CDJ_SLIP = 22,
  CDJ_REVERSE = 23,
  CDJ_SLIP_REVERSE = 24,
  CDJ_BEAT_LOOP = 25,
  CDJ_BEAT_JUMP_POPOVER = 26,
  CDJ_BEAT_JUMP = 27,
  CDJ_BEAT_JUMP_INTERVAL = 28,
  CDJ_HOT_CUE = 29,
  CDJ_BROWSE_TURN = 30,
  CDJ_TEMPO = 31,
  CDJ_JOG = 32,
  CDJ_LIBRARY_VIEW = 33,
  CDJ_FOCUS_DECK = 34,
  CDJ_UNMAPPED_BIT = 35,
};

struct CdjHidEvent {
  uint8_t kind = CDJ_NONE;
  // Layout B: the deck carried in the report; otherwise -1.
  int32_t index = -1;
  bool pressed = false;
  double value = 0.0;
};

// The kind's display name; "?" above 35.
const char* cdjHidEventName(uint8_t kind);

}  // namespace zel
