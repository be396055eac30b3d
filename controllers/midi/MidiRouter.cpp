/*
 * Turns one device's MIDI messages into engine commands and browse events. A message passes
 * through fixed stages: release of a held pad, learning, the mixer-control position pair, then the
 * binding lookup, 14-bit pairing and the bound action; a stage that consumes it ends the route.
 * Pairing, learning and position tracking carry state from message to message, so messages must
 * arrive in order. Focus and platter speeds are reached through pointers and may be shared with
 * other routers. A time of 0 means no clock, which relaxes the time windows.
 */
#include "controllers/midi/MidiRouter.h"

#include <algorithm>
#include <bit>

namespace zel {

namespace {

// Modifier bit that counts as held for as long as mixer control is enabled, beside the modifiers
// the user holds.
constexpr uint8_t kMixerControlLayer = 0x80;
constexpr uint8_t kMcPositionMsb = 13;
constexpr uint8_t kMcPositionLsb = 45;
// Longest gap in milliseconds between the two halves of a 14-bit control, for routing and for
// learning.
constexpr uint32_t kPairWindowMillis = 100;
// A 14-bit control's LSB controller is its MSB's number plus 32.
constexpr uint8_t kLsbOffset = 32;
constexpr uint32_t kFreshMsbMillis = 20;
constexpr int32_t kFourteenBits = 16384;

bool isRelease(const MidiMessage& m) {
  return m.type == MIDI_NOTE_OFF || (m.type == MIDI_NOTE_ON && m.data2 == 0);
}

// Takes the short way round a 14-bit circle: going from 16380 to 4 is a difference of -16376,
// which becomes +8.
int32_t wrapped(int32_t difference) {
  if (difference > kFourteenBits / 2) return difference - kFourteenBits;
  if (difference < -kFourteenBits / 2) return difference + kFourteenBits;
  return difference;
}

bool pressedBy(const MidiBinding& b, const MidiMessage& m, int32_t w) {
  // A completed 14-bit value counts as pressed from its midpoint, 8192, just as a plain controller
  // does from 64.
  if (w >= 0) return w >= kFourteenBits / 2;
  if (m.type == MIDI_NOTE_ON && m.data2 > 0) return true;
  if (m.type == MIDI_CONTROL_CHANGE && m.data2 >= 64) return true;
  if (isRelease(m) || m.type == MIDI_CONTROL_CHANGE) {
    // Controls of the mixer-control layer send their presses as releases.
    const bool button = b.mode == static_cast<uint8_t>(MidiMode::Trigger) ||
                        b.mode == static_cast<uint8_t>(MidiMode::Toggle) ||
                        b.action == kMidiActionModifier;
    return (b.modifier & kMixerControlLayer) != 0 && button;
  }
  return true;
}

// 0-1; for a centred action the centre code (64, or 8192 of 14 bits) gives
// exactly 0.5, so an EQ's or tempo slider's detent lands on unity.
double normalised(const MidiMessage& m, int32_t w, bool centred) {
  double raw = 0.0;
  double full = 127.0;
  if (w >= 0) {
    raw = w;
    full = 16383.0;
  } else if (m.type == MIDI_POLY_PRESSURE || m.type == MIDI_CONTROL_CHANGE) {
    raw = m.data2;
  } else if (m.type == MIDI_PITCH_BEND) {
    raw = (m.data2 << 7) | m.data1;
    full = 16383.0;
  } else {
    raw = m.data1;
  }
  raw = std::clamp(raw, 0.0, full);
  if (!centred) return raw / full;
  // The two halves differ in size, so each has its own slope: with 7 bits, 64 gives 64 / 128 = 0.5
  // and 127 gives 0.5 + 63 / 126 = 1. A single slope would put 64 slightly above the middle.
  const double centre = (full + 1.0) / 2.0;
  return raw <= centre ? raw / (2.0 * centre) : 0.5 + (raw - centre) / (2.0 * (full - centre));
}

// Carries over just the address fields, so a search by address does not depend on the action or
// mode of the binding it came from.
MidiBinding probeOf(const MidiBinding& address, uint8_t modifier) {
  MidiBinding probe;
  probe.port = address.port;
  probe.kind = address.kind;
  probe.channel = address.channel;
  probe.number = address.number;
  probe.modifier = modifier;
  return probe;
}

}  // namespace

MidiRouter::MidiRouter() : focus_(&ownFocus_), platter_(&ownPlatter_) {}

// Keeps the addresses alone, so both objects must outlive the router.
MidiRouter::MidiRouter(MidiFocus& focus, MidiPlatter& platter)
    : focus_(&focus), platter_(&platter) {}

int MidiRouter::route(int32_t port, const MidiMessage& message, const EngineSnapshot& snapshot,
                      Command* commands, int capacity, MidiBrowseEvent* browse,
                      uint32_t nowMillis) {
  // Cleared before any early return, so the caller cannot mistake an event from a previous message
  // for a new one.
  if (browse != nullptr) *browse = MidiBrowseEvent{};
  if (commands == nullptr || capacity <= 0) return 0;
  Output out{commands, capacity, 0, browse};
  // Comes before learning and lookup, so a pad let go after a change of layer, focus or mapping
  // still releases the cue it pressed, on the deck it pressed it on.
  if (releasePad(port, message, out)) return out.count;
  if (state_.learning) {
    if (!state_.learnPairPending) {
      captureLearn(port, message, nowMillis);
      return 0;
    }
    // Anything but the captured MSB's LSB binds the MSB alone and goes on.
    if (completeLearnPair(message, nowMillis)) return 0;
  }
  if (const int intercepted = interceptMixerControl(message, snapshot, out, nowMillis);
      intercepted >= 0) {
    return intercepted;
  }
  const MidiBinding* binding = lookup(port, message);
  if (binding == nullptr) return 0;
  // Stays -1 for plain 7-bit controls; the helpers below read a value of 0 or more as a completed
  // 14-bit one.
  int32_t w = -1;
  if (binding->kind == kMidiKindCc && binding->cc14 >= 0 && binding->cc14 <= 127) {
    w = pairValue(port, message, *binding, nowMillis);
    // The first half of a pair sends nothing by itself; the action runs once the second half has
    // arrived.
    if (w < 0) return 0;
  }
  const Routed routed{*binding,
                      port,
                      message,
                      pressedBy(*binding, message, w),
                      normalised(message, w, midiActionCentred(binding->action)),
                      w,
                      snapshot,
                      nowMillis,
                      deckOf(*binding)};
  runAction(routed, out);
  return out.count;
}

bool MidiRouter::releasePad(int32_t port, const MidiMessage& message, Output& out) {
  if (!isRelease(message)) return false;
  const uint32_t key = midiAddressKey(port, message);
  for (PadRelease& pad : state_.padRelease) {
    if (pad.active && pad.key == key) {
      out.put(HOT_CUE_UP, pad.deck, pad.hotCue);
      pad.active = false;
      return true;
    }
  }
  return false;
}

const MidiBinding* MidiRouter::lookup(int32_t port, const MidiMessage& message) const {
  const uint8_t kind = midiKindOfType(message.type);
  if (kind == 0) return nullptr;
  // Kind and channel first: most bindings fail there without a call.
  const auto matching = [&](const MidiBinding& b) {
    return b.kind == kind && b.channel == message.channel && b.matchesWithPair(port, message);
  };
  // A binding qualifies when all its modifier bits are held, and the one with the most bits wins:
  // with 0b011 held, 0b011 beats 0b001. On a tie the earlier binding stays. Unmodified bindings
  // are tried only when no modified one fits.
  const uint8_t held = state_.heldModifiers | (state_.mcEnabled ? kMixerControlLayer : 0);
  const MidiBinding* best = nullptr;
  if (held != 0) {
    for (const MidiBinding& b : mapping_.bindings) {
      if (b.modifier == 0 || (b.modifier & ~held) != 0 || !matching(b)) continue;
      if (best == nullptr || std::popcount(b.modifier) > std::popcount(best->modifier)) best = &b;
    }
  }
  if (best != nullptr) return best;
  for (const MidiBinding& b : mapping_.bindings) {
    if (b.modifier == 0 && matching(b)) return &b;
  }
  return nullptr;
}

// The 14-bit value of a completed pair, -1 for a pending MSB or a rejected half.
int MidiRouter::pairValue(int32_t port, const MidiMessage& message, const MidiBinding& binding,
                          uint32_t now) {
  // A negative port marks a free slot, so such a message cannot be stored. Equal controller
  // numbers would leave the two halves indistinguishable.
  if (port < 0 || message.channel > 15 || message.data2 > 127 || binding.cc14 == binding.number) {
    return -1;
  }
  PendingPair* found = nullptr;
  PendingPair* free = nullptr;
  for (PendingPair& pair : state_.pairs) {
    if (pair.port == port && pair.channel == message.channel && pair.msbNumber == binding.number) {
      found = &pair;
      break;
    }
    if (free == nullptr && pair.port < 0) free = &pair;
  }
  const bool isMsb = message.data1 == binding.number;
  if (found != nullptr && !isMsb) {
    const PendingPair pending = *found;
    // The slot is freed even if the LSB is then rejected, so one MSB can complete at most one
    // value.
    found->port = -1;
    const bool inTime =
        now == 0 || pending.millis == 0 || now - pending.millis <= kPairWindowMillis;
    const bool accepted = message.data1 == pending.lsbNumber && message.data1 == binding.cc14 &&
                          pending.modifier == binding.modifier && inTime;
    // MSB 64 with LSB 5 gives 5 + 128 * 64 = 8197.
    return accepted ? message.data2 + 128 * pending.msbValue : -1;
  }
  if (!isMsb) return -1;
  PendingPair* slot = found != nullptr ? found : free;
  // With the table full, slots are overwritten in turn, and the control that loses its MSB has to
  // send a new one.
  if (slot == nullptr) slot = &state_.pairs[state_.pairCursor++ % kPairEntries];
  *slot = PendingPair{port,
                      message.channel,
                      binding.number,
                      static_cast<uint8_t>(binding.cc14),
                      message.data2,
                      binding.modifier,
                      now};
  return -1;
}

// -1 when the message is not the mixer-control pair, else the command count.
int MidiRouter::interceptMixerControl(const MidiMessage& message, const EngineSnapshot& snapshot,
                                      Output& out, uint32_t now) {
  State& s = state_;
  const bool pair = message.type == MIDI_CONTROL_CHANGE &&
                    (message.data1 == kMcPositionMsb || message.data1 == kMcPositionLsb);
  // Mode 1 takes over the pair just while the library is visible; modes 2 and 3 take it over
  // either way, for jogging and for tempo.
  const bool intercepting = s.mcMode == 2 || s.mcMode == 3 || (s.mcMode == 1 && s.libraryVisible);
  if (!s.mcEnabled || !pair || !intercepting) return -1;
  // Runs even while the library takes the movement, so the tracked position stays current and
  // leaving the library causes no jump.
  const int32_t step = mixerControlStep(message, now);
  if (s.libraryVisible) {
    int32_t difference = 0;
    const bool ignored = now != 0 && now < s.ignoreUntil;
    // The difference is taken before the ignore check because it also stores the new value;
    // skipping it would turn movement from the ignored period into one large step afterwards.
    if (message.data1 == kMcPositionLsb && rotaryDifference(message.data2, difference) &&
        !ignored && difference != 0) {
      out.event(1, focus_->deck, difference);
    }
    return 0;
  }
  if (s.mcMode == 3) {
    tempoStep(step, snapshot, out);
  } else if (step != 0 && focus_->deck >= 0) {
    out.put(JOG, focus_->deck, step > 0 ? 4.0 : -4.0);
  }
  return out.count;
}

int MidiRouter::mixerControlStep(const MidiMessage& message, uint32_t now) {
  State& s = state_;
  const int32_t value = message.data2;
  int32_t step = 0;
  if (message.data1 == kMcPositionMsb) {
    s.mcPrevious = s.mcValue;
    s.mcMsb = value;
    s.mcValue = value * 128 + s.mcLsb;
    s.mcMsbFresh = true;
    s.mcMsbMillis = now;
    // The first MSB has no earlier position to compare with, so it sets the reference and yields
    // no step.
    step = s.mcPrevious < 0 ? 0 : wrapped(s.mcValue - s.mcPrevious);
  } else if (s.mcValue < 0) {
    s.mcLsb = value;
    s.mcValue = value + 128 * s.mcMsb;
  } else {
    // LSBs that arrive without a new MSB carry into it when they cross the end of their range: MSB
    // 10 with LSB 126 is 1406, and an LSB of 2 then makes 11 * 128 + 2 = 1410, a step of 4.
    if (s.mcLsb >= 112 && value <= 16) s.mcMsb = (s.mcMsb + 1) % 128;
    if (s.mcLsb <= 16 && value >= 112) s.mcMsb = (s.mcMsb + 127) % 128;
    const int32_t previous = s.mcValue;
    s.mcLsb = value;
    s.mcValue = value + 128 * s.mcMsb;
    step = wrapped(s.mcValue - previous);
    const bool msbJustBefore =
        now == 0 || s.mcMsbMillis == 0 || now - s.mcMsbMillis <= kFreshMsbMillis;
    // An LSB close behind its MSB measures from the position before that MSB, not from the mix of
    // new MSB and old LSB.
    if (s.mcMsbFresh && s.mcPrevious >= 0 && msbJustBefore) {
      step = wrapped(s.mcValue - s.mcPrevious);
    }
    s.mcMsbFresh = false;
  }
  // An ignored movement has still updated the position above, so the next accepted step starts
  // from where the control really is.
  return now != 0 && now < s.ignoreUntil ? 0 : step;
}

bool MidiRouter::rotaryDifference(int32_t value, int32_t& difference) {
  const int32_t last = state_.rotaryLast;
  state_.rotaryLast = value;
  // The first value after a reset is only a reference; `difference` is left untouched.
  if (last < 0) return false;
  difference = value - last;
  // The 7-bit value wraps around: from 126 to 2 counts as 2 + 128 - 126 = +4, and the way back as
  // -4.
  if (last >= 112 && value <= 16) difference = value + 128 - last;
  if (last <= 16 && value >= 112) difference = value - 128 - last;
  return true;
}

// A step of 0 (an ignored one included) leaves tempo and sync alone.
void MidiRouter::tempoStep(int32_t step, const EngineSnapshot& snapshot, Output& out) {
  const int32_t d = focus_->deck;
  if (step == 0 || d < 0 || d >= kMidiDecks) return;
  const DeckSnapshot& deck = snapshot.decks[d];
  double base = deck.userRate;
  // A deck following a sync master leaves sync first and continues from the rate it is playing at,
  // so the tempo does not jump back to its own older setting.
  if (deck.syncEnabled && !deck.isSyncMaster && snapshot.syncMaster >= 0) {
    out.put(SET_SYNC, d, 0.0);
    base = deck.rate;
  }
  if (base <= 0.0) base = 1.0;
  // One message moves the rate by at most 0.008: a step of 10 counts as 4 and takes 1.0 to 1.008.
  // The result stays within 8 percent of normal speed.
  out.put(SET_RATE, d, std::clamp(base + 0.002 * std::clamp(step, -4, 4), 0.92, 1.08));
}

// Slot -1 follows the focus; other slots count from the router's first deck, so slot 1 with a
// first deck of 2 is deck index 3. A result of -1 means there is no such deck.
int32_t MidiRouter::deckOf(const MidiBinding& binding) const {
  if (binding.slot == -1) return focus_->deck;
  const int64_t deck = binding.slot + firstDeck();
  return deck >= 0 && deck < kMidiDecks ? static_cast<int32_t>(deck) : -1;
}

// A second unit of a four-deck model starts at deck 5, of a two-deck one at 3.
int64_t MidiRouter::firstDeck() const {
  // Modes 0 and 1 add the bank offset to the unit's own range: unit 0 with bank size 2 and bank 1
  // starts at deck index 2. Mode 2 counts slots from the focus deck.
  if (state_.bankMode <= 1) {
    return int64_t{state_.unit} * unitDecks() + int64_t{state_.bankSize} * state_.bank;
  }
  return state_.bankMode == 2 ? focus_->deck : 0;
}

int32_t MidiRouter::unitDecks() const {
  return mapping_.channels <= 0 ? 2 : mapping_.channels;
}

// Resets the tracking that belonged to the old controls; the -1 values make the next position a
// reference rather than a step. The unit, both application switches and the pads waiting for
// release are kept.
void MidiRouter::replaceMapping(const MidiMapping& mapping) {
  mapping_ = mapping;
  State& s = state_;
  s.searchAccumulator = 0.0;
  s.searchActive = false;
  s.searchDeck = 0;
  s.jogTouched = 0;
  s.sideDeck = {0, 1};
  s.mcMode = 0;
  s.rotaryLast = -1;
  s.ignoreUntil = 0;
  s.mcValue = -1;
  s.mcMsb = 0;
  s.mcLsb = 0;
  s.mcPrevious = -1;
  s.mcMsbFresh = false;
  s.mcMsbMillis = 0;
  s.mcShiftHeld = false;
  clearPairs();
}

void MidiRouter::clearPairs() {
  state_.pairs.fill(PendingPair{});
  state_.pairCursor = 0;
}

bool MidiRouter::addOrReplace(const MidiBinding& binding) {
  return mapping_.addOrReplace(binding);
}

bool MidiRouter::removeBinding(const MidiBinding& address, uint8_t modifier) {
  const MidiBinding probe = probeOf(address, modifier);
  auto& bindings = mapping_.bindings;
  const auto it = std::find_if(bindings.begin(), bindings.end(), [&](const MidiBinding& b) {
    return b.modifier == modifier && MidiBinding::collides(b, probe);
  });
  if (it == bindings.end()) return false;
  bindings.erase(it);
  return true;
}

// Adds the bindings the current mapping lacks and leaves existing ones as they are, apart from the
// two upgrades below. The result counts added and upgraded bindings together.
int MidiRouter::backfill(const MidiMapping& mapping) {
  int added = 0;
  for (const MidiBinding& incoming : mapping.bindings) {
    auto& bindings = mapping_.bindings;
    const auto it = std::find_if(bindings.begin(), bindings.end(), [&](const MidiBinding& b) {
      return b.modifier == incoming.modifier && MidiBinding::collides(b, incoming);
    });
    if (it == bindings.end()) {
      bindings.push_back(incoming);
      ++added;
      continue;
    }
    const bool shiftForModifier =
        it->action == kMidiActionModifier && incoming.action == kMidiActionMcShift;
    // Fills in a mode switch stored without a parameter; one that already has a nonzero parameter
    // is kept.
    const bool modeSwitchWithParam = it->action == kMidiActionMcModeSwitch &&
                                     incoming.action == kMidiActionMcModeSwitch &&
                                     it->param == 0.0 && incoming.param != 0.0;
    if (shiftForModifier || modeSwitchWithParam) {
      *it = incoming;
      ++added;
    }
  }
  return added;
}

void MidiRouter::setLibraryVisible(bool visible) {
  // Only a real change drops the rotary reference, so repeating the same state does not swallow a
  // movement.
  if (visible == state_.libraryVisible) return;
  state_.libraryVisible = visible;
  state_.rotaryLast = -1;
}

double MidiRouter::platterRpm(int32_t deck) const {
  if (deck < 0 || deck >= kMidiDecks || !(platter_->rpm[deck] > 0.0)) return kDefaultPlatterRpm;
  return platter_->rpm[deck];
}

void MidiRouter::setFocus(int32_t deck) {
  // Clamps where the rig's setter ignores: 20 selects the last deck. With a shared focus this
  // moves the other routers too.
  focus_->deck = std::clamp(deck, 0, kMidiDecks - 1);
}

// An MSB still waiting for its LSB is bound alone before the next learn.
void MidiRouter::beginLearn(const MidiBinding& learnTemplate) {
  if (state_.learnPairPending) finishLearn();
  state_.learnTemplate = learnTemplate;
  state_.learning = true;
  clearPairs();
}

// A captured MSB still waiting for its LSB is discarded here, not bound.
void MidiRouter::cancelLearn() {
  state_.learning = false;
  state_.learnPairPending = false;
}

std::string MidiRouter::lastLearnedAddress() const {
  MidiBinding learned;
  // Unpacks the key from its low byte up: port, kind, channel, number. A port byte of 0xFF reads
  // back as -1, the port that learn writes.
  learned.port = static_cast<int8_t>(state_.lastLearned & 0xFF);
  learned.kind = static_cast<uint8_t>(state_.lastLearned >> 8);
  learned.channel = static_cast<uint8_t>(state_.lastLearned >> 16);
  learned.number = static_cast<uint8_t>(state_.lastLearned >> 24);
  return learned.address();
}

// Learn writes port -1: port numbers move when devices are replugged. A
// knob or slider on controllers 0-31 may be the MSB of a 14-bit control,
// whose LSB (32 higher) follows at once: learn waits for the next message.
bool MidiRouter::captureLearn(int32_t /*port*/, const MidiMessage& message, uint32_t now) {
  const uint8_t kind = midiKindOfType(message.type);
  // Releases and messages of no bindable kind leave learn waiting, so letting go of the button
  // that was held when learn began does not bind it.
  if (kind == 0 || isRelease(message)) return false;
  MidiBinding learned = state_.learnTemplate;
  learned.port = -1;
  learned.kind = kind;
  learned.channel = message.channel;
  // Pressure and pitch bend have no controller number; their data1 is part of the value and would
  // tie the binding to one reading.
  learned.number = kind == kMidiKindPressure || kind == kMidiKindPitch ? 0 : message.data1;
  state_.learnPending = learned;
  state_.learnPendingKey = midiAddressKey(-1, message);
  state_.learnPendingMillis = now;
  const bool reading = learned.mode == static_cast<uint8_t>(MidiMode::Absolute) ||
                       learned.mode == static_cast<uint8_t>(MidiMode::Relative);
  // Controller 7 in absolute mode waits for controller 39, while controller 64, or a button mode
  // on any controller, is bound at once.
  state_.learnPairPending = kind == kMidiKindCc && learned.number < kLsbOffset && reading;
  if (!state_.learnPairPending) finishLearn();
  return true;
}

// True when the message is the LSB: the control is bound as 14-bit.
bool MidiRouter::completeLearnPair(const MidiMessage& message, uint32_t now) {
  const MidiBinding& msb = state_.learnPending;
  const bool inTime = now == 0 || state_.learnPendingMillis == 0 ||
                      now - state_.learnPendingMillis <= kPairWindowMillis;
  const bool lsb = message.type == MIDI_CONTROL_CHANGE && message.channel == msb.channel &&
                   message.data1 == msb.number + kLsbOffset && inTime;
  // Must be set before the learn finishes, which copies the pending binding into the mapping.
  if (lsb) state_.learnPending.cc14 = message.data1;
  finishLearn();
  return lsb;
}

// Ends a wait that no further message would end, once the pairing window has passed. Without a
// clock there is nothing to measure, so the MSB is bound alone right away.
void MidiRouter::settleLearn(uint32_t nowMillis) {
  if (!state_.learnPairPending) return;
  const uint32_t since = state_.learnPendingMillis;
  if (nowMillis == 0 || since == 0 || nowMillis - since > kPairWindowMillis) finishLearn();
}

void MidiRouter::finishLearn() {
  addOrReplace(state_.learnPending);
  state_.lastLearned = state_.learnPendingKey;
  state_.learnPairPending = false;
  state_.learning = false;
}

}  // namespace zel
