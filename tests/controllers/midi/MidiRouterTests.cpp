/*
 * Drives a MidiRouter with hand-built messages and checks its engine commands, browse event and
 * own state. A Routing holds the router, an engine snapshot and the output buffers; a test edits
 * the snapshot, sends messages one at a time and compares the outcome of the latest send. Commands
 * are not applied to the snapshot, so a test that needs a deck in another state writes it there
 * itself. The router does remember things between sends, such as held pads, layers, banks and half
 * of a 14-bit pair, which makes message order and the millisecond times part of each scenario.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "controllers/midi/MidiRouter.h"
#include "support/AllocationCounter.h"

namespace zel {
namespace {

// The note number and controller number the helpers below use by default. A note and a knob with
// this number do not clash in one mapping, because a binding also has a kind.
constexpr uint8_t kPad = 1;

// The type is filled in by hand beside the status, as the parser would deliver it. Velocity 0
// therefore stays MIDI_NOTE_ON here, and it is up to the router to treat it as a release.
MidiMessage note(uint8_t number, uint8_t velocity, uint8_t channel = 0) {
  return {MIDI_NOTE_ON, static_cast<uint8_t>(0x90 | channel), channel, number, velocity};
}
MidiMessage noteOff(uint8_t number, uint8_t channel = 0) {
  return {MIDI_NOTE_OFF, static_cast<uint8_t>(0x80 | channel), channel, number, 0};
}
MidiMessage cc(uint8_t number, uint8_t value, uint8_t channel = 0) {
  return {MIDI_CONTROL_CHANGE, static_cast<uint8_t>(0xB0 | channel), channel, number, value};
}
MidiMessage press() {
  return note(kPad, 127);
}
MidiMessage release() {
  return noteOff(kPad);
}
// The value is the raw data byte. An absolute binding reads it as a position from 0 to 127, a
// relative one as signed ticks, where 127 is -1 in two's complement.
MidiMessage knob(uint8_t value) {
  return cc(kPad, value);
}

// Builds a binding on a pad. The slot is left at its default, which the tests below see as deck 0
// while the bank is 0. The meaning of param depends on the action: a cue index, a number of beats,
// a deck or a direction.
MidiBinding bind(uint16_t action, MidiMode mode = MidiMode::Trigger, double param = 0.0,
                 uint8_t kind = kMidiKindNote, uint8_t number = kPad) {
  MidiBinding b;
  b.kind = kind;
  b.number = number;
  b.action = action;
  b.mode = static_cast<uint8_t>(mode);
  b.param = param;
  return b;
}
// For absolute bindings min and max are the ends of the output range; for relative ones they limit
// the result, and step is the change per tick. A negative step turns the direction round.
MidiBinding knobBind(uint16_t action, MidiMode mode, double min = 0.0, double max = 1.0,
                     double step = 0.01, double param = 0.0) {
  MidiBinding b = bind(action, mode, param, kMidiKindCc);
  b.min = min;
  b.max = max;
  b.step = step;
  return b;
}
MidiBinding withSlot(MidiBinding b, int32_t slot) {
  b.slot = slot;
  return b;
}
// Also overwrites the number, so a binding made for another pad falls back to kPad unless the
// number is passed again.
MidiBinding withModifier(MidiBinding b, uint8_t modifier, uint8_t number = kPad) {
  b.modifier = modifier;
  b.number = number;
  return b;
}
// Names the controller that carries the low seven bits; the binding's own number stays the high
// half.
MidiBinding paired(MidiBinding b, int32_t lsb) {
  b.cc14 = lsb;
  return b;
}
MidiBinding withRelative(MidiBinding b, MidiRelative encoding) {
  b.relative = static_cast<uint8_t>(encoding);
  return b;
}

struct Sent {
  MidiMessage message;
  // Milliseconds. 0 stands for a message without a time, which switches off the limit on how far
  // apart the halves of a pair may be.
  uint32_t now = 0;
};

// The part of a command that the tables compare. Deck -1 marks a command that belongs to no deck,
// such as master gain or an effect setting.
struct Expected {
  uint16_t type;
  int deck;
  double value;
};

// A router with its own mapping, fed one message at a time.
struct Routing {
  MidiRouter router;
  EngineSnapshot snapshot;
  Command commands[4];
  MidiBrowseEvent event;
  // Number of valid entries in commands. Entries past it may be left over from an earlier send, so
  // a check has to go through this count.
  int count = 0;

  explicit Routing(std::vector<MidiBinding> bindings) {
    MidiMapping mapping;
    mapping.bindings = std::move(bindings);
    router.replaceMapping(mapping);
  }
  // Passes the full capacity of four commands and the event buffer. Tests of smaller or missing
  // buffers call route() directly, which leaves count as it was.
  int send(const MidiMessage& message, uint32_t now = 0, int port = 0) {
    count = router.route(port, message, snapshot, commands, 4, &event, now);
    return count;
  }
  void expectCommands(const std::vector<Expected>& expected) const {
    // Stops the comparison when the sizes differ, so the loop does not read entries that were not
    // written. It leaves this helper only; the calling test goes on.
    ASSERT_EQ(count, static_cast<int>(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(commands[i].type, expected[i].type);
      EXPECT_EQ(commands[i].deck, expected[i].deck);
      EXPECT_NEAR(commands[i].value, expected[i].value, 1e-9);
    }
  }
  void expectEvent(const MidiBrowseEvent& expected) const {
    EXPECT_EQ(event.action, expected.action);
    EXPECT_EQ(event.deck, expected.deck);
    EXPECT_EQ(event.delta, expected.delta);
  }
};

using Setup = void (*)(EngineSnapshot&);
using Check = void (*)(const MidiRouter&);

struct ActionCase {
  const char* name;
  std::vector<MidiBinding> bindings;
  std::vector<Sent> messages;  // the last one is checked
  std::vector<Expected> commands;
  // Compared for each row, so a row that leaves it out demands that the action raises no browse
  // event. The fields are action, deck and delta.
  MidiBrowseEvent event{};
  // Runs on the snapshot before the first message, not between messages.
  Setup setup = nullptr;
  Check check = nullptr;
};

// State 2 is what turns a playPause press into PAUSE. On a fresh snapshot the same press gives
// PLAY.
void playing(EngineSnapshot& s) {
  s.decks[0].state = 2;
}
void looping(EngineSnapshot& s) {
  s.decks[0].looping = true;
}

// One or more rows for each action id. A row's earlier messages prepare the router and just the
// last one is compared, so a release row shows the release's command without the press's. Bindings
// that prepare something sit on other notes than kPad so that both can be pressed in turn.
std::vector<ActionCase> actionCases() {
  // The parameter counts from 0 and the mode from 1, so parameter 1 selects mode 2 and parameter 0
  // below selects mode 1.
  const MidiBinding modeTwo =
      bind(kMidiActionMcModeSwitch, MidiMode::Trigger, 1.0, kMidiKindNote, 90);
  const MidiBinding modeOne =
      bind(kMidiActionMcModeSwitch, MidiMode::Trigger, 0.0, kMidiKindNote, 91);
  // The jog rows follow a ramp: one tick gives 0.35 and eight ticks reach the binding's max. With
  // max 1.35 each further tick adds (1.35 - 0.35) / 7, so two ticks give 0.35 + 1/7. In the signed
  // encoding the value 2 turns backwards, hence the minus. A two's complement binding that
  // receives 0x41 reads it as an offset from 0x40, one tick forwards.
  return {
      {"none", {bind(kMidiActionNone)}, {{press()}}, {}},
      {"playPause on an empty deck", {bind(kMidiActionPlayPause)}, {{press()}}, {{PLAY, 0, 0}}},
      {"playPause while playing",
       {bind(kMidiActionPlayPause)},
       {{press()}},
       {{PAUSE, 0, 0}},
       {},
       playing},
      {"play ignores releases", {bind(kMidiActionPlay)}, {{release()}}, {}},
      {"pause", {bind(kMidiActionPause)}, {{press()}}, {{PAUSE, 0, 0}}},
      {"cueBus toggles off",
       {bind(kMidiActionCueBus, MidiMode::Toggle)},
       {{press()}},
       {{SET_CUE, 0, 0}},
       {},
       [](EngineSnapshot& s) { s.decks[0].cueEnabled = true; }},
      {"sync toggles on",
       {bind(kMidiActionSync, MidiMode::Toggle)},
       {{press()}},
       {{SET_SYNC, 0, 1}}},
      {"syncMaster", {bind(kMidiActionSyncMaster)}, {{press()}}, {{SET_SYNC_MASTER, 0, 0}}},
      {"syncMaster when master already",
       {bind(kMidiActionSyncMaster)},
       {{press()}},
       {{SET_SYNC_MASTER, -1, 0}},
       {},
       [](EngineSnapshot& s) { s.decks[0].isSyncMaster = true; }},
      {"keylock toggles off",
       {bind(kMidiActionKeylock, MidiMode::Toggle)},
       {{press()}},
       {{SET_KEYLOCK, 0, 0}}},
      {"fader momentary press",
       {bind(kMidiActionFader, MidiMode::Momentary)},
       {{press()}},
       {{SET_FADER, 0, 1}}},
      {"fader momentary release",
       {bind(kMidiActionFader, MidiMode::Momentary)},
       {{press()}, {release()}},
       {{SET_FADER, 0, 0}}},
      {"fader trigger release", {bind(kMidiActionFader)}, {{release()}}, {}},
      {"fader 14-bit",
       {paired(knobBind(kMidiActionFader, MidiMode::Absolute), 33)},
       {{knob(64)}, {cc(33, 0)}},
       {{SET_FADER, 0, 8192.0 / 16383}}},
      {"trim absolute",
       {knobBind(kMidiActionTrim, MidiMode::Absolute, 0, 2)},
       {{knob(127)}},
       {{SET_TRIM, 0, 2}}},
      {"eqLow relative",
       {knobBind(kMidiActionEqLow, MidiMode::Relative, 0, 1, 0.1)},
       {{knob(3)}},
       {{SET_EQ_LOW, 0, 0.3}}},
      {"eqMid trigger", {bind(kMidiActionEqMid)}, {{press()}}, {{SET_EQ_MID, 0, 1}}},
      {"eqHigh absolute",
       {knobBind(kMidiActionEqHigh, MidiMode::Absolute)},
       {{knob(64)}},
       {{SET_EQ_HIGH, 0, 0.5}}},  // the centre code is the centre of the range
      {"rate absolute bottom",
       {knobBind(kMidiActionRate, MidiMode::Absolute, -0.08, 0.08)},
       {{knob(0)}},
       {{SET_RATE, 0, 0.92}}},
      {"rate absolute top",
       {knobBind(kMidiActionRate, MidiMode::Absolute, -0.08, 0.08)},
       {{knob(127)}},
       {{SET_RATE, 0, 1.08}}},
      {"rate relative from the user rate",
       {knobBind(kMidiActionRate, MidiMode::Relative, -0.08, 0.08, 0.01)},
       {{knob(1)}},
       {{SET_RATE, 0, 1.01}}},
      {"rate relative limited",
       {knobBind(kMidiActionRate, MidiMode::Relative, -0.08, 0.08, 0.01)},
       {{knob(127)}},
       {{SET_RATE, 0, 0.92}},
       {},
       [](EngineSnapshot& s) { s.decks[0].userRate = 0.92; }},
      {"playhead absolute",
       {knobBind(kMidiActionPlayhead, MidiMode::Absolute)},
       {{knob(127)}},
       {{SET_PLAYHEAD, 0, 1000}},
       {},
       [](EngineSnapshot& s) { s.decks[0].lengthFrames = 1000; }},
      {"playhead absolute on an empty deck",
       {knobBind(kMidiActionPlayhead, MidiMode::Absolute)},
       {{knob(127)}},
       {}},
      {"playhead relative",
       {knobBind(kMidiActionPlayhead, MidiMode::Relative, 0, 1000, 10)},
       {{knob(2)}},
       {{SET_PLAYHEAD, 0, 520}},
       {},
       [](EngineSnapshot& s) { s.decks[0].playhead = 500; }},
      {"jogTouch",
       {bind(kMidiActionJogTouch)},
       {{press()}},
       {{JOG_TOUCH, 0, 1}},
       {},
       nullptr,
       [](const MidiRouter& r) { EXPECT_EQ(r.state().jogTouched, 1u); }},
      {"jog untouched", {knobBind(kMidiActionJog, MidiMode::Relative)}, {{knob(0x7F)}}, {}},
      {"jog twos -1",
       {bind(kMidiActionJogTouch), knobBind(kMidiActionJog, MidiMode::Relative)},
       {{press()}, {knob(0x7F)}},
       {{JOG, 0, -0.35}}},
      {"jog twos reads offset",
       {bind(kMidiActionJogTouch), knobBind(kMidiActionJog, MidiMode::Relative)},
       {{press()}, {knob(0x41)}},
       {{JOG, 0, 0.35}}},
      {"jog eight ticks at full speed",
       {bind(kMidiActionJogTouch), knobBind(kMidiActionJog, MidiMode::Relative, 0, 3)},
       {{press()}, {knob(8)}},
       {{JOG, 0, 3}}},
      {"jog signed",
       {bind(kMidiActionJogTouch),
        withRelative(knobBind(kMidiActionJog, MidiMode::Relative, 0, 1.35), MidiRelative::Signed)},
       {{press()}, {knob(2)}},
       {{JOG, 0, -(0.35 + 1.0 / 7)}}},
      {"jogRing centre",
       {knobBind(kMidiActionJogRing, MidiMode::Absolute)},
       {{knob(64)}},
       {{JOG_RING, 0, 0}}},
      {"jogRing top",
       {knobBind(kMidiActionJogRing, MidiMode::Absolute)},
       {{knob(127)}},
       {{JOG_RING, 0, 1}}},
      {"jogRing bottom",
       {knobBind(kMidiActionJogRing, MidiMode::Absolute)},
       {{knob(0)}},
       {{JOG_RING, 0, -1}}},
      {"jogRing ignores notes", {bind(kMidiActionJogRing, MidiMode::Absolute)}, {{press()}}, {}},
      {"filter absolute",
       {knobBind(kMidiActionFilter, MidiMode::Absolute, -1, 1)},
       {{knob(127)}},
       {{SET_FILTER, 0, 1}}},
      {"filterResonance momentary",
       {bind(kMidiActionFilterResonance, MidiMode::Momentary)},
       {{press()}},
       {{SET_FILTER_RESONANCE, 0, 1}}},
      {"hotCue press",
       {bind(kMidiActionHotCue, MidiMode::Trigger, 2)},
       {{press()}},
       {{JUMP_HOT_CUE, 0, 2}}},
      {"hotCue pad release",
       {bind(kMidiActionHotCue, MidiMode::Trigger, 2)},
       {{press()}, {release()}},
       {{HOT_CUE_UP, 0, 2}}},
      {"hotCue toggle sets an unset cue",
       {bind(kMidiActionHotCue, MidiMode::Toggle, 2)},
       {{press()}},
       {{SET_HOT_CUE, 0, 2}}},
      {"hotCue toggle jumps to a set cue",
       {bind(kMidiActionHotCue, MidiMode::Toggle, 2)},
       {{press()}},
       {{JUMP_HOT_CUE, 0, 2}},
       {},
       [](EngineSnapshot& s) { s.decks[0].hotCueMask = 4; }},
      {"hotCue on a control change releases by value",
       {knobBind(kMidiActionHotCue, MidiMode::Trigger, 0, 1, 0.01, 5)},
       {{knob(127)}, {knob(0)}},
       {{HOT_CUE_UP, 0, 5}}},
      {"hotCue index above 31", {bind(kMidiActionHotCue, MidiMode::Trigger, 32)}, {{press()}}, {}},
      {"hotCueSet",
       {bind(kMidiActionHotCueSet, MidiMode::Trigger, 3)},
       {{press()}},
       {{SET_HOT_CUE, 0, 3}}},
      {"hotCueClear",
       {bind(kMidiActionHotCueClear, MidiMode::Trigger, 3)},
       {{press()}},
       {{CLEAR_HOT_CUE, 0, 3}}},
      {"cuePoint press", {bind(kMidiActionCuePoint)}, {{press()}}, {{CUE_DOWN, 0, 0}}},
      {"cuePoint release", {bind(kMidiActionCuePoint)}, {{release()}}, {{CUE_UP, 0, 0}}},
      {"loopIn", {bind(kMidiActionLoopIn)}, {{press()}}, {{LOOP_IN, 0, 0}}},
      {"loopOut", {bind(kMidiActionLoopOut)}, {{press()}}, {{LOOP_OUT, 0, 0}}},
      {"reloopExit", {bind(kMidiActionReloopExit)}, {{press()}}, {{RELOOP_EXIT, 0, 0}}},
      {"beatLoop 4 while looping",
       {bind(kMidiActionBeatLoop, MidiMode::Trigger, 4)},
       {{press()}},
       {{LOOP_HALVE, 0, 0}},
       {},
       looping},
      {"beatLoop 8 while looping",
       {bind(kMidiActionBeatLoop, MidiMode::Trigger, 8)},
       {{press()}},
       {{LOOP_DOUBLE, 0, 0}},
       {},
       looping},
      {"beatLoop 2 while looping",
       {bind(kMidiActionBeatLoop, MidiMode::Trigger, 2)},
       {{press()}},
       {{BEAT_LOOP, 0, 2}},
       {},
       looping},
      {"beatLoop default", {bind(kMidiActionBeatLoop)}, {{press()}}, {{BEAT_LOOP, 0, 4}}},
      {"beatLoop toggle",
       {bind(kMidiActionBeatLoop, MidiMode::Toggle, 8)},
       {{press()}},
       {{BEAT_LOOP_OR_EXIT, 0, 8}},
       {},
       looping},
      {"loopHalve", {bind(kMidiActionLoopHalve)}, {{press()}}, {{LOOP_HALVE, 0, 0}}},
      {"loopDouble", {bind(kMidiActionLoopDouble)}, {{press()}}, {{LOOP_DOUBLE, 0, 0}}},
      {"beatJump default", {bind(kMidiActionBeatJump)}, {{press()}}, {{BEAT_JUMP, 0, 1}}},
      {"beatJump back",
       {bind(kMidiActionBeatJump, MidiMode::Trigger, -4)},
       {{press()}},
       {{BEAT_JUMP, 0, -4}}},
      {"loopAdjust default", {bind(kMidiActionLoopAdjust)}, {{press()}}, {{LOOP_ADJUST, 0, 0.5}}},
      {"slip toggle", {bind(kMidiActionSlip, MidiMode::Toggle)}, {{press()}}, {{SET_SLIP, 0, 1}}},
      {"reverse momentary release",
       {bind(kMidiActionReverse, MidiMode::Momentary)},
       {{release()}},
       {{SET_REVERSE, 0, 0}}},
      {"slipReverse trigger",
       {bind(kMidiActionSlipReverse)},
       {{press()}},
       {{SET_SLIP_REVERSE, 0, 1}}},
      {"masterGain absolute",
       {knobBind(kMidiActionMasterGain, MidiMode::Absolute, 0, 2)},
       {{knob(127)}},
       {{SET_MASTER_GAIN, -1, 2}}},
      {"masterGain in trigger mode", {bind(kMidiActionMasterGain)}, {{press()}}, {}},
      {"quantise toggle off",
       {bind(kMidiActionQuantise, MidiMode::Toggle)},
       {{press()}},
       {{SET_QUANTISE, -1, 0}},
       {},
       [](EngineSnapshot& s) { s.quantise = true; }},
      {"quantise trigger",
       {bind(kMidiActionQuantise)},
       {{press()}},
       {{SET_QUANTISE, -1, 1}},
       {},
       [](EngineSnapshot& s) { s.quantise = true; }},
      {"fxTarget deck 1",
       {bind(kMidiActionFxTarget, MidiMode::Trigger, 1)},
       {{press()}},
       {{SET_FX_TARGET, -1, 1}}},
      {"fxTarget toggle off",
       {bind(kMidiActionFxTarget, MidiMode::Toggle, 1)},
       {{press()}},
       {{SET_FX_TARGET, -1, -2}},
       {},
       [](EngineSnapshot& s) { s.fxTarget = 1; }},
      {"fxTarget own deck",
       {withSlot(bind(kMidiActionFxTarget, MidiMode::Trigger, -1), 1)},
       {{press()}},
       {{SET_FX_TARGET, -1, 1}}},
      {"fxTargetMaster", {bind(kMidiActionFxTargetMaster)}, {{press()}}, {{SET_FX_TARGET, -1, -1}}},
      {"fxEffect direct",
       {bind(kMidiActionFxEffect, MidiMode::Trigger, 3)},
       {{press()}},
       {{SET_FX_TYPE, -1, 3}}},
      {"fxEffect above 15", {bind(kMidiActionFxEffect, MidiMode::Trigger, 16)}, {{press()}}, {}},
      {"fxEffect next wraps",
       {bind(kMidiActionFxEffect, MidiMode::Trigger, -1)},
       {{press()}},
       {{SET_FX_TYPE, -1, 1}},
       {},
       [](EngineSnapshot& s) { s.fxType = 15; }},
      {"fxEffect previous wraps",
       {bind(kMidiActionFxEffect, MidiMode::Trigger, -2)},
       {{press()}},
       {{SET_FX_TYPE, -1, 15}}},
      {"fxEffect next of an unknown type",
       {bind(kMidiActionFxEffect, MidiMode::Trigger, -1)},
       {{press()}},
       {{SET_FX_TYPE, -1, 1}},
       {},
       [](EngineSnapshot& s) { s.fxType = 0; }},
      {"fxMode momentary",
       {bind(kMidiActionFxMode, MidiMode::Momentary)},
       {{press()}},
       {{SET_FX_SEND, -1, 1}},
       {},
       [](EngineSnapshot& s) { s.fxSend = true; }},
      {"fxMode flips",
       {bind(kMidiActionFxMode)},
       {{press()}},
       {{SET_FX_SEND, -1, 0}},
       {},
       [](EngineSnapshot& s) { s.fxSend = true; }},
      {"fxMix trigger", {bind(kMidiActionFxMix)}, {{press()}}, {{SET_FX_MIX, -1, 1}}},
      {"fxMix absolute",
       {knobBind(kMidiActionFxMix, MidiMode::Absolute, 0, 0.5)},
       {{knob(127)}},
       {{SET_FX_MIX, -1, 0.5}}},
      {"fxParam trigger step",
       {bind(kMidiActionFxParam, MidiMode::Trigger, 0.25)},
       {{press()}},
       {{SET_FX_PARAM, -1, 0.75}},
       {},
       [](EngineSnapshot& s) { s.fxParam = 0.5f; }},
      {"fxParam relative",
       {knobBind(kMidiActionFxParam, MidiMode::Relative, 0, 1, 0.125)},
       {{knob(2)}},
       {{SET_FX_PARAM, -1, 0.75}},
       {},
       [](EngineSnapshot& s) { s.fxParam = 0.5f; }},
      {"fxParam relative no ticks",
       {knobBind(kMidiActionFxParam, MidiMode::Relative)},
       {{knob(0)}},
       {}},
      {"fxResonance absolute",
       {knobBind(kMidiActionFxResonance, MidiMode::Absolute, 0.25, 1)},
       {{knob(0)}},
       {{SET_FX_RESONANCE, -1, 0.25}}},
      {"bankUp moves slot 0 to deck 2",
       {bind(kMidiActionBankUp, MidiMode::Trigger, 0, kMidiKindNote, 9), bind(kMidiActionPlay)},
       {{note(9, 127)}, {press()}},
       {{PLAY, 2, 0}},
       {},
       nullptr,
       [](const MidiRouter& r) { EXPECT_EQ(r.state().bank, 1); }},
      {"bankDown stops at 0",
       {bind(kMidiActionBankDown)},
       {{press()}},
       {},
       {},
       nullptr,
       [](const MidiRouter& r) { EXPECT_EQ(r.state().bank, 0); }},
      {"bankSet limited",
       {bind(kMidiActionBankSet, MidiMode::Trigger, 9)},
       {{press()}},
       {},
       {},
       nullptr,
       [](const MidiRouter& r) { EXPECT_EQ(r.state().bank, 7); }},
      {"focusDeck",
       {bind(kMidiActionFocusDeck, MidiMode::Trigger, 3)},
       {{press()}},
       {},
       {},
       nullptr,
       [](const MidiRouter& r) {
         EXPECT_EQ(r.focus(), 3);
         // Focusing has to update two places: the shared focus and the deck remembered for one of
         // the sides.
         EXPECT_EQ(r.state().sideDeck[1], 3);
       }},
      {"modifier held",
       {bind(kMidiActionModifier, MidiMode::Trigger, 2)},
       {{press()}},
       {},
       {},
       nullptr,
       [](const MidiRouter& r) { EXPECT_EQ(r.state().heldModifiers, 2); }},
      {"modifier let go",
       {bind(kMidiActionModifier, MidiMode::Trigger, 2)},
       {{press()}, {release()}},
       {},
       {},
       nullptr,
       [](const MidiRouter& r) { EXPECT_EQ(r.state().heldModifiers, 0); }},
      {"browseScroll",
       {knobBind(kMidiActionBrowseScroll, MidiMode::Relative)},
       {{knob(3)}},
       {},
       {1, 0, 3}},
      {"browseScroll reversed",
       {knobBind(kMidiActionBrowseScroll, MidiMode::Relative, 0, 1, -1)},
       {{knob(3)}},
       {},
       {1, 0, -3}},
      {"browseView", {bind(kMidiActionBrowseView)}, {{press()}}, {}, {2, 0, 0}},
      {"browseLoad right side",
       {bind(kMidiActionBrowseLoad, MidiMode::Trigger, -3)},
       {{press()}},
       {},
       {3, 1, 0}},
      {"browseLoad own deck",
       {withSlot(bind(kMidiActionBrowseLoad), 1)},
       {{press()}},
       {},
       {3, 1, 0}},
      {"trackSearch forward", {bind(kMidiActionTrackSearch)}, {{press()}}, {}, {4, 0, 1}},
      {"trackSearch back to the start",
       {bind(kMidiActionTrackSearch, MidiMode::Trigger, -1)},
       {{press()}},
       {{SET_PLAYHEAD, 0, 0}},
       {},
       [](EngineSnapshot& s) {
         // With the playhead at 100 the backward search returns to the start of the track through
         // SET_PLAYHEAD and raises no browse event.
         s.decks[0].state = 1;
         s.decks[0].playhead = 100;
       }},
      {"trackSearch release loads",
       {bind(kMidiActionTrackSearch)},
       {{press()}, {release()}},
       {},
       {3, 0, 0}},
      {"keyShift absolute",
       {bind(kMidiActionKeyShift, MidiMode::Absolute, 2.5)},
       {{press()}},
       {{SET_KEY_SHIFT, 0, 3}}},
      {"keyShift up limited",
       {bind(kMidiActionKeyShift, MidiMode::Trigger, 1)},
       {{press()}},
       {{SET_KEY_SHIFT, 0, 6}},
       {},
       [](EngineSnapshot& s) { s.decks[0].keyShift = 6; }},
      {"keyShift down",
       {bind(kMidiActionKeyShift, MidiMode::Trigger, -1)},
       {{press()}},
       {{SET_KEY_SHIFT, 0, -1}}},
      {"keyShift reset",
       {bind(kMidiActionKeyShift)},
       {{press()}},
       {{SET_KEY_SHIFT, 0, 0}},
       {},
       [](EngineSnapshot& s) { s.decks[0].keyShift = 4; }},
      {"keySync", {bind(kMidiActionKeySync)}, {{press()}}, {{KEY_SYNC, 0, 0}}},
      {"stemDrums toggles off",
       {bind(kMidiActionStemDrums, MidiMode::Toggle)},
       {{press()}},
       {{SET_STEM_DRUMS, 0, 0}}},
      {"stemBass trigger", {bind(kMidiActionStemBass)}, {{press()}}, {{SET_STEM_BASS, 0, 1}}},
      {"stemVocals toggles on",
       {bind(kMidiActionStemVocals, MidiMode::Toggle)},
       {{press()}},
       {{SET_STEM_VOCALS, 0, 1}},
       {},
       [](EngineSnapshot& s) { s.decks[0].stemGains[2] = 0.2f; }},
      {"stemOther momentary",
       {bind(kMidiActionStemOther, MidiMode::Momentary)},
       {{release()}},
       {{SET_STEM_OTHER, 0, 0}}},
      {"stems toggle",
       {bind(kMidiActionStems, MidiMode::Toggle)},
       {{press()}},
       {{SET_STEMS, 0, 1}}},
      {"mcCue hot cue on the focus deck",
       {bind(kMidiActionMcCue, MidiMode::Trigger, 1)},
       {{press()}},
       {{JUMP_HOT_CUE, 0, 1}}},
      {"mcCue release",
       {bind(kMidiActionMcCue, MidiMode::Trigger, 1)},
       {{release()}},
       {{HOT_CUE_UP, 0, 1}}},
      {"mcCue after shift focuses",
       {bind(kMidiActionMcShift, MidiMode::Trigger, 0, kMidiKindNote, 9),
        withSlot(bind(kMidiActionMcCue), 1)},
       {{note(9, 127)}, {press()}},
       {},
       {},
       nullptr,
       [](const MidiRouter& r) {
         EXPECT_EQ(r.focus(), 1);
         // Shift is used up by this press, which moves the focus to the binding's deck 1 instead
         // of jumping to a cue.
         EXPECT_FALSE(r.state().mcShiftHeld);
       }},
      {"mcSyncHold first tap",
       {bind(kMidiActionMcSyncHold)},
       {{press(), 1000}},
       {{SET_SYNC, 0, 1}}},
      {"mcSyncHold double tap",
       {bind(kMidiActionMcSyncHold)},
       {{press(), 1000}, {press(), 1300}},
       {{SET_SYNC_MASTER, 0, 0}}},
      {"mcSyncHold slow taps",
       {bind(kMidiActionMcSyncHold)},
       {{press(), 1000}, {press(), 1600}},
       {{SET_SYNC, 0, 1}}},
      {"mcBrowseBack", {bind(kMidiActionMcBrowseBack)}, {{press()}}, {}, {2, 0, 0}},
      {"mcRotary off",
       {knobBind(kMidiActionMcRotary, MidiMode::Absolute)},
       {{knob(3)}, {knob(5)}},
       {}},
      {"mcRotary scrolls in mode 1",
       {modeOne, knobBind(kMidiActionMcRotary, MidiMode::Absolute)},
       {{note(91, 127), 1000}, {knob(3), 1500}, {knob(126), 1600}},
       {},
       {1, 0, -5}},
      {"mcRotary nudges in mode 2",
       {modeTwo, knobBind(kMidiActionMcRotary, MidiMode::Absolute)},
       {{note(90, 127), 1000}, {knob(3), 1500}, {knob(5), 1600}},
       {{JOG, 0, 4}}},
      {"mcRotary settles after a mode change",
       {modeTwo, knobBind(kMidiActionMcRotary, MidiMode::Absolute)},
       {{note(90, 127), 1000}, {knob(3), 1100}, {knob(5), 1200}},
       {}},
      {"mcModeSwitch press",
       {modeTwo},
       {{note(90, 127), 1000}},
       {},
       {},
       nullptr,
       [](const MidiRouter& r) {
         EXPECT_EQ(r.state().mcMode, 2);
         // The press came at 1000, and the pair is muted for the 400 ms after it.
         EXPECT_EQ(r.state().ignoreUntil, 1400u);
       }},
      {"mcModeSwitch release ends the nudge",
       {modeTwo},
       {{note(90, 127), 1000}, {noteOff(90)}},
       {{JOG, 0, 0}},
       {},
       nullptr,
       [](const MidiRouter& r) { EXPECT_EQ(r.state().mcMode, 0); }},
      {"mcShift",
       {bind(kMidiActionMcShift)},
       {{press()}},
       {},
       {},
       nullptr,
       [](const MidiRouter& r) { EXPECT_TRUE(r.state().mcShiftHeld); }},
      {"mcBeatJump needs a mode", {bind(kMidiActionMcBeatJump)}, {{press()}}, {}},
      {"mcBeatJump back",
       {modeOne, bind(kMidiActionMcBeatJump, MidiMode::Trigger, -1)},
       {{note(91, 127)}, {press()}},
       {{BEAT_JUMP, 0, -32}},
       {},
       [](EngineSnapshot& s) { s.beatJumpBeats = 32; }},
      {"mcBeatJump odd size",
       {modeOne, bind(kMidiActionMcBeatJump)},
       {{note(91, 127)}, {press()}},
       {{BEAT_JUMP, 0, 16}},
       {},
       [](EngineSnapshot& s) { s.beatJumpBeats = 12; }},
      {"mcBeatJumpCycle wraps",
       {modeOne, bind(kMidiActionMcBeatJumpCycle)},
       {{note(91, 127)}, {press()}},
       {{SET_BEAT_JUMP_BEATS, -1, 8}},
       {},
       [](EngineSnapshot& s) { s.beatJumpBeats = 64; }},
      {"mcBeatJumpCycle odd size",
       {modeOne, bind(kMidiActionMcBeatJumpCycle)},
       {{note(91, 127)}, {press()}},
       {{SET_BEAT_JUMP_BEATS, -1, 32}},
       {},
       [](EngineSnapshot& s) { s.beatJumpBeats = 12; }},
      {"platterRpm",
       {withSlot(bind(kMidiActionPlatterRpm, MidiMode::Trigger, 45), 1)},
       {{press()}},
       {},
       {},
       nullptr,
       [](const MidiRouter& r) {
         EXPECT_EQ(r.platterRpm(1), 45.0);
         // The press sets the speed of its own slot, deck 1; deck 0 must keep the default of 33
         // 1/3.
         EXPECT_DOUBLE_EQ(r.platterRpm(0), 100.0 / 3);
       }},
      {"fxSelectTarget own deck",
       {withSlot(bind(kMidiActionFxSelectTarget, MidiMode::Trigger, -3), 1)},
       {{press()}},
       {{SELECT_FX_TARGET, -1, 1}}},
      {"fxSelectTarget master",
       {bind(kMidiActionFxSelectTarget, MidiMode::Trigger, -1)},
       {{press()}},
       {{SELECT_FX_TARGET, -1, -1}}},
      {"fxToggle",
       {bind(kMidiActionFxToggle, MidiMode::Trigger, 2)},
       {{press()}},
       {{TOGGLE_FX, -1, 2}}},
      {"loopInOrHalve", {bind(kMidiActionLoopInOrHalve)}, {{press()}}, {{LOOP_IN, 0, 0}}},
      {"loopInOrHalve looping",
       {bind(kMidiActionLoopInOrHalve)},
       {{press()}},
       {{LOOP_HALVE, 0, 0}},
       {},
       looping},
      {"loopOutOrDouble", {bind(kMidiActionLoopOutOrDouble)}, {{press()}}, {{LOOP_OUT, 0, 0}}},
      {"loopOutOrDouble looping",
       {bind(kMidiActionLoopOutOrDouble)},
       {{press()}},
       {{LOOP_DOUBLE, 0, 0}},
       {},
       looping},
      {"beatLoopExact",
       {bind(kMidiActionBeatLoopExact, MidiMode::Trigger, 3)},
       {{press()}},
       {{BEAT_LOOP_EXACT, 0, 3}}},
      {"beatLoopExact toggle",
       {bind(kMidiActionBeatLoopExact, MidiMode::Toggle, 3)},
       {{press()}},
       {{TOGGLE_BEAT_LOOP, 0, 3}}},
      {"loopInAdjust idle", {bind(kMidiActionLoopInAdjust)}, {{press()}}, {}},
      {"loopInAdjust looping",
       {bind(kMidiActionLoopInAdjust)},
       {{press()}},
       {{LOOP_IN, 0, 0}},
       {},
       looping},
      {"loopOutAdjustOrReloop",
       {bind(kMidiActionLoopOutAdjustOrReloop)},
       {{press()}},
       {{RELOOP_EXIT, 0, 0}}},
      {"loopOutAdjustOrReloop looping",
       {bind(kMidiActionLoopOutAdjustOrReloop)},
       {{press()}},
       {{LOOP_OUT, 0, 0}},
       {},
       looping},
      {"deck actions need a deck", {withSlot(bind(kMidiActionPlay), 16)}, {{press()}}, {}},
  };
}

// Runs each table row on a fresh router and then checks that the table has a row for each action
// id. The final message of a row must also be routed without allocating memory, which is measured
// around that send alone.
TEST(MidiRouterActions, EveryActionWritesWhatItShould) {
  std::vector<bool> reached(kMidiActionCount, false);
  for (const ActionCase& c : actionCases()) {
    SCOPED_TRACE(c.name);
    // Copied because the labels are changed below, while the table's own bindings are still needed
    // for the coverage marks.
    std::vector<MidiBinding> bindings = c.bindings;
    // Labels longer than any short-string buffer: routing must not copy them.
    for (MidiBinding& b : bindings) b.label = "a label longer than any short string buffer";
    Routing routing(bindings);
    if (c.setup != nullptr) c.setup(routing.snapshot);
    // Sends everything but the last message. Writing the condition as i + 1 keeps it from wrapping
    // around on an empty list, though back() below still needs at least one message.
    for (size_t i = 0; i + 1 < c.messages.size(); ++i) {
      routing.send(c.messages[i].message, c.messages[i].now);
    }
    {
      // The inner scope keeps the counter away from the mapping set-up and the earlier messages,
      // which are free to allocate.
      test::AllocationCounter allocations;
      routing.send(c.messages.back().message, c.messages.back().now);
      EXPECT_EQ(allocations.count(), 0u);
    }
    routing.expectCommands(c.commands);
    routing.expectEvent(c.event);
    if (c.check != nullptr) c.check(routing.router);
    // A bound action counts as covered, so helper bindings such as the mode switches mark their
    // ids as well.
    for (const MidiBinding& b : c.bindings) reached[b.action] = true;
  }
  // Ids run without gaps from 0 to kMidiActionCount. An action added without a table row fails
  // here and is reported by name.
  for (uint16_t id = 0; id < kMidiActionCount; ++id) EXPECT_TRUE(reached[id]) << midiActionName(id);
}

TEST(MidiRouterActions, CommandsCarryOnlyTypeDeckAndValue) {
  Routing routing({bind(kMidiActionPlay)});
  routing.send(press());
  // A command built the ordinary way serves as the reference for the owner. The asset, sequence
  // and jogTouch fields have to be empty, so nothing left in the buffer may leak into a routed
  // command.
  const Command expected = makeCommand(PLAY, 0, 0.0);
  EXPECT_EQ(routing.commands[0].owner, expected.owner);
  EXPECT_EQ(routing.commands[0].asset, nullptr);
  EXPECT_EQ(routing.commands[0].sequence, 0u);
  EXPECT_EQ(routing.commands[0].jogTouch, false);
}

TEST(MidiRouterActions, TrackSearchWithTheJog) {
  // The maximum of 1.2 is chosen so that a full turn leaves a remainder: the jog then gives 1.2 at
  // 127, 0 at 64 and -1.2 at 0.
  MidiBinding jog = knobBind(kMidiActionJogRing, MidiMode::Absolute, 0, 1.2);
  jog.number = 2;
  Routing routing({bind(kMidiActionTrackSearch), jog});
  routing.send(press());
  routing.expectEvent({4, 0, 1});
  EXPECT_EQ(routing.send(cc(2, 127)), 0) << "a held search button turns the jog into steps";
  // Of the 1.2 from the jog, 1.0 is spent on a delta of 2 and the remaining 0.2 is kept for the
  // next message.
  routing.expectEvent({4, 0, 2});
  EXPECT_NEAR(routing.router.state().searchAccumulator, 0.2, 1e-9);
  routing.send(cc(2, 0));
  // -1.2 added to the kept 0.2 makes -1.0, which is spent in full as a delta of -2.
  routing.expectEvent({4, 0, -2});
  routing.send(cc(2, 64));
  routing.expectEvent({});
  routing.send(release());
  // Letting go of the button ends the search and asks the browser to load, event action 3. From
  // then on the jog is an ordinary jog again.
  routing.expectEvent({3, 0, 0});
  EXPECT_FALSE(routing.router.state().searchActive);
}

TEST(MidiRouter, ModifierLayersPickTheMostSpecificBinding) {
  const MidiBinding layerOne = bind(kMidiActionModifier, MidiMode::Trigger, 1, kMidiKindNote, 20);
  const MidiBinding layerTwo = bind(kMidiActionModifier, MidiMode::Trigger, 2, kMidiKindNote, 21);
  // Three bindings share kPad and differ in their modifier mask. Mask 3 needs both layer buttons,
  // mask 1 just the first, and the plain one matches without a layer.
  Routing routing({layerOne, layerTwo, withModifier(bind(kMidiActionPlay), 1),
                   withModifier(bind(kMidiActionPause), 3), bind(kMidiActionCuePoint)});
  routing.send(note(20, 127));
  routing.send(note(21, 127));
  // With both buttons down the held mask is 1 | 2 = 3. The bindings for 1 and for no modifier
  // would fit as well, but the one that asks for the most wins. Releasing 21 brings the mask to 1,
  // and releasing 20 brings it to 0.
  routing.send(press());
  routing.expectCommands({{PAUSE, 0, 0}});
  routing.send(noteOff(21));
  routing.send(press());
  routing.expectCommands({{PLAY, 0, 0}});
  routing.send(noteOff(20));
  routing.send(press());
  routing.expectCommands({{CUE_DOWN, 0, 0}});
}

TEST(MidiRouter, MixerControlLayerReplacesThePlainBinding) {
  // 128 is the modifier bit that setMixerControl() turns on. It works like a held layer button but
  // needs no pad press.
  Routing routing({bind(kMidiActionPause), withModifier(bind(kMidiActionPlay), 128)});
  routing.router.setMixerControl(true);
  routing.send(press());
  routing.expectCommands({{PLAY, 0, 0}});
  routing.router.setMixerControl(false);
  routing.send(press());
  routing.expectCommands({{PAUSE, 0, 0}});
}

TEST(MidiRouter, FourteenBitPairs) {
  // Controller 19 carries the high seven bits and 51, which is 32 higher, the low seven.
  MidiBinding fader = knobBind(kMidiActionFader, MidiMode::Absolute);
  fader.number = 19;
  fader.cc14 = 51;
  struct Case {
    const char* name;
    std::vector<Sent> messages;
    int port;
    std::vector<Expected> commands;
  };
  // The value is MSB * 128 + LSB over 16383: 64 and 0 give 8192 / 16383. The LSB completes the
  // pair, so an MSB on its own yields no command, and a newer MSB replaces the waiting one: 0 and
  // 5 give 5 / 16383. Port -1 cannot hold a waiting MSB.
  const Case cases[] = {
      {"within 100 ms",
       {{cc(19, 64), 1000}, {cc(51, 0), 1099}},
       0,
       {{SET_FADER, 0, 8192.0 / 16383}}},
      {"after 150 ms", {{cc(19, 64), 1000}, {cc(51, 0), 1150}}, 0, {}},
      {"without a time", {{cc(19, 127), 0}, {cc(51, 127), 5000}}, 0, {{SET_FADER, 0, 1}}},
      {"the MSB alone", {{cc(19, 64), 1000}}, 0, {}},
      {"an LSB without MSB", {{cc(51, 64), 1000}}, 0, {}},
      {"the MSB again replaces it",
       {{cc(19, 1), 1000}, {cc(19, 0), 1001}, {cc(51, 5), 1002}},
       0,
       {{SET_FADER, 0, 5.0 / 16383}}},
      {"an unknown port", {{cc(19, 64), 1000}, {cc(51, 0), 1001}}, -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Routing routing({fader});
    // A new Routing for each case matters here, because a waiting MSB would otherwise pair with
    // the next case's LSB.
    for (const Sent& sent : c.messages) routing.send(sent.message, sent.now, c.port);
    routing.expectCommands(c.commands);
  }
}

// Each centred action at its natural range lands exactly on its neutral
// value at the centre detent, 7-bit or 14-bit, and still spans its range.
TEST(MidiRouter, CentreDetentsGiveUnityAndRateOne) {
  struct Case {
    uint16_t action;
    uint16_t type;
    double centre;
    double bottom;
    double top;
  };
  const Case cases[] = {
      {kMidiActionTrim, SET_TRIM, 1.0, 0.0, 2.0},
      {kMidiActionEqLow, SET_EQ_LOW, 1.0, 0.0, 2.0},
      {kMidiActionEqMid, SET_EQ_MID, 1.0, 0.0, 2.0},
      {kMidiActionEqHigh, SET_EQ_HIGH, 1.0, 0.0, 2.0},
      {kMidiActionRate, SET_RATE, 1.0, 1.0 - kMidiTempoRange, 1.0 + kMidiTempoRange},
      {kMidiActionFilter, SET_FILTER, 0.0, -1.0, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(midiActionName(c.action));
    const MidiActionRange range = midiActionRange(c.action);
    MidiBinding seven = knobBind(c.action, MidiMode::Absolute, range.min, range.max);
    Routing plain({seven});
    // A straight line would miss the centre: 64 / 127 of the trim range 0 to 2 is about 1.008, not
    // 1. The two halves are therefore scaled on their own, from 0 to 64 and from 64 to 127, which
    // also keeps both ends exact.
    const std::pair<uint8_t, double> sevenBit[] = {{64, c.centre}, {0, c.bottom}, {127, c.top}};
    for (const auto& [value, expected] : sevenBit) {
      plain.send(knob(value));
      plain.expectCommands({{c.type, 0, expected}});
    }
    seven.number = 19;
    Routing pair({paired(seven, 51)});
    pair.send(cc(19, 64), 0);
    pair.send(cc(51, 0), 0);
    pair.expectCommands({{c.type, 0, c.centre}});
  }
}

TEST(MidiRouter, PadsReleaseTheHotCueTheyStarted) {
  const MidiBinding layer = bind(kMidiActionModifier, MidiMode::Trigger, 1, kMidiKindNote, 20);
  Routing routing({layer, withModifier(bind(kMidiActionHotCue, MidiMode::Trigger, 3), 1),
                   bind(kMidiActionPlay)});
  routing.send(note(20, 127));
  routing.send(press());
  routing.expectCommands({{JUMP_HOT_CUE, 0, 3}});
  // The layer goes before the pad does, so the pad's binding is now play. The release must still
  // go to cue 3, which was recorded at the press; looking the pad up again would leave that cue
  // held.
  routing.send(noteOff(20));
  // A note on with velocity 0 counts as the release and uses up the record. The later note off
  // therefore finds nothing to release, and play ignores it.
  routing.send(note(kPad, 0));
  routing.expectCommands({{HOT_CUE_UP, 0, 3}});
  routing.send(release());
  routing.expectCommands({});
}

TEST(MidiRouter, AFullPadTableWritesNoHotCue) {
  std::vector<MidiBinding> bindings;
  // One pad for each note number on channel 0 fills the table of held pads.
  for (int n = 0; n < 128; ++n) {
    bindings.push_back(bind(kMidiActionHotCue, MidiMode::Trigger, 1, kMidiKindNote, n));
  }
  // The same note number on channel 1 is another pad and would need a place of its own in the
  // table.
  MidiBinding extra = bind(kMidiActionHotCue, MidiMode::Trigger, 1);
  extra.channel = 1;
  bindings.push_back(extra);
  Routing routing(bindings);
  for (int n = 0; n < 128; ++n) routing.send(note(static_cast<uint8_t>(n), 100));
  // The press cannot be recorded, so its release could not be matched to the cue. No jump is sent,
  // rather than one that stays held.
  routing.send(note(kPad, 100, 1));
  routing.expectCommands({});
}

TEST(MidiRouter, NoteValuesComeFromTheNoteNumber) {
  MidiBinding fader = bind(kMidiActionFader, MidiMode::Absolute, 0, kMidiKindNote, 64);
  Routing routing({fader});
  routing.send(note(64, 100));
  // An absolute binding on a note takes 64, the note number, and ignores the velocity of 100. A
  // fader has no centre detent, so 64 / 127 is not rounded to a half.
  routing.expectCommands({{SET_FADER, 0, 64.0 / 127}});
}

// Starts with the mixer control layer on and a pad that selects mode 2, in which turning the
// mixer's controller pair nudges the deck. In the tests below controller 13 is the pair's high
// half and 45 its low half.
struct MixerControl : Routing {
  MixerControl() : Routing({bind(kMidiActionMcModeSwitch, MidiMode::Trigger, 1)}) {
    router.setMixerControl(true);
  }
};

TEST(MidiRouter, MixerControlPairNudgesAcrossTheLsbWrap) {
  MixerControl routing;
  // Enters mode 2. The pair is muted until 1400, which is why the first value follows at 1500.
  routing.send(press(), 1000);
  routing.send(cc(45, 120), 1500);
  // From 120 to 3 looks like -117, but the shorter way round the seven bits is +11. The running
  // value becomes 120 + 11 = 131 and the nudge goes forwards.
  routing.send(cc(45, 3), 1510);
  routing.expectCommands({{JOG, 0, 4}});
  EXPECT_EQ(routing.router.state().mcValue, 131);
  // Going from 3 to 1 is -2. It gives the same size of nudge as the +11 before it, in the other
  // direction.
  routing.send(cc(45, 1), 1520);
  routing.expectCommands({{JOG, 0, -4}});
}

TEST(MidiRouter, MixerControlPairIsMutedAfterAModeChange) {
  MixerControl routing;
  routing.send(press(), 1000);
  routing.send(cc(45, 10), 1100);
  // 1399 is the last muted millisecond; 1400 is already heard.
  routing.send(cc(45, 20), 1399);
  routing.expectCommands({});
  // The first value after the mute gives a nudge at once, so the values sent during it must have
  // been remembered as a starting point.
  routing.send(cc(45, 30), 1400);
  routing.expectCommands({{JOG, 0, 4}});
}

TEST(MidiRouter, MixerControlPairMeasuresAFreshMsbWithItsLsb) {
  MixerControl routing;
  routing.send(press(), 1000);
  routing.send(cc(45, 100), 2000);
  // A high half on its own waits for its low half and gives no nudge.
  routing.send(cc(13, 0), 2001);
  routing.expectCommands({});
  // High half 1 and low half 0 ten milliseconds later are read together as 1 * 128 + 0 = 128.
  routing.send(cc(13, 1), 2010);
  routing.send(cc(45, 0), 2020);
  // From 100 before the MSB to 128 is +28; from the MSB's 228 it would be -100.
  routing.expectCommands({{JOG, 0, 4}});
  // 21 ms after the MSB the LSB counts on its own: +100, not -28 from before the MSB.
  routing.send(cc(13, 0), 2030);
  routing.send(cc(45, 100), 2051);
  routing.expectCommands({{JOG, 0, 4}});
}

TEST(MidiRouter, MixerControlTempoLeavesSyncWithAMaster) {
  // Parameter 2 selects mode 3, in which the pair changes the tempo of the deck.
  Routing routing({bind(kMidiActionMcModeSwitch, MidiMode::Trigger, 2)});
  routing.router.setMixerControl(true);
  // Deck 0 follows deck 1. A tempo change has to take it out of sync first and then continue from
  // the rate it is playing at, 1.02, so that the tempo does not leap back to the user's own rate.
  routing.snapshot.syncMaster = 1;
  routing.snapshot.decks[0].syncEnabled = true;
  routing.snapshot.decks[0].rate = 1.02;
  routing.send(press());
  routing.send(cc(45, 10));
  routing.send(cc(45, 17));
  // The order is part of the contract: sync goes off before the new rate is set.
  routing.expectCommands({{SET_SYNC, 0, 0}, {SET_RATE, 0, 1.028}});
  // With room for one command the first of the two is written and the count is 1, so nothing goes
  // past the end of the buffer.
  EXPECT_EQ(routing.router.route(0, cc(45, 20), routing.snapshot, routing.commands, 1, nullptr, 0),
            1);
  EXPECT_EQ(routing.commands[0].type, SET_SYNC);
  routing.snapshot.decks[0].syncEnabled = false;
  // Without sync the change starts from the user rate. 1.079 is so close to the upper limit that
  // the result stops at 1.08.
  routing.snapshot.decks[0].userRate = 1.079;
  routing.send(cc(45, 30));
  routing.expectCommands({{SET_RATE, 0, 1.08}});
}

TEST(MidiRouter, MixerControlPairScrollsTheLibrary) {
  Routing routing({bind(kMidiActionMcModeSwitch, MidiMode::Trigger, 0)});
  // The library has to be visible as well as the mode selected for the pair to scroll.
  routing.router.setMixerControl(true);
  routing.router.setLibraryVisible(true);
  routing.send(press());
  // The first value only sets the starting point, so there is no event yet.
  routing.send(cc(45, 126));
  routing.expectEvent({});
  // From 126 to 2 is +4 the short way round. The event carries these ticks, and the return value
  // stays 0 because a browse event is not a command.
  EXPECT_EQ(routing.send(cc(45, 2)), 0);
  routing.expectEvent({1, 0, 4});
  // A high half on its own does not scroll, and the event of the previous send has to be cleared.
  routing.send(cc(13, 9));
  routing.expectEvent({});
}

TEST(MidiRouter, DecksFollowBanksAndFocus) {
  Routing routing({bind(kMidiActionBankSet, MidiMode::Trigger, 3)});
  routing.send(press());
  // Decks end at 15, so a focus of 20 is limited to that.
  routing.router.setFocus(20);
  EXPECT_EQ(routing.router.focus(), 15);
  struct Case {
    int32_t slot;
    int32_t deck;
  };
  // In bank 3 slot 0 is deck 6, two decks to a bank. Slot 9 reaches the last deck, 15, and slot 10
  // would be 16 and gives -1. Slot -1 follows the focus whatever the bank is, and other negative
  // slots have no deck.
  for (const Case& c :
       {Case{0, 6}, Case{1, 7}, Case{9, 15}, Case{10, -1}, Case{-1, 15}, Case{-7, -1}}) {
    SCOPED_TRACE(c.slot);
    EXPECT_EQ(routing.router.deckOf(withSlot(MidiBinding{}, c.slot)), c.deck);
  }
}

TEST(MidiRouter, ReplacingTheMappingKeepsHeldControls) {
  const MidiBinding layer = bind(kMidiActionModifier, MidiMode::Trigger, 1, kMidiKindNote, 20);
  MidiBinding msb = knobBind(kMidiActionFader, MidiMode::Absolute);
  msb.number = 19;
  msb.cc14 = 51;
  Routing routing({layer, bind(kMidiActionBankUp),
                   bind(kMidiActionMcModeSwitch, MidiMode::Trigger, 1, kMidiKindNote, 2), msb});
  routing.router.setMixerControl(true);
  // Leaves something behind for each kind of state: a held layer, a raised bank, an active mode
  // and an MSB that waits for its LSB.
  routing.send(note(20, 127));
  routing.send(press());
  routing.send(note(2, 127));
  routing.send(cc(19, 64));
  MidiMapping next;
  next.bindings = {msb};
  routing.router.replaceMapping(next);
  const MidiRouter::State& state = routing.router.state();
  // The layer button is still down under the user's finger, so its bit survives the swap, as does
  // the bank. The mode ends, because the new mapping has no switch whose release could end it.
  EXPECT_EQ(state.heldModifiers, 1);
  EXPECT_EQ(state.bank, 1);
  EXPECT_EQ(state.mcMode, 0);
  EXPECT_EQ(routing.send(cc(51, 0)), 0) << "the pending MSB went with the old mapping";
}

TEST(MidiRouter, NothingToWriteInto) {
  Routing routing({bind(kMidiActionPlay)});
  // Fills the event with old values so that the check below sees whether route() clears it even
  // when it has no room for commands.
  routing.event = {3, 4, 5};
  EXPECT_EQ(
      routing.router.route(0, press(), routing.snapshot, routing.commands, 0, &routing.event, 0),
      0);
  routing.expectEvent({});
  // Both output pointers may be null; the result is then no commands.
  EXPECT_EQ(routing.router.route(0, press(), routing.snapshot, nullptr, 4, nullptr, 0), 0);
}

TEST(MidiRouter, AddReplaceRemoveAndBackfill) {
  Routing routing({bind(kMidiActionModifier, MidiMode::Trigger, 1, kMidiKindNote, 1),
                   bind(kMidiActionMcModeSwitch, MidiMode::Trigger, 0, kMidiKindNote, 2),
                   bind(kMidiActionPlay, MidiMode::Trigger, 0, kMidiKindNote, 3)});
  MidiMapping incoming;
  incoming.bindings = {bind(kMidiActionMcShift, MidiMode::Trigger, 0, kMidiKindNote, 1),
                       bind(kMidiActionMcModeSwitch, MidiMode::Trigger, 2, kMidiKindNote, 2),
                       bind(kMidiActionPause, MidiMode::Trigger, 0, kMidiKindNote, 3),
                       bind(kMidiActionPlay, MidiMode::Trigger, 0, kMidiKindNote, 4),
                       withModifier(bind(kMidiActionPause), 1, 3)};
  // Of the five incoming bindings four are taken. Notes 1 and 2 hold a modifier and a mode switch
  // and are replaced, note 4 is new, and note 3 with modifier 1 is an address of its own. The
  // plain note 3 keeps the binding it has, so PLAY is not overwritten by PAUSE.
  EXPECT_EQ(routing.router.backfill(incoming), 4);
  // A reference into the router, so the later checks see the changes made after this line.
  const auto& bindings = routing.router.mapping().bindings;
  ASSERT_EQ(bindings.size(), 5u);
  EXPECT_EQ(bindings[0].action, kMidiActionMcShift);
  EXPECT_EQ(bindings[1].param, 2);
  EXPECT_EQ(bindings[2].action, kMidiActionPlay);
  // A second run finds nothing left to change, so backfilling can be repeated.
  EXPECT_EQ(routing.router.backfill(incoming), 0);

  MidiBinding address = bind(kMidiActionNone, MidiMode::Trigger, 0, kMidiKindNote, 3);
  // A lookup for removal goes by the control, not by the action, and port 2 still finds the entry.
  // The second argument chooses the layer, so the binding with modifier 1 and the plain one are
  // removed by separate calls.
  address.port = 2;
  EXPECT_TRUE(routing.router.removeBinding(address, 1));
  EXPECT_FALSE(routing.router.removeBinding(address, 1));
  EXPECT_TRUE(routing.router.removeBinding(address, 0));
  EXPECT_EQ(bindings.size(), 3u);
  EXPECT_TRUE(
      routing.router.addOrReplace(bind(kMidiActionPause, MidiMode::Trigger, 0, kMidiKindNote, 4)));
  // Note 4 already had a binding, which is replaced where it stands.
  EXPECT_EQ(bindings.back().action, kMidiActionPause);
}

TEST(MidiLearn, CapturesOneControl) {
  // Kind and number are placeholders here. Learning fills them in from the captured message and
  // keeps the action, the parameter and the label.
  MidiBinding learnTemplate = bind(kMidiActionHotCue, MidiMode::Trigger, 2, 0, 0);
  learnTemplate.label = "hotCue";
  Routing routing({});
  EXPECT_EQ(routing.router.lastLearnedAddress(), "p* ch1 ?");
  routing.router.beginLearn(learnTemplate);
  // None of these identifies a control being used: a release, a note on with velocity 0, a clock
  // byte, a song position and an empty message. Learning must pass over them and stay armed.
  const MidiMessage ignored[] = {
      noteOff(5), note(5, 0), {MIDI_REAL_TIME, 0xF8, 0, 0, 0}, {MIDI_SYSTEM, 0xF2, 0, 1, 2}, {}};
  for (const MidiMessage& m : ignored) EXPECT_EQ(routing.send(m), 0);
  EXPECT_TRUE(routing.router.learning());
  // The captured press is swallowed and gives no command. It arrives on port 3, but the binding is
  // stored with port -1 so that it holds on whichever port the device gets later.
  EXPECT_EQ(routing.send(note(5, 100), 0, 3), 0);
  EXPECT_FALSE(routing.router.learning());
  EXPECT_EQ(routing.router.lastLearnedAddress(), "p* ch1 note 5");
  ASSERT_EQ(routing.router.mapping().bindings.size(), 1u);
  const MidiBinding& learned = routing.router.mapping().bindings[0];
  EXPECT_EQ(learned.port, -1);
  EXPECT_EQ(learned.label, "hotCue");
  EXPECT_EQ(learned.param, 2);
  // The release of the captured press already goes through the new binding and lets go of cue 2.
  routing.send(noteOff(5));
  routing.expectCommands({{HOT_CUE_UP, 0, 2}});

  routing.router.beginLearn(learnTemplate);
  // The same control on the same layer replaces the earlier binding. With modifier 1 below it is a
  // second entry, so two remain.
  routing.send(note(5, 90));
  learnTemplate.modifier = 1;
  routing.router.beginLearn(learnTemplate);
  routing.send(note(5, 90));
  EXPECT_EQ(routing.router.mapping().bindings.size(), 2u);

  routing.router.beginLearn(learnTemplate);
  // Channel 3 is shown as ch4, since addresses count channels from 1.
  routing.send({MIDI_PITCH_BEND, 0xE3, 3, 12, 64});
  EXPECT_EQ(routing.router.lastLearnedAddress(), "p* ch4 bend");
  routing.router.beginLearn(learnTemplate);
  // A control change is accepted at value 0, unlike a note on, because 0 is a valid position of a
  // knob.
  routing.send(cc(7, 0));
  EXPECT_EQ(routing.router.lastLearnedAddress(), "p* ch1 cc 7");
}

TEST(MidiLearn, HeldPadsAndHalfPairsFromBeforeArming) {
  MidiBinding fader = knobBind(kMidiActionFader, MidiMode::Absolute);
  fader.number = 19;
  fader.cc14 = 51;
  Routing routing({bind(kMidiActionHotCue, MidiMode::Trigger, 4), fader});
  // Leaves a pad held and an MSB waiting before learning is armed.
  routing.send(press());
  routing.send(cc(19, 64), 1000);
  routing.router.beginLearn(bind(kMidiActionPlay, MidiMode::Trigger, 0, 0, 0));
  // This release belongs to a press from before arming. It must still let go of cue 4, and it must
  // not be captured as the new control.
  routing.send(release());
  routing.expectCommands({{HOT_CUE_UP, 0, 4}});
  EXPECT_TRUE(routing.router.learning());
  routing.send({MIDI_CHANNEL_PRESSURE, 0xD0, 0, 9, 0});
  EXPECT_EQ(routing.router.lastLearnedAddress(), "p* ch1 pressure");
  // The MSB came just 1 ms earlier and would pair in normal use, but arming has discarded it, so
  // no fader command comes out.
  EXPECT_EQ(routing.send(cc(51, 0), 1001), 0);
  // Learning the LSB of a 14-bit control replaces the pair's binding.
  routing.router.beginLearn(bind(kMidiActionTrim, MidiMode::Absolute, 0, 0, 0));
  // Controller 51 is the low half of the fader's pair. Leaving that pair in place would put two
  // bindings on the same controller, so the fader's entry becomes the trim.
  routing.send(cc(51, 10));
  ASSERT_EQ(routing.router.mapping().bindings.size(), 3u) << "hot cue, trim, pressure";
  EXPECT_EQ(routing.router.mapping().bindings[1].action, kMidiActionTrim);
  EXPECT_EQ(routing.router.mapping().bindings[1].number, 51);
  // Cancelling disarms without adding a binding.
  routing.router.beginLearn(MidiBinding{});
  routing.router.cancelLearn();
  EXPECT_FALSE(routing.router.learning());
}

// A knob or slider on controllers 0-31 whose LSB (32 higher) follows at
// once is learned as one 14-bit control, as the presets bind them; a 7-bit
// knob, or an LSB that comes too late, stays 7-bit.
TEST(MidiLearn, FourteenBitControlsAreLearnedWithTheirLsb) {
  Routing routing({});
  routing.router.beginLearn(knobBind(kMidiActionRate, MidiMode::Absolute, -0.08, 0.08));
  EXPECT_EQ(routing.send(cc(0, 64), 1000), 0);
  EXPECT_TRUE(routing.router.learning()) << "an MSB waits for its LSB";
  EXPECT_EQ(routing.send(cc(32, 0), 1001), 0);
  EXPECT_FALSE(routing.router.learning());
  EXPECT_EQ(routing.router.lastLearnedAddress(), "p* ch1 cc 0");
  ASSERT_EQ(routing.router.mapping().bindings.size(), 1u);
  EXPECT_EQ(routing.router.mapping().bindings[0].cc14, 32);
  // Two positions one fine step apart move the tempo by a fine step, far
  // below a 7-bit step (0.16 / 127).
  double rates[2] = {};
  for (uint8_t lsb : {1, 2}) {
    // The two rounds send their pairs at 2010 and 2011, then at 2020 and 2021, each well within
    // the pairing window.
    routing.send(cc(0, 64), 2000u + lsb * 10);
    ASSERT_EQ(routing.send(cc(32, lsb), 2001u + lsb * 10), 1);
    EXPECT_EQ(routing.commands[0].type, SET_RATE);
    // The codes are 64 * 128 + 1 = 8193 and 8194. One code in the upper half moves the rate by
    // 0.08 / 8191, about 0.00001, while the limit checked below is about 0.000126.
    rates[lsb - 1] = routing.commands[0].value;
  }
  EXPECT_GT(rates[1] - rates[0], 0.0);
  EXPECT_LT(rates[1] - rates[0], 0.16 / 127 / 10);

  struct Case {
    const char* name;
    std::vector<std::pair<MidiMessage, uint32_t>> messages;
    int32_t number;
    int32_t cc14;
  };
  // The first three cases have to end as 7-bit bindings for different reasons: a second MSB
  // arrives instead of an LSB, the LSB is 200 ms late, or it is on channel 1 while the MSB was on
  // channel 0. In each the second message settles the wait.
  const Case cases[] = {
      {"a 7-bit knob", {{cc(5, 10), 3000}, {cc(5, 11), 3005}}, 5, -1},
      {"an LSB after the pairing window", {{cc(1, 64), 4000}, {cc(33, 0), 4200}}, 1, -1},
      {"another channel's LSB", {{cc(2, 64), 5000}, {cc(34, 0, 1), 5001}}, 2, -1},
      {"a fader's pair", {{cc(19, 127), 6000}, {cc(51, 127), 6001}}, 19, 51},
  };
  // Moved once: the MSB alone is bound once its LSB can no longer come.
  Routing once({});
  once.router.beginLearn(knobBind(kMidiActionTrim, MidiMode::Absolute, 0, 2));
  once.send(cc(4, 90), 7000);
  // 50 ms after the MSB its LSB could still come, so learning stays open. At 7101 the 100 ms
  // window is over and the MSB is bound alone. Without this call a knob that is moved once and
  // then left would keep learning armed, since no further message arrives to settle it.
  once.router.settleLearn(7050);
  EXPECT_TRUE(once.router.learning());
  once.router.settleLearn(7101);
  EXPECT_FALSE(once.router.learning());
  ASSERT_EQ(once.router.mapping().bindings.size(), 1u);
  EXPECT_EQ(once.router.mapping().bindings[0].cc14, -1);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Routing learning({});
    learning.router.beginLearn(knobBind(kMidiActionTrim, MidiMode::Absolute, 0, 2));
    // The times come from the table because the outcome depends on the gap between the two
    // messages, not on their values.
    for (const auto& [message, now] : c.messages) learning.send(message, now);
    EXPECT_FALSE(learning.router.learning());
    ASSERT_EQ(learning.router.mapping().bindings.size(), 1u);
    EXPECT_EQ(learning.router.mapping().bindings[0].number, c.number);
    EXPECT_EQ(learning.router.mapping().bindings[0].cc14, c.cc14);
  }
}

}  // namespace
}  // namespace zel
