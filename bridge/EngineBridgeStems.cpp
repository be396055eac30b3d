// Stem separation per deck: started, followed and cancelled through the track
// loader, whose worker separates (or reads the stem cache) and whose poll
// attaches the stems to the deck.

#include "bridge/BridgeString.h"
#include "bridge/EngineBridge.h"
#include "engine/stems/StemSeparatorFactory.h"

namespace {

// The error text is converted with bridgeString; the other members are carried over as they are,
// whether ok is true or false.
BridgeStemResult stemResultFrom(const zel::TrackStemResult& result) {
  BridgeStemResult made;
  made.deck = result.deck;
  made.trackId = result.trackId;
  made.ok = result.ok;
  made.fromCache = result.fromCache;
  made.quality = result.quality;
  made.error = zel::bridgeString(result.error);
  return made;
}

}  // namespace

std::vector<BridgeStemResult> EngineBridge::pollStems() {
  assertMainThread();
  std::vector<BridgeStemResult> results;
  for (const zel::TrackStemResult& result : session_->loader().takeStemResults()) {
    results.push_back(stemResultFrom(result));
  }
  return results;
}

// The range is checked on the 64-bit number before it is narrowed. Cast first, 4294967296 would
// turn into deck 0 and start work on the wrong deck.
bool EngineBridge::separateStemsOnDeck(int64_t deck) {
  assertMainThread();
  if (!isUserInterfaceDeck(deck) || !sessionRunning()) return false;
  return session_->loader().separateStems(static_cast<int>(deck));
}

// Unlike separateStemsOnDeck, this does not ask for a running session, so a separation can still
// be cancelled after the session stops.
void EngineBridge::cancelStemsOnDeck(int64_t deck) {
  assertMainThread();
  if (!isUserInterfaceDeck(deck)) return;
  session_->loader().cancelStems(static_cast<int>(deck));
}

// A deck outside the user-interface range gives -1, which cannot be mistaken for a progress of 0.
// There is no main-thread assertion here, unlike in the start, cancel and poll methods.
float EngineBridge::stemProgressForDeck(int64_t deck) const {
  if (!isUserInterfaceDeck(deck)) return -1.0F;
  return session_->loader().stemProgress(static_cast<int>(deck));
}

uint8_t EngineBridge::stemPolicy() const {
  return session_->loader().stemPolicy();
}

void EngineBridge::setStemPolicy(uint8_t policy) {
  session_->loader().setStemPolicy(policy);
}

bool EngineBridge::neuralStemsAvailable() const {
  return zel::neuralStemsAvailable();
}
