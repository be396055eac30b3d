#pragma once

// The leases' view of the engine: the sixteen decks, the published snapshot's
// master frame, and a recorder for the commands the leases give the decks.

#include <span>

#include "engine/leases/Leases.h"
#include "engine/SnapshotPublisher.h"
#include "engine/deck/Deck.h"

namespace zel {

class DeckLeaseHost final : public LeaseHost {
 public:
  static constexpr int kDeckCount = 16;
  // Audio thread: records a command given to a deck (replay capture).
  using Recorder = void (*)(void* context, const Command& command);

  DeckLeaseHost(std::span<Deck, kDeckCount> decks, const SnapshotPublisher& snapshots,
                Recorder record = nullptr, void* context = nullptr)
      : decks_(decks), snapshots_(snapshots), record_(record), context_(context) {}

  // Posting thread.
  std::optional<int64_t> snapshotMasterFrame() const override;
  int64_t lastPublishedMasterFrame() const override {
    return snapshots_.lastPublishedMasterFrame();
  }

  // Audio thread.
  DeckIdentity deckIdentity(int deck) const override;
  bool cuePreviewing(int deck) const override {
    return decks_[deck].controls().cues().cuePreviewing;
  }
  bool hotCueSet(int deck, int index) const override {
    return decks_[deck].controls().cues().hotCues[index] >= 0.0;
  }
  bool jogging(int deck) const override { return decks_[deck].controls().jogging(); }
  bool platterDriven(int deck) const override { return decks_[deck].controls().platterDriven(); }
  uint64_t jogEventCount(int deck) const override {
    return decks_[deck].controls().jogEventCount();
  }
  uint64_t rateCommandCount(int deck) const override { return decks_[deck].rateCommandCount(); }
  double userRate(int deck) const override { return decks_[deck].userRate(); }
  void applyFromLease(const Command& command) override;

 private:
  std::span<Deck, kDeckCount> decks_;
  const SnapshotPublisher& snapshots_;
  Recorder record_;
  void* context_;
};

}  // namespace zel
