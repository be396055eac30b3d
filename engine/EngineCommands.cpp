// Applying one drained command: the engine-wide kinds here, the deck kinds
// through the common steps and the quantise hold.

#include <algorithm>
#include <cmath>

#include "engine/Engine.h"

namespace zel {

namespace {

bool validDeck(int deck) {
  return deck >= 0 && deck < Engine::kDeckCount;
}

// Only these kinds hand an asset to a deck; any other asset is stray.
bool carriesDeckAsset(uint16_t type) {
  return type == LOAD || type == ATTACH_STEMS;
}

bool isWhole(double value) {
  return std::isfinite(value) && value == std::trunc(value);
}

// An effects target from a command value: -2 off, -1 master, 0..15 a deck.
bool wholeFxTarget(double value, int32_t& target) {
  if (!isWhole(value) || value < FxSlot::kOff || value >= Engine::kDeckCount) return false;
  target = static_cast<int32_t>(value);
  return true;
}

}  // namespace

void Engine::applyCommand(const Command& command) {
  if (isLeaseKind(command.type)) {
    leases_.apply(command, masterFrame_);
    retire(command.asset);  // a lease step never takes an asset
    return;
  }
  if (applyEngineKind(command)) {
    retire(command.asset);  // engine kinds never take an asset
    return;
  }
  applyDeckKind(command);
}

// True when the command is an engine-wide kind (applied, or refused for its
// value); accepted commands are recorded here in the form applied.
bool Engine::applyEngineKind(const Command& command) {
  bool accepted = false;
  switch (command.type) {
    case SET_MASTER_GAIN:
      accepted = std::isfinite(static_cast<float>(command.value));
      bus_.setTargetGain(command.value);
      break;
    case SET_SYNC:
    case SET_SYNC_MASTER:
    case SYNC_NOW:
    case KEY_SYNC:
      accepted = sync_.apply(decks_, command);
      break;
    case SET_QUANTISE:
      quantise_ = command.value != 0.0;
      accepted = true;
      break;
    case SET_FILTER:
    case SET_FILTER_RESONANCE:
      accepted = applyDeckFilter(command);
      break;
    case SET_BEAT_JUMP_BEATS: {
      const double beats = std::round(command.value);
      accepted = beats == 8.0 || beats == 16.0 || beats == 32.0 || beats == 64.0;
      if (accepted) beatJumpBeats_ = static_cast<int32_t>(beats);
      break;
    }
    case SWAP_DECKS:
      accepted = applySwap(command);
      break;
    case TOGGLE_FX:
      applyToggleFx(command);
      return true;
    default:
      if (!isFxKind(command.type)) return false;
      accepted = applyFxKind(command);
      break;
  }
  if (accepted) record(command);
  return true;
}

bool Engine::isFxKind(uint16_t type) {
  return (type >= SET_FX_TARGET && type <= KILL_FX) || type == SELECT_FX_TARGET;
}

bool Engine::applyFxKind(const Command& command) {
  const double value = command.value;
  switch (command.type) {
    case SET_FX_TARGET: {
      if (!std::isfinite(value)) return false;
      const double whole = std::trunc(value);
      const int32_t target =
          whole < FxSlot::kOff || whole >= kDeckCount ? FxSlot::kOff : static_cast<int32_t>(whole);
      setFxTarget(target);
      if (target != FxSlot::kOff) selectedFxTarget_ = target;
      return true;
    }
    case SELECT_FX_TARGET: {
      int32_t target = 0;
      if (!wholeFxTarget(value, target)) return false;
      selectedFxTarget_ = target;
      if (fx_.target() != FxSlot::kOff) setFxTarget(target);
      return true;
    }
    case SET_FX_SEND:
      fx_.setSend(value != 0.0);
      return true;
    case SET_FX_MIX:
      if (std::isnan(value)) return false;
      fx_.setMix(static_cast<float>(value));
      return true;
    case SET_FX_PARAM:
      if (std::isnan(value)) return false;
      fx_.setParam(static_cast<float>(value));
      return true;
    case SET_FX_RESONANCE:
      if (std::isnan(value)) return false;
      fx_.setResonance(static_cast<float>(value));
      return true;
    case SET_FX_TYPE:
      if (!std::isfinite(value) || value < 0.0 || value >= FxSlot::kTypeCount) return false;
      fx_.setType(static_cast<uint8_t>(value));
      return true;
    case KILL_FX:
      fx_.kill();
      return true;
    default:
      return false;
  }
}

// Off when on; when off, on at the selected target, or at the value (which
// becomes the selection) when none is selected. Recorded as the target set.
void Engine::applyToggleFx(const Command& command) {
  int32_t target = FxSlot::kOff;
  if (fx_.target() == FxSlot::kOff) {
    if (selectedFxTarget_ != FxSlot::kOff) {
      target = selectedFxTarget_;
    } else if (wholeFxTarget(command.value, target) && target != FxSlot::kOff) {
      selectedFxTarget_ = target;
    } else {
      return;
    }
  }
  setFxTarget(target);
  Command applied = makeCommand(SET_FX_TARGET, command.deck, target);
  record(applied);
}

void Engine::setFxTarget(int32_t target) {
  fx_.setTarget(target);
}

bool Engine::applyDeckFilter(const Command& command) {
  if (!validDeck(command.deck) || std::isnan(command.value)) return false;
  ResonantFilter& filter = filters_[command.deck];
  const float value = static_cast<float>(command.value);
  if (command.type == SET_FILTER) {
    filter.setAmount(value);
  } else {
    filter.setResonance(value);
  }
  return true;
}

// A deck that is ejected stops rendering, so an effect on it would freeze
// with its memory and replay it into the next track; the new track starts
// from silent filters and effects instead.
void Engine::forgetDeckEffects(int deck) {
  filters_[deck].clear();
  if (fx_.target() == deck || fx_.routedTarget() == deck) fx_.reset();
}

bool Engine::applySwap(const Command& command) {
  const int a = command.deck;
  if (!std::isfinite(command.value)) return false;
  const double rounded = std::round(command.value);
  if (!validDeck(a) || rounded < 0.0 || rounded >= kDeckCount) return false;
  const int b = static_cast<int>(rounded);
  if (a == b) return false;
  for (const int deck : {a, b}) {
    leases_.releaseCue(deck);
    leases_.releaseJog(deck);
  }
  decks_[a].swap(decks_[b]);
  sync_.swapDecks(a, b);
  hold_.swapDecks(a, b);
  return true;
}

void Engine::applyDeckKind(const Command& command) {
  if (!validDeck(command.deck)) {
    retire(command.asset);  // dropped, but the asset must still go home
    return;
  }
  Command applied = command;
  if (applied.asset != nullptr && !carriesDeckAsset(applied.type)) {
    retire(applied.asset);
    applied.asset = nullptr;
  }
  leases_.beforeDeckCommand(applied);
  if (!convertDeckKind(applied)) return;
  const bool atOnce = applied.type == PLAY && playsFromSlipPause(applied.deck);
  if (!atOnce && quantise_ && isQuantisedKind(applied) && offerToQuantiseHold(applied)) return;
  Deck& deck = decks_[applied.deck];
  if (applied.type == LOOP_IN || applied.type == LOOP_OUT) {
    applied.value = deck.controls().loopEdgePosition(quantise_);  // recorded where it landed
  }
  if (!deck.controls().applyLoop(applied, quantise_)) deck.dispatch(applied);
  if (applied.type == LOAD || applied.type == UNLOAD) forgetDeckEffects(applied.deck);
  record(applied);
  sync_.afterDeckCommand(decks_, applied);
  retire(decks_[applied.deck].takeRetiredAsset());
}

// CHOP_FADER, CHOP_LOW and ADJUST_TRIM become the plain kind they stand for;
// false when the command is to be ignored.
bool Engine::convertDeckKind(Command& command) const {
  const ChannelStrip& strip = decks_[command.deck].strip();
  switch (command.type) {
    case CHOP_FADER:
      command = makeCommand(SET_FADER, command.deck, strip.channelFader() < 0.5f ? 1.0 : 0.0);
      return true;
    case CHOP_LOW:
      command = makeCommand(SET_EQ_LOW, command.deck,
                            strip.eqLowTarget() > 0.0f ? 0.0 : strip.lastLowGain());
      return true;
    case ADJUST_TRIM:
      if (!std::isfinite(command.value)) return false;
      command = makeCommand(
          SET_TRIM, command.deck,
          std::clamp(strip.trim() + command.value, 0.0, double{ChannelStrip::kMaxTrim}));
      return true;
    default:
      return true;
  }
}

bool Engine::isQuantisedKind(const Command& command) const {
  switch (command.type) {
    case PLAY:
      return !cuePreviewing(command.deck);
    case JUMP_HOT_CUE:
    case RELOOP_EXIT:
    case BEAT_LOOP:
    case BEAT_JUMP:
    case BEAT_LOOP_EXACT:
    case TOGGLE_BEAT_LOOP:
    case BEAT_LOOP_OR_EXIT:
      return true;
    default:
      return false;
  }
}

// Held only while a playing master other than the command's deck can reach its
// next beat; a stopped master would hold the command for ever.
bool Engine::offerToQuantiseHold(const Command& command) {
  const SyncState& sync = sync_.state();
  const int master = sync.master();
  if (master < 0 || master == command.deck || !sync.masterPlaying()) return false;
  return hold_.hold(command, sync.masterBeat());
}

void Engine::applyHeldCommand(const Command& command, double latenessBeats) {
  if (validDeck(command.deck)) {
    decks_[command.deck].dispatch(command);
    catchUp(command.deck, latenessBeats);
  }
  record(command);
}

// A held command that fired late moves its deck on by the lateness, so it
// sounds as if it had landed on the beat.
void Engine::catchUp(int deck, double latenessBeats) {
  if (!(latenessBeats > 0.0)) return;
  Deck& d = decks_[deck];
  const SampleSource* source = d.source();
  if (d.asset() == nullptr || source == nullptr || d.asset()->grid.empty() ||
      source->sampleRate() <= 0.0) {
    return;
  }
  const BeatGrid& grid = d.asset()->grid;
  const double beat = d.beatPosition();
  d.seekBy(source->sampleRate() * (grid.timeOfBeat(beat + latenessBeats) - grid.timeOfBeat(beat)));
}

bool Engine::cuePreviewing(int deck) const {
  return decks_[deck].controls().cues().cuePreviewing;
}

// A pause during slip playback holds the slip; playing on ends it at once.
bool Engine::playsFromSlipPause(int deck) const {
  return decks_[deck].state() == DeckState::Paused && decks_[deck].controls().cues().slipPausedHold;
}

bool Engine::jogging(int deck) const {
  return decks_[deck].controls().jogging();
}

// What the full stop hands every deck, unrecorded, so nothing is left held.
void Engine::releaseDeck(int deck) {
  leases_.releaseCue(deck);
  Deck& d = decks_[deck];
  const uint16_t lets[] = {CUE_UP, SET_SLIP_REVERSE, JOG, JOG_RING, JOG_TOUCH};
  for (uint16_t type : lets) d.dispatch(makeCommand(type, deck, 0.0));
  for (int hotCue = 0; hotCue < 8; ++hotCue) d.dispatch(makeCommand(HOT_CUE_UP, deck, hotCue));
  releaseJog(deck);
  d.dispatch(makeCommand(PAUSE, deck));
  retire(d.takeRetiredAsset());
}

bool Engine::deckIdle(int deck) const {
  const Deck& d = decks_[deck];
  if (d.state() == DeckState::Empty) return true;
  return d.state() != DeckState::Playing && !cuePreviewing(deck) && !jogging(deck);
}

}  // namespace zel
