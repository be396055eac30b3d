#pragma once

// The engine's command record: every change any thread makes to the playing
// engine travels as one Command through a command ring (CommandRings.h) and is
// applied by the audio thread at the start of its next slice.

#include <cmath>
#include <cstdint>

namespace zel {

struct TrackAsset;

// The numbers are an external interface: the surface page sends them unchanged,
// so a kind keeps its number for ever.
enum CommandType : uint16_t {
  NONE = 0,
  LOAD = 1,
  UNLOAD = 2,
  PLAY = 3,
  PAUSE = 4,
  SET_PLAYHEAD = 5,
  SET_RATE = 6,
  SET_TRIM = 7,
  SET_FADER = 8,
  SET_EQ_LOW = 9,
  SET_EQ_MID = 10,
  SET_EQ_HIGH = 11,
  SET_KEYLOCK = 12,
  SET_CUE = 13,
  SET_MASTER_GAIN = 14,
  SET_SYNC = 15,
  SET_SYNC_MASTER = 16,
  SYNC_NOW = 17,
  SET_QUANTISE = 18,
  JUMP_HOT_CUE = 19,
  SET_HOT_CUE = 20,
  CLEAR_HOT_CUE = 21,
  CUE_DOWN = 22,
  CUE_UP = 23,
  SET_FILTER = 24,
  SET_FILTER_RESONANCE = 25,
  SET_FX_TARGET = 26,
  SET_FX_SEND = 27,
  SET_FX_MIX = 28,
  SET_FX_PARAM = 29,
  SET_FX_RESONANCE = 30,
  SET_FX_TYPE = 31,
  KILL_FX = 32,
  JOG_TOUCH = 33,
  JOG = 34,
  JOG_RING = 35,
  LOOP_IN = 36,
  LOOP_OUT = 37,
  RELOOP_EXIT = 38,
  BEAT_LOOP = 39,
  LOOP_HALVE = 40,
  LOOP_DOUBLE = 41,
  BEAT_JUMP = 42,
  LOOP_ADJUST = 43,
  SET_SLIP = 44,
  HOT_CUE_UP = 45,
  SET_REVERSE = 46,
  SET_SLIP_REVERSE = 47,
  SET_KEY_SHIFT = 48,
  KEY_SYNC = 49,
  SET_BEAT_JUMP_BEATS = 50,
  SWAP_DECKS = 51,
  SET_STEM_DRUMS = 52,
  SET_STEM_BASS = 53,
  SET_STEM_VOCALS = 54,
  SET_STEM_OTHER = 55,
  SET_STEMS = 56,
  ATTACH_STEMS = 57,
  CHOP_FADER = 58,
  CHOP_LOW = 59,
  SELECT_FX_TARGET = 60,
  TOGGLE_FX = 61,
  CUE_LEASE_BEGIN = 62,
  CUE_LEASE_RENEW = 63,
  CUE_LEASE_END = 64,
  JOG_LEASE_BEGIN = 65,
  JOG_LEASE_RENEW = 66,
  JOG_LEASE_SAMPLE = 67,
  JOG_LEASE_END = 68,
  TEMPO_CONTROL_BEGIN = 69,
  TEMPO_CONTROL_UPDATE = 70,
  TEMPO_CONTROL_END = 71,
  BEAT_LOOP_EXACT = 72,
  TOGGLE_BEAT_LOOP = 73,
  BEAT_LOOP_OR_EXIT = 74,
  ADJUST_TRIM = 75,
};

constexpr uint16_t kCommandTypeCount = 76;

inline bool isCueLeaseKind(uint16_t type) { return type >= CUE_LEASE_BEGIN && type <= CUE_LEASE_END; }
inline bool isJogLeaseKind(uint16_t type) { return type >= JOG_LEASE_BEGIN && type <= JOG_LEASE_END; }
inline bool isTempoControlKind(uint16_t type) {
  return type >= TEMPO_CONTROL_BEGIN && type <= TEMPO_CONTROL_END;
}
inline bool isLeaseKind(uint16_t type) { return type >= CUE_LEASE_BEGIN && type <= TEMPO_CONTROL_END; }

// One sample of a surface's tempo slider.
struct TempoControlSample {
  double position = 0.0;      // -1..1
  double rate = 1.0;          // 0.25..4
  double tolerance = 0.000001;  // (0, 0.01]
  uint32_t mapping = 0;
  bool reset = false;
  bool continuous = false;

  bool isValid() const {
    if (!std::isfinite(position) || std::fabs(position) > 1.0) return false;
    if (!std::isfinite(rate) || rate < 0.25 || rate > 4.0) return false;
    if (!std::isfinite(tolerance) || tolerance <= 0.0 || tolerance > 0.01) return false;
    return !reset || rate == 1.0;
  }
};

// A plain record copied by value; producers start from the defaults and fill
// only the fields their kind uses.
struct Command {
  uint16_t type = NONE;
  int16_t deck = -1;  // engine deck 0..15; -1 no deck, or all decks for engine-wide kinds
  double value = 0.0;
  TrackAsset* asset = nullptr;  // ownership passes to the engine when the command is accepted
  uint64_t owner = 0;
  int64_t expiryFrame = 0;
  int32_t trackId = 0;
  uint32_t loadGeneration = 0;
  uint32_t leaseGeneration = 0;
  bool jogTouch = false;
  uint32_t sequence = 0;
  TempoControlSample tempo;
};

// Builds a command of one kind for one deck with the given value.
inline Command makeCommand(uint16_t type, int deck = -1, double value = 0.0) {
  Command command;
  command.type = type;
  command.deck = static_cast<int16_t>(deck);
  command.value = value;
  return command;
}

}  // namespace zel
