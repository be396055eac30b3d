#pragma once

// The engine's command rings: eight single-producer rings of 1024 commands,
// one per registered producer, the count of commands not yet applied, the ring
// through which replaced track assets return to the main thread, and the
// controls-locked flag. The audio thread is the only reader of the command
// rings and the only writer of the retired ring.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/Command.h"
#include "engine/LeaseGenerations.h"
#include "engine/SpscQueue.h"

namespace zel {

class CommandRings {
 public:
  static constexpr int kProducerCount = 8;
  static constexpr int kRingCapacity = 1024;
  static constexpr int kRetiredCapacity = 256;
  static constexpr int kDeckCount = 16;

  using Ring = SpscQueue<Command, kRingCapacity>;
  using RetiredRing = SpscQueue<TrackAsset*, kRetiredCapacity>;

  // Any thread. The next producer index 0..7, or -1 once eight exist.
  int acquireProducer();

  // The producer's own thread. Stamps lease generations, counts the command as
  // pending and copies it into the producer's ring; false when the producer is
  // not 0..7 or its ring is full.
  bool post(int producer, const Command& command);

  // The producer's own thread. All `count` commands or none; refuses lease
  // kinds 62..71. Count 0 is true.
  bool postBatch(int producer, const Command* commands, int count);

  // Main thread. Pops every retired asset; the caller frees them.
  std::vector<TrackAsset*> takeRetired();

  // Audio thread. False when the retired ring is full; the caller keeps the asset.
  bool retire(TrackAsset* asset) { return retired_.push(asset); }

  // Any thread. Returns the previous flag; clear-to-set voids tempo control.
  bool setLocked(bool locked);
  bool locked() const { return locked_.load(); }

  // Audio thread. Pops every ring in producer order and hands each command to
  // `apply`, keeping only the last seek per deck and applying a held seek just
  // before the next command of its deck. Returns the number of commands popped.
  // Real-time safe: no allocation, lock or blocking call.
  template <typename Apply>
  int drain(Apply&& apply);

  // Any thread.
  int pending() const { return pending_.load(); }
  // Audio thread (and the main thread while the device is stopped).
  void subtractPending(int count) { pending_.fetch_sub(count); }
  void resetPending() { pending_.store(0); }

  LeaseGenerations& generations() { return generations_; }
  const LeaseGenerations& generations() const { return generations_; }

 private:
  uint32_t stampedLeaseGeneration(const Command& command) const;
  // The second deck a SWAP_DECKS names, or the first when it names none.
  static int swapPartner(const Command& command);

  std::array<Ring, kProducerCount> rings_;
  RetiredRing retired_;
  std::atomic<int32_t> producerCount_{0};
  std::atomic<int32_t> pending_{0};
  std::atomic<bool> locked_{false};
  LeaseGenerations generations_;

  // Audio thread only: the one held seek per deck during a drain.
  std::array<Command, kDeckCount> heldSeek_{};
  std::array<bool, kDeckCount> hasHeldSeek_{};
};

template <typename Apply>
int CommandRings::drain(Apply&& apply) {
  const int rings = std::min(producerCount_.load(), kProducerCount);
  if (rings <= 0) return 0;
  auto applyHeldSeek = [&](int deck) {
    if (!hasHeldSeek_[deck]) return;
    hasHeldSeek_[deck] = false;
    apply(static_cast<const Command&>(heldSeek_[deck]));
  };
  int popped = 0;
  Command command;
  for (int ring = 0; ring < rings; ++ring) {
    while (rings_[ring].pop(command)) {
      ++popped;
      const int deck = command.deck;
      const bool onDeck = deck >= 0 && deck < kDeckCount;
      if (onDeck && command.type == SET_PLAYHEAD) {
        heldSeek_[deck] = command;
        hasHeldSeek_[deck] = true;
        continue;
      }
      if (onDeck) applyHeldSeek(deck);
      // A seek held for the other deck of a swap belongs to the track there now.
      if (onDeck && command.type == SWAP_DECKS) applyHeldSeek(swapPartner(command));
      apply(static_cast<const Command&>(command));
    }
  }
  for (int deck = 0; deck < kDeckCount; ++deck) applyHeldSeek(deck);
  return popped;
}

}  // namespace zel
