#include "engine/leases/DeckLeaseHost.h"

namespace zel {

std::optional<int64_t> DeckLeaseHost::snapshotMasterFrame() const {
  EngineSnapshot snapshot;
  if (!snapshots_.read(snapshot)) return std::nullopt;
  return snapshot.masterFrame;
}

LeaseHost::DeckIdentity DeckLeaseHost::deckIdentity(int deck) const {
  const Deck& d = decks_[deck];
  const TrackAsset* asset = d.asset();
  return {asset != nullptr ? asset->trackId : 0, d.loadGeneration(), d.source() != nullptr};
}

// Straight to apply: a lease's jog input must not count as local jog use, and
// its rates must not count as local tempo changes.
void DeckLeaseHost::applyFromLease(const Command& command) {
  if (command.deck < 0 || command.deck >= kDeckCount) return;
  Deck& deck = decks_[command.deck];
  const bool jog = command.type == JOG_TOUCH || command.type == JOG || command.type == JOG_RING;
  if (jog) {
    deck.controls().applyFromLease(command);
  } else {
    deck.apply(command);
  }
  if (record_ != nullptr) record_(context_, command);
}

}  // namespace zel
