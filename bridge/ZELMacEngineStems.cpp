// Stem separation per deck: started, followed and cancelled through the track
// loader, whose worker separates (or reads the stem cache) and whose poll
// attaches the stems to the deck.

#include "bridge/BridgeString.h"
#include "bridge/ZELMacEngine.h"
#include "engine/stems/StemSeparatorFactory.h"

namespace {

// Copies the loader's result field by field into the bridge's own type; the error text is the one
// field that passes through bridgeString.
ZELMacStemResult stemResultFrom(const zel::TrackStemResult& result) {
  ZELMacStemResult made;
  made.deck = result.deck;
  made.trackId = result.trackId;
  made.ok = result.ok;
  made.fromCache = result.fromCache;
  made.quality = result.quality;
  made.error = zel::bridgeString(result.error);
  return made;
}

}  // namespace

// Hands the application the results taken from the loader, in the loader's order; with none
// waiting the vector is empty.
std::vector<ZELMacStemResult> ZELMacEngine::pollStems() {
  assertMainThread();
  std::vector<ZELMacStemResult> results;
  for (const zel::TrackStemResult& result : session_->loader().takeStemResults()) {
    results.push_back(stemResultFrom(result));
  }
  return results;
}

// The deck is checked before the narrowing cast, so a 64-bit value the check rejects is not cut
// down to another deck's number. Starting also needs a running session, while cancelling below
// does not ask for one.
bool ZELMacEngine::separateStemsOnDeck(int64_t deck) {
  assertMainThread();
  if (!isUserInterfaceDeck(deck) || !sessionRunning()) return false;
  return session_->loader().separateStems(static_cast<int>(deck));
}

void ZELMacEngine::cancelStemsOnDeck(int64_t deck) {
  assertMainThread();
  if (!isUserInterfaceDeck(deck)) return;
  session_->loader().cancelStems(static_cast<int>(deck));
}

// A rejected deck reads as -1, so callers must handle a negative progress.
float ZELMacEngine::stemProgressForDeck(int64_t deck) const {
  if (!isUserInterfaceDeck(deck)) return -1.0F;
  return session_->loader().stemProgress(static_cast<int>(deck));
}

uint8_t ZELMacEngine::stemPolicy() const {
  return session_->loader().stemPolicy();
}

void ZELMacEngine::setStemPolicy(uint8_t policy) {
  session_->loader().setStemPolicy(policy);
}

bool ZELMacEngine::neuralStemsAvailable() const {
  return zel::neuralStemsAvailable();
}
