// User-interface commands: the deck cards, effects strip and menus change the
// engine only by posting commands on the session's own producer.

#include <cmath>

#include "bridge/EngineBridge.h"

namespace {

// A command carries its argument as a double, so switches travel as 1.0 or 0.0.
double flag(bool on) {
  return on ? 1.0 : 0.0;
}

}  // namespace

// The common gate for the commands in this group: main thread only, and refused while controls are
// locked. Swaps branch off to the loader here, after the same checks. False means that nothing was
// posted.
bool EngineBridge::postLive(const zel::Command& command) {
  assertMainThread();
  if (controlsLocked()) return false;
  if (command.type == zel::SWAP_DECKS) return postSwap(command.deck, command.value);
  return engine().commands().post(session_->userInterfaceProducer(), command);
}

// A swap never enters the rings: the loader exchanges its own deck slots with
// the engine's. The target is the value rounded half away from zero; a value
// that is not a number or lies outside the user-interface decks names no deck.
bool EngineBridge::postSwap(int64_t source, double targetValue) {
  // The comparison is written as a negation so that NaN, which fails both tests, is refused too.
  // The bounds are strict because lround moves halves away from zero: -0.4 becomes deck 0, but
  // -0.5 would become -1.
  if (!(targetValue > -0.5 && targetValue < kUserInterfaceDecks - 0.5)) return false;
  const auto target = static_cast<int>(std::lround(targetValue));
  if (source >= kUserInterfaceDecks) return false;
  return session_->loader().requestDeckSwap(static_cast<int>(source), target);
}

// For settings that belong to no single deck: the command carries kNoDeck and the MIDI focus stays
// where it is.
bool EngineBridge::postGlobal(int64_t kind, double value) {
  if (!sessionRunning()) return false;
  return postLive(zel::makeCommand(static_cast<uint16_t>(kind), kNoDeck, value));
}

// Touching a deck's control also moves the MIDI focus to that deck. The focus moves before the
// command is posted, so it changes even when postLive then refuses because controls are locked.
bool EngineBridge::postDeck(int64_t kind, int64_t deck, double value) {
  if (!isUserInterfaceDeck(deck) || !sessionRunning()) return false;
  setMidiFocusDeck(deck);
  return postLive(zel::makeCommand(static_cast<uint16_t>(kind), static_cast<int>(deck), value));
}

bool EngineBridge::togglePlayDeck(int64_t deck) {
  if (!isUserInterfaceDeck(deck) || !sessionRunning()) return false;
  zel::EngineSnapshot snapshot;
  // Without a snapshot there is no way to choose between play and pause, so nothing is sent and
  // the focus stays put.
  if (!engine().readSnapshot(snapshot)) return false;
  const uint8_t state = snapshot.decks[deck].state;
  if (state == BridgeDeckStateEmpty) return false;
  setMidiFocusDeck(deck);
  // Any loaded deck that is not playing gets PLAY; only a playing one is paused.
  const uint16_t kind = state == BridgeDeckStatePlaying ? zel::PAUSE : zel::PLAY;
  return postLive(zel::makeCommand(kind, static_cast<int>(deck)));
}

// Posts directly instead of through postDeck, so moving the playhead leaves the MIDI focus alone.
// The position is in frames, not seconds.
bool EngineBridge::setPlayhead(double frames, int64_t deck) {
  if (!isUserInterfaceDeck(deck) || !sessionRunning()) return false;
  return postLive(zel::makeCommand(zel::SET_PLAYHEAD, static_cast<int>(deck), frames));
}

bool EngineBridge::setRate(double rate, int64_t deck) {
  return postDeck(zel::SET_RATE, deck, rate);
}

bool EngineBridge::setQuantise(bool on) {
  return postGlobal(zel::SET_QUANTISE, flag(on));
}

bool EngineBridge::setSyncMaster(bool master, int64_t deck) {
  if (!isUserInterfaceDeck(deck) || !sessionRunning()) return false;
  setMidiFocusDeck(deck);
  // Giving up the master role sends kNoDeck as the target, yet the focus has still moved to the
  // deck whose control was used.
  const int target = master ? static_cast<int>(deck) : kNoDeck;
  return postLive(zel::makeCommand(zel::SET_SYNC_MASTER, target));
}

bool EngineBridge::setSync(bool on, int64_t deck) {
  return postDeck(zel::SET_SYNC, deck, flag(on));
}

bool EngineBridge::setFxTarget(int64_t target) {
  return postGlobal(zel::SET_FX_TARGET, static_cast<double>(target));
}

