#pragma once

// One control of a MIDI device tied to one engine action, the action
// vocabulary, the mode and relative-encoding names, and the rules by which
// bindings match messages and collide. Pure; any thread.

#include <array>
#include <cstdint>
#include <string>

#include "controllers/midi/MidiMessage.h"

namespace zel {

enum class MidiMode : uint8_t {
  Trigger = 0,
  Toggle = 1,
  Momentary = 2,
  Absolute = 3,
  Relative = 4
};
enum class MidiRelative : uint8_t { Twos = 0, Signed = 1, Offset = 2 };

constexpr uint16_t kMidiActionCount = 76;
// Action ids; their names are in the table in MidiBinding.cpp.
enum MidiAction : uint16_t {
  kMidiActionNone = 0,
  kMidiActionPlayPause = 1,
  kMidiActionPlay = 2,
  kMidiActionPause = 3,
  kMidiActionCueBus = 4,
  kMidiActionSync = 5,
  kMidiActionSyncMaster = 6,
  kMidiActionKeylock = 7,
  kMidiActionFader = 8,
  kMidiActionTrim = 9,
  kMidiActionEqLow = 10,
  kMidiActionEqMid = 11,
  kMidiActionEqHigh = 12,
  kMidiActionRate = 13,
  kMidiActionPlayhead = 14,
  kMidiActionJogTouch = 15,
  kMidiActionJog = 16,
  kMidiActionJogRing = 17,
  kMidiActionFilter = 18,
  kMidiActionFilterResonance = 19,
  kMidiActionHotCue = 20,
  kMidiActionHotCueSet = 21,
  kMidiActionHotCueClear = 22,
  kMidiActionCuePoint = 23,
  kMidiActionLoopIn = 24,
  kMidiActionLoopOut = 25,
  kMidiActionReloopExit = 26,
  kMidiActionBeatLoop = 27,
  kMidiActionLoopHalve = 28,
  kMidiActionLoopDouble = 29,
  kMidiActionBeatJump = 30,
  kMidiActionLoopAdjust = 31,
  kMidiActionSlip = 32,
  kMidiActionReverse = 33,
  kMidiActionSlipReverse = 34,
  kMidiActionMasterGain = 35,
  kMidiActionQuantise = 36,
  kMidiActionFxTarget = 37,
  kMidiActionFxTargetMaster = 38,
  kMidiActionFxEffect = 39,
  kMidiActionFxMode = 40,
  kMidiActionFxMix = 41,
  kMidiActionFxParam = 42,
  kMidiActionFxResonance = 43,
  kMidiActionBankUp = 44,
  kMidiActionBankDown = 45,
  kMidiActionBankSet = 46,
  kMidiActionFocusDeck = 47,
  kMidiActionModifier = 48,
  kMidiActionBrowseScroll = 49,
  kMidiActionBrowseView = 50,
  kMidiActionBrowseLoad = 51,
  kMidiActionTrackSearch = 52,
  kMidiActionKeyShift = 53,
  kMidiActionKeySync = 54,
  kMidiActionMcCue = 55,
  kMidiActionMcSyncHold = 56,
  kMidiActionMcBrowseBack = 57,
  kMidiActionMcRotary = 58,
  kMidiActionMcModeSwitch = 59,
  kMidiActionMcShift = 60,
  kMidiActionMcBeatJump = 61,
  kMidiActionMcBeatJumpCycle = 62,
  kMidiActionStemDrums = 63,
  kMidiActionStemBass = 64,
  kMidiActionStemVocals = 65,
  kMidiActionStemOther = 66,
  kMidiActionStems = 67,
  kMidiActionPlatterRpm = 68,
  kMidiActionFxSelectTarget = 69,
  kMidiActionFxToggle = 70,
  kMidiActionLoopInOrHalve = 71,
  kMidiActionLoopOutOrDouble = 72,
  kMidiActionBeatLoopExact = 73,
  kMidiActionLoopInAdjust = 74,
  kMidiActionLoopOutAdjustOrReloop = 75,
};

// Status high nibbles as binding kinds.
constexpr uint8_t kMidiKindNote = 144;
constexpr uint8_t kMidiKindPoly = 160;
constexpr uint8_t kMidiKindCc = 176;
constexpr uint8_t kMidiKindProgram = 192;
constexpr uint8_t kMidiKindPressure = 208;
constexpr uint8_t kMidiKindPitch = 224;

struct MidiBinding {
  int8_t port = -1;  // -1: any port
  uint8_t kind = 0;  // 0: no control
  uint8_t channel = 0;
  uint8_t number = 0;
  uint16_t action = 0;
  int32_t slot = 0;  // -1: the focus deck
  uint8_t mode = static_cast<uint8_t>(MidiMode::Trigger);
  uint8_t relative = static_cast<uint8_t>(MidiRelative::Twos);
  int32_t cc14 = -1;
  double min = 0.0;
  double max = 1.0;
  double step = 0.01;
  double param = 0.0;
  uint8_t modifier = 0;
  std::string label;

  // "p* ch1 cc 19"
  std::string address() const;
  bool matches(int32_t port, const MidiMessage& message) const;
  // Also true for the LSB controller of a 14-bit pair.
  bool matchesWithPair(int32_t port, const MidiMessage& message) const;
  // Whether the two name the same control (14-bit pairs included).
  static bool collides(const MidiBinding& a, const MidiBinding& b);
  // The controls the binding listens on, as kind << 16 | channel << 8 |
  // number (number 0 for kinds without one): its own and, for a 14-bit pair,
  // the LSB's (-1 otherwise). Bindings that collide share one of them.
  std::array<int32_t, 2> controls() const;
};

// How far a tempo control moves the rate either side of 1.0.
constexpr double kMidiTempoRange = 0.08;

// The span a knob or slider covers for an action, in the action's own
// units: EQ and trim 0-2 with unity at the centre, tempo +-8 % around 1.0
// (a negative minimum is read as an offset from 1.0), the filter -1..1 off
// at the centre, everything else 0-1.
struct MidiActionRange {
  double min = 0.0;
  double max = 1.0;
  double step = 0.01;
};
MidiActionRange midiActionRange(uint16_t action);
// Whether the action's range has a neutral centre that a control's centre
// detent must hit exactly.
bool midiActionCentred(uint16_t action);

// A tempo binding's range as the DJ reads it: percent around rate 1.0. The
// stored form stays as it is: offsets from 1.0 when the minimum is below 0
// (-0.08 .. 0.08 is -8 % .. +8 %), rates otherwise (1.0 .. 1.16 is 0 % ..
// +16 %).
struct MidiRatePercent {
  double from = 0.0;
  double to = 0.0;
};
MidiRatePercent midiRatePercent(double min, double max);
// The stored min and max of a percent range: offsets when it starts below
// 0 %, rates otherwise. False for a range that never reaches 0 % (rate 1.0).
bool midiRateRangeFromPercent(const MidiRatePercent& percent, double& min, double& max);
// Whether a stored tempo range passes rate 1.0.
bool midiRateRangeReachesUnity(double min, double max);

const char* midiActionName(uint16_t id);
uint16_t midiActionFromName(const char* name);
const char* midiModeName(uint8_t mode);
bool parseMidiMode(const char* text, uint8_t& mode);
const char* midiRelativeName(uint8_t encoding);
bool parseMidiRelative(const char* text, uint8_t& encoding);
// The binding kind of a message type, 0 for none, real-time and system.
uint8_t midiKindOfType(uint8_t type);
// The control that sent a message, laid out like a binding's first bytes.
uint32_t midiAddressKey(int32_t port, const MidiMessage& message);

}  // namespace zel
