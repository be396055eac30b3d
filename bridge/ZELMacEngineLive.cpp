// User-interface commands: the deck cards, effects strip and menus change the
// engine only by posting commands on the session's own producer.

#include <cmath>

#include "bridge/ZELMacEngine.h"

namespace {

// Commands carry their argument as a double, so switches travel as 1.0 or 0.0.
double flag(bool on) {
  return on ? 1.0 : 0.0;
}

}  // namespace

// The shared gate for the commands below. The lock test comes before the swap branch, so a swap,
// which bypasses the producer, is refused under the same lock as the rest. False means the command
// was not accepted.
bool ZELMacEngine::postLive(const zel::Command& command) {
  assertMainThread();
  if (controlsLocked()) return false;
  if (command.type == zel::SWAP_DECKS) return postSwap(command.deck, command.value);
  return engine().commands().post(session_->userInterfaceProducer(), command);
}

// A swap never enters the rings: the loader exchanges its own deck slots with
// the engine's. The target is the value rounded half away from zero; a value
// that is not a number or lies outside the user-interface decks names no deck.
bool ZELMacEngine::postSwap(int64_t source, double targetValue) {
  // Written as a negated range so that NaN, which fails both comparisons, is refused too. If there
  // were 4 decks, 3.49 would give deck 3, while 3.5 would round to 4 and is refused; -0.5 would
  // round to -1 and is refused as well. The test must precede lround, whose result is unspecified
  // for values it cannot represent.
  if (!(targetValue > -0.5 && targetValue < kUserInterfaceDecks - 0.5)) return false;
  const auto target = static_cast<int>(std::lround(targetValue));
  if (source >= kUserInterfaceDecks) return false;
  return session_->loader().requestDeckSwap(static_cast<int>(source), target);
}

// For commands that belong to no deck: they carry kNoDeck and leave the MIDI focus where it is.
bool ZELMacEngine::postGlobal(int64_t kind, double value) {
  if (!sessionRunning()) return false;
  return postLive(zel::makeCommand(static_cast<uint16_t>(kind), kNoDeck, value));
}

// The deck is checked while still 64 bits wide, before the cast to int. The focus moves before
// postLive tests the control lock, so touching a deck moves the focus even when its command is
// then refused.
bool ZELMacEngine::postDeck(int64_t kind, int64_t deck, double value) {
  if (!isUserInterfaceDeck(deck) || !sessionRunning()) return false;
  setMidiFocusDeck(deck);
  return postLive(zel::makeCommand(static_cast<uint16_t>(kind), static_cast<int>(deck), value));
}

bool ZELMacEngine::togglePlayDeck(int64_t deck) {
  if (!isUserInterfaceDeck(deck) || !sessionRunning()) return false;
  zel::EngineSnapshot snapshot;
  // The choice between play and pause rests on the state read here, so without a snapshot nothing
  // is posted. An empty deck is refused before the focus moves. Of the remaining states only
  // playing leads to PAUSE; the others lead to PLAY.
  if (!engine().readSnapshot(snapshot)) return false;
  const uint8_t state = snapshot.decks[deck].state;
  if (state == ZELMacDeckStateEmpty) return false;
  setMidiFocusDeck(deck);
  const uint16_t kind = state == ZELMacDeckStatePlaying ? zel::PAUSE : zel::PLAY;
  return postLive(zel::makeCommand(kind, static_cast<int>(deck)));
}

// Posts directly instead of through postDeck, so moving the playhead does not shift the MIDI
// focus.
bool ZELMacEngine::setPlayhead(double frames, int64_t deck) {
  if (!isUserInterfaceDeck(deck) || !sessionRunning()) return false;
  return postLive(zel::makeCommand(zel::SET_PLAYHEAD, static_cast<int>(deck), frames));
}

bool ZELMacEngine::setRate(double rate, int64_t deck) {
  return postDeck(zel::SET_RATE, deck, rate);
}

bool ZELMacEngine::setQuantise(bool on) {
  return postGlobal(zel::SET_QUANTISE, flag(on));
}

// Cannot use postDeck, because the focused deck and the deck in the command may differ. With
// master false the command carries kNoDeck, and the deck argument then serves only the range check
// and the focus.
bool ZELMacEngine::setSyncMaster(bool master, int64_t deck) {
  if (!isUserInterfaceDeck(deck) || !sessionRunning()) return false;
  setMidiFocusDeck(deck);
  const int target = master ? static_cast<int>(deck) : kNoDeck;
  return postLive(zel::makeCommand(zel::SET_SYNC_MASTER, target));
}

bool ZELMacEngine::setSync(bool on, int64_t deck) {
  return postDeck(zel::SET_SYNC, deck, flag(on));
}

bool ZELMacEngine::setFxTarget(int64_t target) {
  return postGlobal(zel::SET_FX_TARGET, static_cast<double>(target));
}

