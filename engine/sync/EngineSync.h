#pragma once

// The engine's side of sync: the sync commands (sync on and off, master,
// sync now, key sync), the realignment after jumps, and the sync step that
// runs once per slice between the commands and the decks' render. Audio
// thread only; real-time safe.

#include <array>
#include <span>

#include "engine/Command.h"
#include "engine/EngineSnapshot.h"
#include "engine/sync/SyncState.h"
#include "engine/deck/Deck.h"

namespace zel {

class EngineSync {
 public:
  static constexpr int kDeckCount = SyncState::kDeckCount;

  // SET_SYNC, SET_SYNC_MASTER, SYNC_NOW and KEY_SYNC; false for other kinds and
  // for a command that names no deck it can act on.
  bool apply(std::span<Deck, kDeckCount> decks, const Command& command);
  // After a deck command: a jump on a playing follower realigns it by beat.
  void afterDeckCommand(std::span<Deck, kDeckCount> decks, const Command& command);
  // The slice's sync step: master choice, follower rates and one-time jumps.
  void step(std::span<Deck, kDeckCount> decks);
  void swapDecks(int a, int b);
  void reset();

  void publish(EngineSnapshot& snapshot) const;
  const SyncState& state() const { return state_; }

  static SyncInput inputOf(const Deck& deck, bool synced);

 private:
  void setSync(Deck& deck, int index, bool on);
  void keySync(std::span<Deck, kDeckCount> decks, int index);
  static void realign(Deck& deck, const SyncOutput& out);
  bool follower(int index) const { return state_.isSynced(index) && state_.master() != index; }

  SyncState state_;
  std::array<bool, kDeckCount> wasPlaying_{};
  std::array<bool, kDeckCount> wasJogging_{};
};

}  // namespace zel
