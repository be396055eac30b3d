// The last step of routing: what each action writes for the message that
// reached its binding.

#include <algorithm>
#include <cmath>

#include "controllers/midi/MidiRouter.h"

namespace zel {

namespace {

// Turns one routed message into engine commands, a browse event or a change of router state.
// runAction splits actions into four groups by the numeric range of their id, and each group's
// method picks a handler that reads the binding's mode, param and min/max. The snapshot shows what
// the engine is doing now, so toggles and steps are worked out from it and not from a copy kept
// here. State that must outlive a message (touched platters, held search buttons, mixer-control
// mode, bank) sits in state_, while focus and platter speeds go through pointers that a rig's
// routers share.
constexpr uint8_t kMixerControlLayer = 0x80;
constexpr int32_t kMaxHotCue = 31;
constexpr int32_t kMaxFxType = 15;
constexpr int32_t kMaxKeyShift = 6;
// Floor for the speed of a relative jog, so that a single tick still moves the deck when the
// binding's min is 0.
constexpr double kSlowestRelativeJog = 0.35;
constexpr uint32_t kDoubleTapMillis = 500;
constexpr uint32_t kModeSettleMillis = 400;
constexpr uint8_t kSearchForward = 1;
constexpr uint8_t kSearchBack = 2;

// Tests ranges of action ids, so it depends on the order of the enum: an action added inside one
// of these ranges becomes a deck action and is dropped when its binding has no deck.
bool isDeckAction(uint16_t a) {
  return (a >= kMidiActionPlayPause && a <= kMidiActionSlipReverse) || a == kMidiActionKeyShift ||
         a == kMidiActionKeySync || (a >= kMidiActionStemDrums && a <= kMidiActionStems) ||
         (a >= kMidiActionLoopInOrHalve && a <= kMidiActionLoopOutAdjustOrReloop);
}

bool isMode(const MidiBinding& b, MidiMode mode) {
  return b.mode == static_cast<uint8_t>(mode);
}

// Converts without the undefined behaviour of casting an out-of-range double. Values too large
// saturate, and NaN fails both comparisons and becomes INT32_MIN, which callers that test for a
// negative index then reject.
int32_t truncated(double value) {
  if (!(value > -2147483648.0 && value < 2147483648.0)) return value > 0 ? INT32_MAX : INT32_MIN;
  return static_cast<int32_t>(value);
}

int32_t roundedHalfAway(double value) {
  return truncated(std::round(value));
}

// Decodes a tick count from a raw value of the given width. With 7 bits half is 64: Signed reads
// bit 6 as the positive direction, so 65 is +1 and 1 is -1; Offset counts from 64, so 65 is +1 and
// 63 is -1; the default is two's complement, so 1 is +1 and 127 is -1. With 14 bits half is 8192
// and 16383 is -1 in two's complement.
int32_t decodeRelative(uint8_t encoding, int32_t value, int32_t bits) {
  const int32_t half = 1 << (bits - 1);
  switch (static_cast<MidiRelative>(encoding)) {
    case MidiRelative::Signed:
      return (value & half) != 0 ? (value & (half - 1)) : -(value & (half - 1));
    case MidiRelative::Offset:
      return value - half;
    default:
      return value < half ? value : value - 2 * half;
  }
}

int32_t sevenBitValue(const MidiMessage& m) {
  return m.type == MIDI_CONTROL_CHANGE ? m.data2 : m.data1;
}

// A paired 14-bit value takes precedence; w is -1 when there is none, and the message's own 7-bit
// value is decoded instead.
int32_t relativeTicks(const MidiBinding& b, const MidiMessage& m, int32_t w) {
  return w >= 0 ? decodeRelative(b.relative, w, 14)
                : decodeRelative(b.relative, sevenBitValue(m), 7);
}

// Maps v linearly onto the binding's range. A binding with min above max therefore runs backwards:
// min 1 and max 0 give 0.25 at v 0.75.
double level(const MidiBinding& b, double v) {
  return b.min + (b.max - b.min) * v;
}

// The deck flag a switch action toggles; -1 for a level action.
int switchFlag(uint16_t action, const DeckSnapshot& d) {
  switch (action) {
    case kMidiActionCueBus:
      return d.cueEnabled;
    case kMidiActionSync:
      return d.syncEnabled;
    case kMidiActionKeylock:
      return d.keylock;
    case kMidiActionSlip:
      return d.slipEnabled;
    case kMidiActionReverse:
      return d.reverse;
    case kMidiActionSlipReverse:
      return d.slipReverse;
    case kMidiActionStemDrums:
    case kMidiActionStemBass:
    case kMidiActionStemVocals:
    case kMidiActionStemOther:
      // Stems have a gain and no switch, so a gain of 0.5 or more counts as on. The index relies
      // on the four stem actions having consecutive ids in the order of stemGains.
      return d.stemGains[action - kMidiActionStemDrums] >= 0.5f;
    case kMidiActionStems:
      return d.stemsEnabled;
    default:
      return -1;
  }
}

// The command for each action whose behaviour follows the binding's mode. NONE tells runDeckAction
// that the action is not one of these and has to be handled further on.
uint16_t modeRuleCommand(uint16_t action) {
  switch (action) {
    case kMidiActionCueBus:
      return SET_CUE;
    case kMidiActionSync:
      return SET_SYNC;
    case kMidiActionKeylock:
      return SET_KEYLOCK;
    case kMidiActionSlip:
      return SET_SLIP;
    case kMidiActionReverse:
      return SET_REVERSE;
    case kMidiActionSlipReverse:
      return SET_SLIP_REVERSE;
    case kMidiActionStemDrums:
      return SET_STEM_DRUMS;
    case kMidiActionStemBass:
      return SET_STEM_BASS;
    case kMidiActionStemVocals:
      return SET_STEM_VOCALS;
    case kMidiActionStemOther:
      return SET_STEM_OTHER;
    case kMidiActionStems:
      return SET_STEMS;
    case kMidiActionFader:
      return SET_FADER;
    case kMidiActionTrim:
      return SET_TRIM;
    case kMidiActionEqLow:
      return SET_EQ_LOW;
    case kMidiActionEqMid:
      return SET_EQ_MID;
    case kMidiActionEqHigh:
      return SET_EQ_HIGH;
    case kMidiActionRate:
      return SET_RATE;
    case kMidiActionPlayhead:
      return SET_PLAYHEAD;
    case kMidiActionFilter:
      return SET_FILTER;
    case kMidiActionFilterResonance:
      return SET_FILTER_RESONANCE;
    default:
      return NONE;
  }
}

// The deck command of a pressed-only action without a value; NONE for others.
uint16_t pressCommand(uint16_t action, const DeckSnapshot& d) {
  switch (action) {
    case kMidiActionPlayPause:
      // State 2 is the one that a press pauses; any other state gets PLAY.
      return d.state == 2 ? PAUSE : PLAY;
    case kMidiActionPlay:
      return PLAY;
    case kMidiActionPause:
      return PAUSE;
    case kMidiActionLoopIn:
      return LOOP_IN;
    case kMidiActionLoopOut:
      return LOOP_OUT;
    case kMidiActionReloopExit:
      return RELOOP_EXIT;
    case kMidiActionLoopHalve:
      return LOOP_HALVE;
    case kMidiActionLoopDouble:
      return LOOP_DOUBLE;
    case kMidiActionKeySync:
      return KEY_SYNC;
    case kMidiActionLoopInOrHalve:
      // The same button has two jobs: it sets the loop in point while no loop runs and halves the
      // loop while one does.
      return d.looping ? LOOP_HALVE : LOOP_IN;
    case kMidiActionLoopOutOrDouble:
      return d.looping ? LOOP_DOUBLE : LOOP_OUT;
    case kMidiActionLoopInAdjust:
      // Without a running loop there is nothing to adjust. NONE then falls through to the switch
      // in runDeckAction, which has no case for this action, so the press does nothing.
      return d.looping ? LOOP_IN : NONE;
    case kMidiActionLoopOutAdjustOrReloop:
      return d.looping ? LOOP_OUT : RELOOP_EXIT;
    default:
      return NONE;
  }
}

// Cycles 8, 16, 32, 64 and back to 8. An unknown value is treated as 16 and so moves on to 32,
// which agrees with the fallback of 16 in the mixer-control beat jump.
int32_t nextBeatJump(int32_t beats) {
  switch (beats) {
    case 8:
      return 16;
    case 16:
      return 32;
    case 32:
      return 64;
    case 64:
      return 8;
    default:
      return 32;
  }
}

}  // namespace

void MidiRouter::runAction(const Routed& r, Output& out) {
  const uint16_t action = r.binding.action;
  if (isDeckAction(action)) {
    // The handlers index the snapshot's decks with r.deck, so a binding without a deck has to stop
    // here.
    if (r.deck >= 0) runDeckAction(r, out);
  } else if (action >= kMidiActionMcCue && action <= kMidiActionMcBeatJumpCycle) {
    runMixerControlAction(r, out);
  } else if (action >= kMidiActionMasterGain && action <= kMidiActionFxResonance) {
    runGlobalAction(r, out);
  } else {
    runRouterAction(r, out);
  }
}

void MidiRouter::runDeckAction(const Routed& r, Output& out) {
  const MidiBinding& b = r.binding;
  const DeckSnapshot& deck = r.snapshot.decks[r.deck];
  // Mode-driven actions go first, since they may need the release, the position or the ticks of
  // the message. The press-only commands below would ignore all of these.
  if (const uint16_t type = modeRuleCommand(b.action); type != NONE) {
    modeRule(r, type, switchFlag(b.action, deck), out);
    return;
  }
  const uint16_t press = pressCommand(b.action, deck);
  if (press != NONE) {
    if (r.pressed) out.put(press, r.deck, 0.0);
    return;
  }
  switch (b.action) {
    case kMidiActionSyncMaster:
      // Deck -1 is sent when this deck is already the master, so a second press does not just name
      // the same deck again.
      if (r.pressed) out.put(SET_SYNC_MASTER, deck.isSyncMaster ? -1 : r.deck, 0.0);
      break;
    case kMidiActionJogTouch:
      if (r.deck < 32) {
        // One bit per deck. jog() reads it to drop relative jog ticks from a platter nobody is
        // touching; the test for 32 keeps the shift within the width of the mask.
        const uint32_t bit = 1u << r.deck;
        state_.jogTouched = r.pressed ? state_.jogTouched | bit : state_.jogTouched & ~bit;
      }
      if (state_.searchHeld == 0) out.put(JOG_TOUCH, r.deck, r.pressed ? 1.0 : 0.0);
      break;
    case kMidiActionJog:
    case kMidiActionJogRing:
      jog(r, out);
      break;
    case kMidiActionHotCue:
      hotCue(r, out);
      break;
    case kMidiActionHotCueSet:
    case kMidiActionHotCueClear: {
      const int32_t index = truncated(b.param);
      if (r.pressed && index >= 0 && index <= kMaxHotCue) {
        out.put(b.action == kMidiActionHotCueSet ? SET_HOT_CUE : CLEAR_HOT_CUE, r.deck, index);
      }
      break;
    }
    case kMidiActionCuePoint:
      out.put(r.pressed ? CUE_DOWN : CUE_UP, r.deck, 0.0);
      break;
    case kMidiActionBeatLoop:
      beatLoop(r, out);
      break;
    case kMidiActionBeatJump:
      // A param of 0 counts as unset and jumps 1 beat forward; a negative param is passed on with
      // its sign.
      if (r.pressed) out.put(BEAT_JUMP, r.deck, b.param == 0.0 ? 1.0 : b.param);
      break;
    case kMidiActionLoopAdjust:
      if (r.pressed) out.put(LOOP_ADJUST, r.deck, b.param == 0.0 ? 0.5 : b.param);
      break;
    case kMidiActionKeyShift:
      keyShift(r, out);
      break;
    case kMidiActionBeatLoopExact:
      if (r.pressed) {
        out.put(isMode(b, MidiMode::Toggle) ? TOGGLE_BEAT_LOOP : BEAT_LOOP_EXACT, r.deck, b.param);
      }
      break;
    default:
      break;
  }
}

// Applies the binding's mode to a switch or level command. The flag is the current state of a
// switch, or -1 for a level action, which has no state to flip.
void MidiRouter::modeRule(const Routed& r, uint16_t type, int flag, Output& out) {
  const MidiBinding& b = r.binding;
  const DeckSnapshot& deck = r.snapshot.decks[r.deck];
  switch (static_cast<MidiMode>(b.mode)) {
    case MidiMode::Toggle:
      // A toggle inverts the flag read from the snapshot, so it stays right when the state was
      // changed elsewhere. A level action has no flag, and its press sends max.
      if (r.pressed) out.put(type, r.deck, flag < 0 ? b.max : (flag != 0 ? 0.0 : 1.0));
      return;
    case MidiMode::Momentary:
      out.put(type, r.deck, r.pressed ? b.max : b.min);
      return;
    case MidiMode::Absolute:
      if (type == SET_PLAYHEAD) {
        // The position is a fraction of the track, so without a length there is no frame to seek
        // to.
        if (deck.lengthFrames > 0)
          out.put(type, r.deck, r.v * static_cast<double>(deck.lengthFrames));
      } else {
        // A rate range with a negative min is an offset around normal speed, so 1.0 is added. With
        // min -0.08 and max 0.08, v 0.75 gives 0.04 and the command carries 1.04.
        out.put(type, r.deck, level(b, r.v) + (type == SET_RATE && b.min < 0.0 ? 1.0 : 0.0));
      }
      return;
    case MidiMode::Relative: {
      const int32_t ticks = relativeTicks(b, r.message, r.w);
      if (ticks == 0) return;
      double current = b.min;
      if (type == SET_PLAYHEAD) current = deck.playhead;
      if (type == SET_RATE) current = deck.userRate;
      // The same offset rule as in absolute mode, applied to the limits here because userRate
      // already includes the 1.0. With -0.08 to 0.08 the rate stays within 0.92 to 1.08, and three
      // ticks of step 0.001 from 1.0 give 1.003.
      const double shift = type == SET_RATE && b.min < 0.0 ? 1.0 : 0.0;
      const double value = current + ticks * b.step;
      out.put(type, r.deck, std::max(b.min + shift, std::min(value, b.max + shift)));
      return;
    }
    default:
      if (r.pressed) out.put(type, r.deck, b.max);
      return;
  }
}

void MidiRouter::hotCue(const Routed& r, Output& out) {
  const MidiBinding& b = r.binding;
  const int32_t index = truncated(b.param);
  // Also guards the shift of the hot cue mask below, which is defined only for 0 to 31.
  if (index < 0 || index > kMaxHotCue) return;
  if (!r.pressed) {
    out.put(HOT_CUE_UP, r.deck, index);
    return;
  }
  const bool unset = (r.snapshot.decks[r.deck].hotCueMask & (1u << index)) == 0;
  // In toggle mode an empty slot is filled by the press; a slot that is set is jumped to as in the
  // other modes.
  if (isMode(b, MidiMode::Toggle) && unset) {
    out.put(SET_HOT_CUE, r.deck, index);
    return;
  }
  if (r.message.type == MIDI_NOTE_ON) {
    // The pad's release ends this hot cue even if layers or bindings change.
    const uint32_t key = midiAddressKey(r.port, r.message);
    PadRelease* entry = nullptr;
    // A pad that is pressed again before its release reuses its own entry, so one key never holds
    // two. Only when it has none does the second loop take the first free entry.
    for (PadRelease& pad : state_.padRelease) {
      if (pad.active && pad.key == key) entry = &pad;
    }
    for (PadRelease& pad : state_.padRelease) {
      if (entry == nullptr && !pad.active) entry = &pad;
    }
    // With all entries in use the press is dropped before the jump is sent, since its release
    // could not be recorded.
    if (entry == nullptr) return;
    *entry = PadRelease{key, r.deck, index, true};
  }
  out.put(JUMP_HOT_CUE, r.deck, index);
}

// Starts a loop of param beats, or 4 when param is zero, negative or NaN. Outside toggle mode the
// 4 and 8 beat buttons change their job while a loop runs: 4 halves it and 8 doubles it, whatever
// its length. Other lengths send BEAT_LOOP with their own beat count.
void MidiRouter::beatLoop(const Routed& r, Output& out) {
  if (!r.pressed) return;
  const double beats = r.binding.param > 0.0 ? r.binding.param : 4.0;
  if (isMode(r.binding, MidiMode::Toggle)) {
    out.put(BEAT_LOOP_OR_EXIT, r.deck, beats);
  } else if (r.snapshot.decks[r.deck].looping && beats == 4.0) {
    out.put(LOOP_HALVE, r.deck, 0.0);
  } else if (r.snapshot.decks[r.deck].looping && beats == 8.0) {
    out.put(LOOP_DOUBLE, r.deck, 0.0);
  } else {
    out.put(BEAT_LOOP, r.deck, beats);
  }
}

void MidiRouter::keyShift(const Routed& r, Output& out) {
  const double param = r.binding.param;
  if (!r.pressed || !std::isfinite(param)) return;
  int32_t shift = 0;
  if (isMode(r.binding, MidiMode::Absolute)) {
    shift = roundedHalfAway(std::clamp(param, -6.0, 6.0));
  } else if (param != 0.0) {
    const int32_t current = r.snapshot.decks[r.deck].keyShift;
    shift = std::clamp(current + (param > 0.0 ? 1 : -1), -kMaxKeyShift, kMaxKeyShift);
  }
  out.put(SET_KEY_SHIFT, r.deck, shift);
}

// Turns a wheel message into a signed speed between the binding's min and max, then sends it as a
// jog or, while a search button is held, as search steps. Relative wheels derive the speed from
// the ticks in the message, absolute ones from the distance to the centre.
void MidiRouter::jog(const Routed& r, Output& out) {
  const MidiBinding& b = r.binding;
  if (r.message.type != MIDI_CONTROL_CHANGE) return;
  double lo = std::max(0.0, b.min);
  const double hi = std::max(lo, b.max);
  double speed = 0.0;
  if (isMode(b, MidiMode::Relative)) {
    int32_t ticks = relativeTicks(b, r.message, r.w);
    const bool twosOrOffset = b.relative == static_cast<uint8_t>(MidiRelative::Twos) ||
                              b.relative == static_cast<uint8_t>(MidiRelative::Offset);
    // A slow wheel sends few ticks, so more than 8 suggests the wrong encoding. The value 65 reads
    // as -63 in two's complement but as +1 in offset, and the second reading is taken because it
    // is small. If both readings are large the first stands. Paired 14-bit values skip this.
    if (r.w < 0 && twosOrOffset && std::abs(ticks) > 8) {
      // Controllers that send offset encoding under a twos mapping, or back.
      const uint8_t other = b.relative == static_cast<uint8_t>(MidiRelative::Twos)
                                ? static_cast<uint8_t>(MidiRelative::Offset)
                                : static_cast<uint8_t>(MidiRelative::Twos);
      const int32_t otherTicks = decodeRelative(other, r.message.data2, 7);
      if (std::abs(otherTicks) <= 8) ticks = otherTicks;
    }
    if (ticks == 0) return;
    if (b.action == kMidiActionJog && (r.deck >= 32 || (state_.jogTouched & (1u << r.deck)) == 0)) {
      return;
    }
    lo = std::max(lo, kSlowestRelativeJog);
    // One tick gives the lowest speed and 8 or more give the highest, linear in between: 4 ticks
    // give f = 3/7.
    const double f = std::abs(ticks) == 1 ? 0.0 : std::min((std::abs(ticks) - 1) / 7.0, 1.0);
    speed = (ticks > 0 ? 1.0 : -1.0) * (lo + (hi - lo) * f);
  } else {
    const int32_t centre = r.w >= 0 ? 8192 : 64;
    const int32_t value = r.w >= 0 ? r.w : r.message.data2;
    if (value != centre) {
      // The range below the centre is one step longer than the one above, so the distance is
      // capped to make both ends reach full speed. For 7 bits, values 0 and 127 both give 63 and
      // the fraction 62/62; 65 gives distance 1 and the lowest speed. At the centre itself the
      // speed stays 0, which is still sent as a jog.
      const int32_t distance = std::min(std::abs(value - centre), centre - 1);
      const double magnitude = lo + (hi - lo) * (distance - 1) / (centre - 2);
      speed = value < centre ? -magnitude : magnitude;
    }
  }
  if (state_.searchHeld == 0) {
    out.put(b.action == kMidiActionJog ? JOG : JOG_RING, r.deck, speed);
  } else if (speed != 0.0) {
    searchSteps(r.deck, speed, out);
  }
}

// Collects wheel speed until it amounts to whole steps, one per 0.5, and keeps the remainder for
// the next message. At 0.35 per message the first gives no step; the second reaches 0.70, sends
// one step and keeps 0.20. A change of direction discards the remainder, so turning back responds
// at once.
void MidiRouter::searchSteps(int32_t deck, double speed, Output& out) {
  State& s = state_;
  if ((s.searchAccumulator < 0.0) != (speed < 0.0)) s.searchAccumulator = 0.0;
  s.searchAccumulator += speed;
  const int32_t steps = truncated(2.0 * s.searchAccumulator);
  if (steps == 0) return;
  s.searchAccumulator -= steps * 0.5;
  out.event(4, deck, steps);
  s.searchActive = true;
  s.searchDeck = deck;
}

// Handles the two search buttons, whose held bits also divert jog() to searchSteps(). A press
// steps one track and the release of the last held button sends event 3, the same one a browse
// load sends, for the deck last searched.
void MidiRouter::trackSearch(const Routed& r, Output& out) {
  State& s = state_;
  const bool back = r.binding.param < 0.0;
  const uint8_t bit = back ? kSearchBack : kSearchForward;
  if (!r.pressed) {
    s.searchHeld &= static_cast<uint8_t>(~bit);
    // The other button is still down, so the search goes on and nothing is loaded yet.
    if (s.searchHeld != 0) return;
    s.searchAccumulator = 0.0;
    if (s.searchActive) out.event(3, s.searchDeck, 0);
    s.searchActive = false;
    return;
  }
  s.searchHeld |= bit;
  s.searchAccumulator = 0.0;
  if (back && r.deck >= 0) {
    const DeckSnapshot& deck = r.snapshot.decks[r.deck];
    // Back on a deck that has moved past its start returns to the start instead of stepping.
    // searchActive is left as it was, so this press alone does not cause a load on release.
    if (deck.state != 0 && deck.playhead > 0.5) {
      out.put(SET_PLAYHEAD, r.deck, 0.0);
      return;
    }
  }
  const int32_t target = r.deck >= 0 ? r.deck : focus_->deck;
  out.event(4, target, back ? -1 : 1);
  s.searchActive = true;
  s.searchDeck = target;
}

void MidiRouter::runGlobalAction(const Routed& r, Output& out) {
  const MidiBinding& b = r.binding;
  const EngineSnapshot& snapshot = r.snapshot;
  switch (b.action) {
    case kMidiActionMasterGain:
      if (isMode(b, MidiMode::Absolute)) out.put(SET_MASTER_GAIN, -1, level(b, r.v));
      break;
    case kMidiActionQuantise:
      if (r.pressed) {
        out.put(SET_QUANTISE, -1, isMode(b, MidiMode::Toggle) && snapshot.quantise ? 0.0 : 1.0);
      }
      break;
    case kMidiActionFxTarget: {
      // A param of 0 or more names the deck directly; a negative one takes the deck of the
      // binding.
      const int32_t d = b.param >= 0.0 ? truncated(b.param) : r.deck;
      if (!r.pressed || d < 0 || d >= kMidiDecks) break;
      const bool off = isMode(b, MidiMode::Toggle) && d == snapshot.fxTarget;
      // Pressing the current target again in toggle mode sends -2 in place of a deck; -1 is
      // already used for the master.
      out.put(SET_FX_TARGET, -1, off ? -2.0 : d);
      break;
    }
    case kMidiActionFxTargetMaster:
      if (r.pressed) out.put(SET_FX_TARGET, -1, -1.0);
      break;
    case kMidiActionFxEffect:
      fxEffect(r, out);
      break;
    case kMidiActionFxMode:
      if (r.pressed) {
        // Momentary sends 1 on the press and nothing on release; the other modes flip the current
        // state.
        const bool on = isMode(b, MidiMode::Momentary) || !snapshot.fxSend;
        out.put(SET_FX_SEND, -1, on ? 1.0 : 0.0);
      }
      break;
    case kMidiActionFxMix:
      fxLevel(r, SET_FX_MIX, out);
      break;
    case kMidiActionFxParam:
      fxLevel(r, SET_FX_PARAM, out);
      break;
    case kMidiActionFxResonance:
      fxLevel(r, SET_FX_RESONANCE, out);
      break;
    default:
      break;
  }
}

// A param of 0 or more picks an effect type directly, and one above 15 is ignored. -1 steps
// forward and other negative values step back, wrapping between 1 and 15: forward from 15 gives 1,
// back from 1 gives 15. When the current type is outside that range, forward starts at 1 and back
// at 15.
void MidiRouter::fxEffect(const Routed& r, Output& out) {
  const double param = r.binding.param;
  if (!r.pressed) return;
  if (param >= 0.0) {
    if (truncated(param) <= kMaxFxType) out.put(SET_FX_TYPE, -1, truncated(param));
    return;
  }
  const int32_t type = r.snapshot.fxType;
  const bool known = type >= 1 && type <= kMaxFxType;
  if (param == -1.0) {
    out.put(SET_FX_TYPE, -1, !known || type == kMaxFxType ? 1 : type + 1);
  } else if (param < 0.0) {
    out.put(SET_FX_TYPE, -1, !known || type == 1 ? kMaxFxType : type - 1);
  }
}

void MidiRouter::fxLevel(const Routed& r, uint16_t type, Output& out) {
  const MidiBinding& b = r.binding;
  // The snapshot value used for stepping is the effect param, which is why the stepping branches
  // below accept only SET_FX_PARAM.
  const double current = r.snapshot.fxParam;
  const auto limited = [&](double value) { return std::max(b.min, std::min(value, b.max)); };
  if (isMode(b, MidiMode::Trigger)) {
    if (!r.pressed) return;
    const bool stepParam = type == SET_FX_PARAM && b.param != 0.0;
    // With a non-zero param the press moves the effect param by that amount within min and max:
    // 0.95 plus 0.1 stops at a max of 1.0. Otherwise the press sends max.
    out.put(type, -1, stepParam ? limited(current + b.param) : b.max);
  } else if (type == SET_FX_PARAM && isMode(b, MidiMode::Relative)) {
    const int32_t ticks = relativeTicks(b, r.message, r.w);
    if (ticks != 0) out.put(type, -1, limited(current + ticks * b.step));
  } else {
    out.put(type, -1, level(b, r.v));
  }
}

void MidiRouter::runRouterAction(const Routed& r, Output& out) {
  const MidiBinding& b = r.binding;
  State& s = state_;
  switch (b.action) {
    case kMidiActionBankUp:
      // The bank stops at both ends and does not wrap.
      if (r.pressed && s.bank < s.maxBank) ++s.bank;
      break;
    case kMidiActionBankDown:
      if (r.pressed && s.bank > 0) --s.bank;
      break;
    case kMidiActionBankSet:
      if (r.pressed) s.bank = std::clamp(truncated(b.param), 0, s.maxBank);
      break;
    case kMidiActionFocusDeck:
      if (r.pressed) {
        const int32_t d = b.param >= 0.0 ? truncated(b.param) : r.deck;
        setFocus(d);
        // Remembers the last focused deck of each side for browse loads: even decks belong to side
        // 0 and odd ones to side 1, so focusing deck 2 changes side 0 only.
        if (d >= 0 && d < kMidiDecks) s.sideDeck[d % 2] = d;
      }
      break;
    case kMidiActionModifier:
      if ((b.modifier & kMixerControlLayer) != 0) {
        // Layers 1 to 8 map to bits 0 to 7, so layer 3 sets bit value 4. A param below 1 counts as
        // layer 1, and one above 8 is ignored because the mask has no bit for it.
        mcShift(r, out);
      } else if (const int32_t layer = std::max(truncated(b.param), 1); layer <= 8) {
        const uint8_t bit = static_cast<uint8_t>(1u << (layer - 1));
        s.heldModifiers = r.pressed ? s.heldModifiers | bit : s.heldModifiers & ~bit;
      }
      break;
    case kMidiActionBrowseScroll:
      if (isMode(b, MidiMode::Relative)) {
        const int32_t ticks = relativeTicks(b, r.message, r.w);
        // Only the sign of step is used here, to reverse the scroll direction; its size has no
        // effect.
        if (ticks != 0) out.event(1, focus_->deck, b.step < 0.0 ? -ticks : ticks);
      }
      break;
    case kMidiActionBrowseView:
      if (r.pressed) out.event(2, focus_->deck, 0);
      break;
    case kMidiActionBrowseLoad:
      if (r.pressed) {
        int32_t target = r.deck >= 0 ? r.deck : focus_->deck;
        // Later tests override earlier ones: a param of -2 or -3 picks the remembered deck of a
        // side even when the slot asks for the focus deck.
        if (b.slot == -1) target = focus_->deck;
        if (b.param == -2.0) target = s.sideDeck[0];
        if (b.param == -3.0) target = s.sideDeck[1];
        out.event(3, target, 0);
      }
      break;
    case kMidiActionTrackSearch:
      trackSearch(r, out);
      break;
    case kMidiActionPlatterRpm:
      // Values of 0 or less are ignored, since 0 in the table means unset.
      if (r.pressed && r.deck >= 0 && b.param > 0.0) platter_->rpm[r.deck] = b.param;
      break;
    case kMidiActionFxSelectTarget:
      // A param above -2 is passed on as the target; -2 or less stands for the deck of the
      // binding.
      if (r.pressed) out.put(SELECT_FX_TARGET, -1, b.param > -2.0 ? b.param : r.deck);
      break;
    case kMidiActionFxToggle:
      if (r.pressed) out.put(TOGGLE_FX, -1, b.param);
      break;
    default:
      break;
  }
}

void MidiRouter::runMixerControlAction(const Routed& r, Output& out) {
  const MidiBinding& b = r.binding;
  const int32_t focus = focus_->deck;
  // Beat jump and its size button work only while one of the three mixer-control modes is on.
  const bool mcOn = state_.mcMode >= 1 && state_.mcMode <= 3;
  switch (b.action) {
    case kMidiActionMcCue:
      mcCue(r, out);
      break;
    case kMidiActionMcSyncHold:
      mcSyncHold(r, out);
      break;
    case kMidiActionMcBrowseBack:
      if (r.pressed) out.event(state_.libraryVisible ? 5 : 2, focus, 0);
      break;
    case kMidiActionMcRotary:
      mcRotary(r, out);
      break;
    case kMidiActionMcModeSwitch:
      mcModeSwitch(r, out);
      break;
    case kMidiActionMcShift:
      mcShift(r, out);
      break;
    case kMidiActionMcBeatJump:
      if (r.pressed && mcOn && focus >= 0) {
        int32_t beats = r.snapshot.beatJumpBeats;
        if (beats != 8 && beats != 16 && beats != 32 && beats != 64) beats = 16;
        // Only the sign of param counts, for the direction; the size comes from the engine's beat
        // jump setting.
        out.put(BEAT_JUMP, focus, b.param < 0.0 ? -beats : beats);
      }
      break;
    case kMidiActionMcBeatJumpCycle:
      if (r.pressed && mcOn)
        out.put(SET_BEAT_JUMP_BEATS, -1, nextBeatJump(r.snapshot.beatJumpBeats));
      break;
    default:
      break;
  }
}

// One button with three jobs, tested in order. An armed shift makes the press move the focus to
// the button's deck, a visible library makes it load that deck, and otherwise it plays hot cue
// param on the focus deck, with the release ending it.
void MidiRouter::mcCue(const Routed& r, Output& out) {
  if (state_.mcShiftHeld) {
    if (!r.pressed) return;
    // The shift serves one press: mcShift ignores releases, so the flag has to be cleared here or
    // the next cue press would change the focus too.
    state_.mcShiftHeld = false;
    if (r.deck != -1) setFocus(std::min(r.deck, kMidiDecks - 1));
    return;
  }
  if (state_.libraryVisible) {
    if (r.pressed && r.deck != -1) out.event(3, r.deck, 0);
    return;
  }
  const int32_t index = truncated(r.binding.param);
  if (index < 0 || index > kMaxHotCue) return;
  out.put(r.pressed ? JUMP_HOT_CUE : HOT_CUE_UP, focus_->deck, index);
}

void MidiRouter::mcSyncHold(const Routed& r, Output& out) {
  const bool tap = r.message.type == MIDI_NOTE_ON || r.message.type == MIDI_NOTE_OFF;
  if (!tap || r.deck == -1) return;
  State& s = state_;
  const DeckSnapshot& deck = r.snapshot.decks[r.deck];
  // The unsigned difference stays right when the millisecond counter wraps: a tap at 4294967200
  // followed by one at 100 is 196 ms apart. The first tap has already switched sync; the second
  // makes the deck master and clears the pending tap, so a third starts a new pair.
  if (s.syncTapPending && r.now - s.syncTapMillis <= kDoubleTapMillis) {
    s.syncTapPending = false;
    if (!deck.isSyncMaster) out.put(SET_SYNC_MASTER, r.deck, 0.0);
    return;
  }
  s.syncTapPending = true;
  s.syncTapMillis = r.now;
  out.put(SET_SYNC, r.deck, deck.syncEnabled ? 0.0 : 1.0);
}

void MidiRouter::mcRotary(const Routed& r, Output& out) {
  State& s = state_;
  if (r.message.type != MIDI_CONTROL_CHANGE) return;
  if (s.mcMode == 0) {
    // Forgets the last position while no mode is on, so turns made in that time are not measured
    // against it later.
    s.rotaryLast = -1;
    return;
  }
  int32_t difference = 0;
  const bool moved = rotaryDifference(r.message.data2, difference) && difference != 0;
  // Turns are ignored for a short time after a mode change, see mcModeSwitch. A time of 0 means no
  // clock, and then the window is not applied.
  if (!moved || (r.now != 0 && r.now < s.ignoreUntil)) return;
  if (s.mcMode == 1 || s.libraryVisible) {
    out.event(1, focus_->deck, difference);
  } else if (s.mcMode == 3) {
    tempoStep(difference, r.snapshot, out);
  } else if (s.mcMode == 2 && focus_->deck >= 0) {
    // The jog speed is fixed and takes only its direction from the turn; it lasts until
    // mcModeSwitch sends a jog of 0.
    out.put(JOG, focus_->deck, difference > 0 ? 4.0 : -4.0);
  }
}

// Keeps a mixer-control mode on while its button is held. A param that rounds to 0 or less selects
// mode 1, to 1 selects mode 2 and to anything higher selects mode 3.
void MidiRouter::mcModeSwitch(const Routed& r, Output& out) {
  State& s = state_;
  const MidiMessage& m = r.message;
  const bool pressed =
      (m.type == MIDI_NOTE_ON && m.data2 > 0) || (m.type == MIDI_CONTROL_CHANGE && m.data2 >= 64) ||
      (m.type != MIDI_NOTE_ON && m.type != MIDI_NOTE_OFF && m.type != MIDI_CONTROL_CHANGE);
  const int32_t n = roundedHalfAway(r.binding.param);
  const uint8_t target = n <= 0 ? 1 : (n == 1 ? 2 : 3);
  const uint8_t before = s.mcMode;
  if (pressed) {
    // Leaving mode 2 has to stop the jog that mcRotary started, which has no stop of its own.
    if (target != 2 && s.mcMode == 2) out.put(JOG, focus_->deck, 0.0);
    s.mcMode = target;
  } else if (s.mcMode == target) {
    if (s.mcMode == 2) out.put(JOG, focus_->deck, 0.0);
    s.mcMode = 0;
  }
  // A repeated press of the current mode must not restart the settle time or forget the control's
  // position.
  if (s.mcMode == before) return;
  // Values collected under the old mode mean something else in the new one, so position and
  // pairing start afresh. The settle window applies only on entering a mode with a known time.
  s.rotaryLast = -1;
  s.mcValue = -1;
  s.mcMsbFresh = false;
  s.ignoreUntil = s.mcMode == 0 || r.now == 0 ? 0 : r.now + kModeSettleMillis;
}

// With the library visible the press loads the focus deck at once and disarms the shift; otherwise
// it arms the shift for the next press handled by mcCue.
void MidiRouter::mcShift(const Routed& r, Output& out) {
  if (!r.pressed) return;
  if (state_.libraryVisible) {
    state_.mcShiftHeld = false;
    out.event(3, focus_->deck, 0);
  } else {
    state_.mcShiftHeld = true;
  }
}

}  // namespace zel
