/*
 * Turns action ids, modes and encodings into names and back, and decides when a binding answers a
 * message or clashes with another binding. Both decisions ignore the number for kinds that have
 * none, and matchesWithPair and collides also try a 14-bit pair under its LSB controller. The
 * tempo functions at the end convert a stored range to percent and back. Nothing here keeps state
 * between calls, so the order of calls does not matter.
 */
#include "controllers/midi/MidiBinding.h"

#include <algorithm>
#include <cstring>

namespace zel {

namespace {

// The id is stored beside the name because the rows do not follow id order: 63 to 67 stand before
// 55. A table with fewer rows than kMidiActionCount would still compile, but end in null names
// that strcmp must not get.
struct NamedAction {
  uint16_t id;
  const char* name;
};

// Table order, which is also the lookup order.
constexpr NamedAction kActions[kMidiActionCount] = {
    {0, "none"},
    {1, "playPause"},
    {2, "play"},
    {3, "pause"},
    {4, "cueBus"},
    {5, "sync"},
    {6, "syncMaster"},
    {7, "keylock"},
    {8, "fader"},
    {9, "trim"},
    {10, "eqLow"},
    {11, "eqMid"},
    {12, "eqHigh"},
    {13, "rate"},
    {14, "playhead"},
    {15, "jogTouch"},
    {16, "jog"},
    {17, "jogRing"},
    {18, "filter"},
    {19, "filterResonance"},
    {20, "hotCue"},
    {21, "hotCueSet"},
    {22, "hotCueClear"},
    {23, "cuePoint"},
    {24, "loopIn"},
    {25, "loopOut"},
    {26, "reloopExit"},
    {27, "beatLoop"},
    {28, "loopHalve"},
    {29, "loopDouble"},
    {30, "beatJump"},
    {31, "loopAdjust"},
    {32, "slip"},
    {33, "reverse"},
    {34, "slipReverse"},
    {35, "masterGain"},
    {36, "quantise"},
    {37, "fxTarget"},
    {38, "fxTargetMaster"},
    {39, "fxEffect"},
    {40, "fxMode"},
    {41, "fxMix"},
    {42, "fxParam"},
    {43, "fxResonance"},
    {44, "bankUp"},
    {45, "bankDown"},
    {46, "bankSet"},
    {47, "focusDeck"},
    {48, "modifier"},
    {49, "browseScroll"},
    {50, "browseView"},
    {51, "browseLoad"},
    {52, "trackSearch"},
    {53, "keyShift"},
    {54, "keySync"},
    {63, "stemDrums"},
    {64, "stemBass"},
    {65, "stemVocals"},
    {66, "stemOther"},
    {67, "stems"},
    {55, "mcCue"},
    {56, "mcSyncHold"},
    {57, "mcBrowseBack"},
    {58, "mcRotary"},
    {59, "mcModeSwitch"},
    {60, "mcShift"},
    {61, "mcBeatJump"},
    {62, "mcBeatJumpCycle"},
    {68, "platterRpm"},
    {69, "fxSelectTarget"},
    {70, "fxToggle"},
    {71, "loopInOrHalve"},
    {72, "loopOutOrDouble"},
    {73, "beatLoopExact"},
    {74, "loopInAdjust"},
    {75, "loopOutAdjustOrReloop"},
};

// Indexed by the value of MidiMode, so the order must follow the enum.
constexpr const char* kModeNames[] = {"trigger", "toggle", "momentary", "absolute", "relative"};
// Indexed by the value of MidiRelative.
constexpr const char* kRelativeNames[] = {"twos", "signed", "offset"};

// Exact, case-sensitive lookup whose result is the index in the table. On null or unknown text
// `out` keeps its old value, so a caller can preset a default.
template <size_t N>
bool parseName(const char* const (&names)[N], const char* text, uint8_t& out) {
  if (text == nullptr) return false;
  for (size_t i = 0; i < N; ++i) {
    if (std::strcmp(names[i], text) == 0) {
      out = static_cast<uint8_t>(i);
      return true;
    }
  }
  return false;
}

// In these messages data1 carries part of the value, not a note or controller number, so comparing
// it would tie a binding to one position of the control.
bool ignoresNumber(uint8_t kind) {
  return kind == kMidiKindPressure || kind == kMidiKindPitch;
}

// The range check also makes the casts of cc14 to uint8_t lossless; the callers cast only after it
// has passed.
bool isPaired(const MidiBinding& b) {
  return b.kind == kMidiKindCc && b.cc14 >= 0 && b.cc14 <= 127;
}

MidiBinding lsbOf(const MidiBinding& b) {
  MidiBinding lsb = b;
  lsb.number = static_cast<uint8_t>(b.cc14);
  return lsb;
}

bool matchesNumber(const MidiBinding& b, uint8_t number, int32_t inPort,
                   const MidiMessage& message) {
  // An empty binding has to be refused first: messages without a kind also map to 0 and would
  // otherwise pass the comparison below.
  if (b.kind == 0 || (b.port >= 0 && b.port != inPort)) return false;
  if (midiKindOfType(message.type) != b.kind || message.channel != b.channel) return false;
  return ignoresNumber(b.kind) || number == message.data1;
}

// A binding for any port overlaps every port, so -1 meets 3, while 0 and 1 stay apart.
bool portsMeet(const MidiBinding& a, const MidiBinding& b) {
  return a.port < 0 || b.port < 0 || a.port == b.port;
}

bool collidesPlainly(const MidiBinding& a, const MidiBinding& b) {
  return a.kind == b.kind && a.channel == b.channel &&
         (ignoresNumber(a.kind) || a.number == b.number) && portsMeet(a, b);
}

}  // namespace

MidiActionRange midiActionRange(uint16_t action) {
  switch (action) {
    case kMidiActionTrim:
    case kMidiActionEqLow:
    case kMidiActionEqMid:
    case kMidiActionEqHigh:
      return {0.0, 2.0, 0.02};
    case kMidiActionRate:
      return {-kMidiTempoRange, kMidiTempoRange, 0.001};
    case kMidiActionFilter:
      return {-1.0, 1.0, 0.02};
    default:
      return {};
  }
}

// The ranges 0 to 2, -0.08 to 0.08 and -1 to 1 sum to 2, 0 and 0, so they count as centred; the
// default 0 to 1 sums to 1 and does not. A new range that sums to 1 would be taken for one without
// a centre.
bool midiActionCentred(uint16_t action) {
  const MidiActionRange range = midiActionRange(action);
  return range.min + range.max != 1.0;
}

const char* midiActionName(uint16_t id) {
  for (const NamedAction& action : kActions) {
    if (action.id == id) return action.name;
  }
  return "none";
}

// Null and unknown names give 0, the same result as "none", so the caller cannot tell them apart.
uint16_t midiActionFromName(const char* name) {
  if (name == nullptr) return 0;
  for (const NamedAction& action : kActions) {
    if (std::strcmp(action.name, name) == 0) return action.id;
  }
  return 0;
}

const char* midiModeName(uint8_t mode) {
  return mode < std::size(kModeNames) ? kModeNames[mode] : "trigger";
}

bool parseMidiMode(const char* text, uint8_t& mode) {
  return parseName(kModeNames, text, mode);
}

const char* midiRelativeName(uint8_t encoding) {
  return encoding < std::size(kRelativeNames) ? kRelativeNames[encoding] : "twos";
}

bool parseMidiRelative(const char* text, uint8_t& encoding) {
  return parseName(kRelativeNames, text, encoding);
}

uint8_t midiKindOfType(uint8_t type) {
  if (type < MIDI_NOTE_OFF || type > MIDI_PITCH_BEND) return 0;
  // Releases share the kind of presses, so one note binding sees both. The formula below would
  // give them a kind of their own.
  if (type == MIDI_NOTE_OFF) return kMidiKindNote;
  // Type 2 gives 112 + 32 = 144, the note kind, and type 7 gives 112 + 112 = 224, the pitch kind.
  return static_cast<uint8_t>(0x70 + 16 * type);
}

uint32_t midiAddressKey(int32_t port, const MidiMessage& message) {
  const uint8_t kind = midiKindOfType(message.type);
  const uint8_t number = ignoresNumber(kind) ? 0 : message.data1;
  // The port is narrowed to a byte first, so that -1 becomes 255 instead of filling the upper
  // bytes with ones. Port 0, channel 0, controller 19 gives 0x1300B000.
  return static_cast<uint32_t>(static_cast<uint8_t>(port)) | (uint32_t{kind} << 8) |
         (uint32_t{message.channel} << 16) | (uint32_t{number} << 24);
}

std::string MidiBinding::address() const {
  std::string text = "p" + (port < 0 ? std::string("*") : std::to_string(port));
  // Channels are stored from 0 but shown from 1.
  text += " ch" + std::to_string(channel + 1);
  switch (kind) {
    case kMidiKindNote:
      return text + " note " + std::to_string(number);
    case kMidiKindPoly:
      return text + " poly " + std::to_string(number);
    case kMidiKindCc:
      return text + " cc " + std::to_string(number);
    case kMidiKindProgram:
      return text + " program " + std::to_string(number);
    case kMidiKindPressure:
      return text + " pressure";
    case kMidiKindPitch:
      return text + " bend";
    default:
      return text + " ?";
  }
}

bool MidiBinding::matches(int32_t inPort, const MidiMessage& message) const {
  return matchesNumber(*this, number, inPort, message);
}

// No copy of the binding: routing must not allocate for a long label.
bool MidiBinding::matchesWithPair(int32_t inPort, const MidiMessage& message) const {
  return matches(inPort, message) ||
         (isPaired(*this) && matchesNumber(*this, static_cast<uint8_t>(cc14), inPort, message));
}

// Channel 0, controller 19 gives 0xB00013. The port is left out, so two bindings that share a
// control need not collide: they may sit on different ports.
std::array<int32_t, 2> MidiBinding::controls() const {
  const auto control = [this](uint8_t n) {
    return int32_t{kind} << 16 | int32_t{channel} << 8 | (ignoresNumber(kind) ? 0 : n);
  };
  return {control(number), isPaired(*this) ? control(static_cast<uint8_t>(cc14)) : -1};
}

// Compares each controller of one binding with each of the other, up to four pairings. With a on 1
// and cc14 33, a plain b on 33 is caught by the second test.
bool MidiBinding::collides(const MidiBinding& a, const MidiBinding& b) {
  if (collidesPlainly(a, b)) return true;
  if (isPaired(a)) {
    const MidiBinding aLsb = lsbOf(a);
    if (collidesPlainly(aLsb, b)) return true;
    if (isPaired(b) && collidesPlainly(aLsb, lsbOf(b))) return true;
  }
  return isPaired(b) && collidesPlainly(lsbOf(b), a);
}

namespace {

constexpr double kPercent = 100.0;

// The router adds 1.0 to a tempo range whose minimum is below 0.
bool isOffsetRange(double min) {
  return min < 0.0;
}

// Takes the ends in either order, and a range that only touches 0 counts.
bool passesZero(const MidiRatePercent& percent) {
  return std::min(percent.from, percent.to) <= 0.0 && std::max(percent.from, percent.to) >= 0.0;
}

}  // namespace

MidiRatePercent midiRatePercent(double min, double max) {
  const double unity = isOffsetRange(min) ? 0.0 : 1.0;
  return {(min - unity) * kPercent, (max - unity) * kPercent};
}

// On false, min and max are left untouched.
bool midiRateRangeFromPercent(const MidiRatePercent& percent, double& min, double& max) {
  if (!passesZero(percent)) return false;
  // The sign of `from` picks the form, and the resulting min then has the sign that
  // midiRatePercent looks for: -8 to 8 becomes -0.08 to 0.08, and 0 to 16 becomes 1.0 to 1.16.
  // Rates stored as 0.92 to 1.08 therefore come back as offsets after a round trip.
  const double unity = percent.from < 0.0 ? 0.0 : 1.0;
  min = unity + percent.from / kPercent;
  max = unity + percent.to / kPercent;
  return true;
}

// Works for both stored forms: 1.02 to 1.10 is about 2 % to 10 % and fails, -0.08 to 0.08 passes.
bool midiRateRangeReachesUnity(double min, double max) {
  return passesZero(midiRatePercent(min, max));
}

}  // namespace zel