bool ZELMacEngine::selectFxTarget(int64_t target) {
  return postGlobal(zel::SELECT_FX_TARGET, static_cast<double>(target));
}

bool ZELMacEngine::toggleFx() {
  return postGlobal(zel::TOGGLE_FX, -2.0);  // the selected target
}

bool ZELMacEngine::setFxType(int64_t type) {
  return postGlobal(zel::SET_FX_TYPE, static_cast<double>(type));
}

bool ZELMacEngine::setFxMode(bool send) {
  return postGlobal(zel::SET_FX_SEND, flag(send));
}

bool ZELMacEngine::setFxMix(double mix) {
  return postGlobal(zel::SET_FX_MIX, mix);
}

bool ZELMacEngine::setFxParam(double param) {
  return postGlobal(zel::SET_FX_PARAM, param);
}

bool ZELMacEngine::setFxResonance(double resonance) {
  return postGlobal(zel::SET_FX_RESONANCE, resonance);
}

bool ZELMacEngine::killFx() {
  return postGlobal(zel::KILL_FX, 0.0);
}

bool ZELMacEngine::loopInOnDeck(int64_t deck) {
  return postDeck(zel::LOOP_IN, deck, 0.0);
}

bool ZELMacEngine::loopOutOnDeck(int64_t deck) {
  return postDeck(zel::LOOP_OUT, deck, 0.0);
}

bool ZELMacEngine::reloopExitOnDeck(int64_t deck) {
  return postDeck(zel::RELOOP_EXIT, deck, 0.0);
}

bool ZELMacEngine::beatLoop(double beats, int64_t deck) {
  return postDeck(zel::BEAT_LOOP, deck, beats);
}

bool ZELMacEngine::beatJump(double beats, int64_t deck) {
  return postDeck(zel::BEAT_JUMP, deck, beats);
}

bool ZELMacEngine::loopAdjustNudge(double amount, int64_t deck) {
  return postDeck(zel::LOOP_ADJUST, deck, amount);
}

bool ZELMacEngine::setSlip(bool on, int64_t deck) {
  return postDeck(zel::SET_SLIP, deck, flag(on));
}

bool ZELMacEngine::setReverse(bool on, int64_t deck) {
  return postDeck(zel::SET_REVERSE, deck, flag(on));
}

bool ZELMacEngine::setSlipReverse(bool held, int64_t deck) {
  return postDeck(zel::SET_SLIP_REVERSE, deck, flag(held));
}

// The 64-bit number is carried as a double; whole semitone counts, negative ones included, pass
// through exactly.
bool ZELMacEngine::setKeyShift(int64_t semitones, int64_t deck) {
  return postDeck(zel::SET_KEY_SHIFT, deck, static_cast<double>(semitones));
}

bool ZELMacEngine::setKeylock(bool on, int64_t deck) {
  return postDeck(zel::SET_KEYLOCK, deck, flag(on));
}

bool ZELMacEngine::keySyncOnDeck(int64_t deck) {
  return postDeck(zel::KEY_SYNC, deck, 0.0);
}

bool ZELMacEngine::setStems(bool fromStems, int64_t deck) {
  return postDeck(zel::SET_STEMS, deck, flag(fromStems));
}

// The command is found by adding the stem to SET_STEM_DRUMS. This relies on ZELMacStemDrums being
// 0 and on the stem gain commands having consecutive numbers in the order of the stem enumeration;
// stem 2 posts SET_STEM_DRUMS + 2. The range check keeps other numbers from selecting an unrelated
// command.
bool ZELMacEngine::setStemGain(double gain, int64_t stem, int64_t deck) {
  if (stem < ZELMacStemDrums || stem > ZELMacStemOther) return false;
  return postDeck(zel::SET_STEM_DRUMS + stem, deck, gain);
}

// The second deck travels in the command's value, and postLive hands the pair to postSwap, which
// turns it back into a deck number. For decks 0 and 2 the command holds deck 0 and value 2.0.
// Swapping a deck with itself is refused, and the focus stays on its deck number.
bool ZELMacEngine::swapDeck(int64_t first, int64_t second) {
  if (!isUserInterfaceDeck(first) || !isUserInterfaceDeck(second) || first == second) return false;
  if (!sessionRunning()) return false;
  return postLive(
      zel::makeCommand(zel::SWAP_DECKS, static_cast<int>(first), static_cast<double>(second)));
}

// The deck goes to the rig as given; the command methods above check its range first. The lock is
// released on return, so rigMutex_ is not held while a command is posted.
void ZELMacEngine::setMidiFocusDeck(int64_t deck) {
  std::lock_guard lock(rigMutex_);
  rig_.setFocus(deck);
}

// Takes the same mutex as the setter, so a focus change on another thread is seen either wholly or
// not at all.
int64_t ZELMacEngine::midiFocusDeck() const {
  std::lock_guard lock(rigMutex_);
  return rig_.focus();
}