bool EngineBridge::selectFxTarget(int64_t target) {
  return postGlobal(zel::SELECT_FX_TARGET, static_cast<double>(target));
}

bool EngineBridge::toggleFx() {
  return postGlobal(zel::TOGGLE_FX, -2.0);  // the selected target
}

bool EngineBridge::setFxType(int64_t type) {
  return postGlobal(zel::SET_FX_TYPE, static_cast<double>(type));
}

bool EngineBridge::setFxMode(bool send) {
  return postGlobal(zel::SET_FX_SEND, flag(send));
}

bool EngineBridge::setFxMix(double mix) {
  return postGlobal(zel::SET_FX_MIX, mix);
}

bool EngineBridge::setFxParam(double param) {
  return postGlobal(zel::SET_FX_PARAM, param);
}

bool EngineBridge::setFxResonance(double resonance) {
  return postGlobal(zel::SET_FX_RESONANCE, resonance);
}

bool EngineBridge::killFx() {
  return postGlobal(zel::KILL_FX, 0.0);
}

bool EngineBridge::loopInOnDeck(int64_t deck) {
  return postDeck(zel::LOOP_IN, deck, 0.0);
}

bool EngineBridge::loopOutOnDeck(int64_t deck) {
  return postDeck(zel::LOOP_OUT, deck, 0.0);
}

bool EngineBridge::reloopExitOnDeck(int64_t deck) {
  return postDeck(zel::RELOOP_EXIT, deck, 0.0);
}

bool EngineBridge::beatLoop(double beats, int64_t deck) {
  return postDeck(zel::BEAT_LOOP, deck, beats);
}

bool EngineBridge::beatJump(double beats, int64_t deck) {
  return postDeck(zel::BEAT_JUMP, deck, beats);
}

bool EngineBridge::loopAdjustNudge(double amount, int64_t deck) {
  return postDeck(zel::LOOP_ADJUST, deck, amount);
}

bool EngineBridge::setSlip(bool on, int64_t deck) {
  return postDeck(zel::SET_SLIP, deck, flag(on));
}

bool EngineBridge::setReverse(bool on, int64_t deck) {
  return postDeck(zel::SET_REVERSE, deck, flag(on));
}

bool EngineBridge::setSlipReverse(bool held, int64_t deck) {
  return postDeck(zel::SET_SLIP_REVERSE, deck, flag(held));
}

bool EngineBridge::setKeyShift(int64_t semitones, int64_t deck) {
  return postDeck(zel::SET_KEY_SHIFT, deck, static_cast<double>(semitones));
}

bool EngineBridge::setKeylock(bool on, int64_t deck) {
  return postDeck(zel::SET_KEYLOCK, deck, flag(on));
}

bool EngineBridge::keySyncOnDeck(int64_t deck) {
  return postDeck(zel::KEY_SYNC, deck, 0.0);
}

bool EngineBridge::setStems(bool fromStems, int64_t deck) {
  return postDeck(zel::SET_STEMS, deck, flag(fromStems));
}

bool EngineBridge::setStemGain(double gain, int64_t stem, int64_t deck) {
  if (stem < BridgeStemDrums || stem > BridgeStemOther) return false;
  // The command is found by adding the stem number to SET_STEM_DRUMS, so the stem commands must
  // stay consecutive and in the same order as the bridge's stem values. The range check keeps the
  // sum from reaching an unrelated command.
  return postDeck(zel::SET_STEM_DRUMS + stem, deck, gain);
}

// The second deck travels in the command's value, and postSwap rounds it back to a deck number:
// swapping 0 with 1 sends deck 0 and value 1.0. Swapping a deck with itself is refused, and the
// focus does not move.
bool EngineBridge::swapDeck(int64_t first, int64_t second) {
  if (!isUserInterfaceDeck(first) || !isUserInterfaceDeck(second) || first == second) return false;
  if (!sessionRunning()) return false;
  return postLive(
      zel::makeCommand(zel::SWAP_DECKS, static_cast<int>(first), static_cast<double>(second)));
}

void EngineBridge::setMidiFocusDeck(int64_t deck) {
  // The focus is also read on the link's publisher thread, in publishLinkState, so it must be
  // changed under the rig mutex.
  std::lock_guard lock(rigMutex_);
  rig_.setFocus(deck);
}

int64_t EngineBridge::midiFocusDeck() const {
  std::lock_guard lock(rigMutex_);
  return rig_.focus();
}
