// The engine state as the application reads it each display frame.

#include <cstring>

#include "bridge/EngineBridge.h"

namespace {

// Copies member by member because the two structures are separate types with their own layouts. A
// new deck value reaches the application only once it has a line here; until then it reads as
// zero, since readInto clears the whole snapshot first.
void copyDeck(const zel::DeckSnapshot& from, BridgeDeck& to) {
  to.state = static_cast<BridgeDeckState>(from.state);
  to.playhead = from.playhead;
  to.lengthFrames = from.lengthFrames;
  to.peakL = from.peakL;
  to.peakR = from.peakR;
  to.bpm = from.bpm;
  to.rate = from.rate;
  to.userRate = from.userRate;
  to.hasBeatgrid = from.hasBeatgrid;
  to.cuePreviewing = from.cuePreviewing;
  to.beatPosition = from.beatPosition;
  to.barPhase = from.barPhase;
  to.mainCue = from.mainCue;
  to.hotCueMask = from.hotCueMask;
  // The byte count comes from the destination, so the source array must hold at least as many
  // bytes and the same element type. The same holds for stemGains below.
  std::memcpy(to.hotCueSeconds, from.hotCueSeconds.data(), sizeof(to.hotCueSeconds));
  to.looping = from.looping;
  to.loopInSeconds = from.loopInSeconds;
  to.loopOutSeconds = from.loopOutSeconds;
  to.loopAdjustIn = from.loopAdjustIn;
  to.loopAdjustOut = from.loopAdjustOut;
  to.slipEnabled = from.slipEnabled;
  to.slipActive = from.slipActive;
  to.slipSeconds = from.slipSeconds;
  to.reverse = from.reverse;
  to.slipReverse = from.slipReverse;
  to.jogging = from.jogging;
  to.keyShift = from.keyShift;
  to.keylock = from.keylock;
  to.keySync = from.keySync;
  to.hasKey = from.hasKey;
  to.syncEnabled = from.syncEnabled;
  to.isSyncMaster = from.isSyncMaster;
  to.stemsAvailable = from.stemsAvailable;
  to.stemsEnabled = from.stemsEnabled;
  std::memcpy(to.stemGains, from.stemGains.data(), sizeof(to.stemGains));
  // Only the low byte: the application's enumeration is one byte wide.
  to.stemQuality = static_cast<BridgeStemQuality>(from.stemQuality & 0xFF);
  to.channelFader = from.channelFader;
  to.eqLowGain = from.eqLowGain;
}

}  // namespace

// The engine state is read into a local first. On a null pointer or a failed read the method
// returns false before the first write, so the caller's previous snapshot stays intact.
bool EngineBridge::readInto(BridgeSnapshot* snapshot) const {
  if (snapshot == nullptr) return false;
  zel::EngineSnapshot engine;
  if (!session_->engine().readSnapshot(engine)) return false;
  // Clears padding as well as members, so members without an assignment below read as zero instead
  // of keeping the last frame's value. It must stay ahead of the assignments.
  std::memset(static_cast<void*>(snapshot), 0, sizeof(BridgeSnapshot));
  snapshot->masterFrame = engine.masterFrame;
  snapshot->masterPeak = engine.masterPeak;
  snapshot->quantise = engine.quantise;
  snapshot->sessionBpm = engine.sessionBpm;
  snapshot->beatJumpBeats = engine.beatJumpBeats;
  // Only the user-interface decks are copied, so both deck arrays must have at least
  // kUserInterfaceDecks entries.
  for (int deck = 0; deck < kUserInterfaceDecks; ++deck) {
    copyDeck(engine.decks[deck], snapshot->decks[deck]);
  }
  snapshot->fxTarget = engine.fxTarget;
  snapshot->fxType = engine.fxType;
  snapshot->fxSend = engine.fxSend;
  snapshot->fxMix = engine.fxMix;
  snapshot->fxParam = engine.fxParam;
  snapshot->fxResonance = engine.fxResonance;
  snapshot->fxSelectedTarget = engine.fxSelectedTarget;
  // The engine's own flag is not enough: the effects state is reported as available only while the
  // audio device is running too.
  snapshot->fxStateAvailable = engine.fxStateAvailable && device_->isRunning();
  return true;
}
