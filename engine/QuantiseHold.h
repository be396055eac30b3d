#pragma once

// Commands held until the sync master's next whole beat, so a quantised play,
// hot cue or beat jump lands on the beat. Sixteen slots; audio thread only.

#include <array>
#include <cmath>

#include "engine/Command.h"

namespace zel {

class QuantiseHold {
 public:
  static constexpr int kSlots = 16;

  // Copies the command into the first free slot, due at the beat after
  // `masterBeat`. False when every slot is taken.
  bool hold(const Command& command, double masterBeat) {
    for (Slot& slot : slots_) {
      if (slot.active) continue;
      slot = {command, std::floor(masterBeat) + 1.0, true};
      return true;
    }
    return false;
  }

  int activeCount() const {
    int count = 0;
    for (const Slot& slot : slots_) count += slot.active ? 1 : 0;
    return count;
  }

  // Frees, in slot order, every slot that is due and hands its command to
  // `fire` with its lateness in master beats (0 when the master is gone or
  // stopped). With no playing master every slot is due: a stopped master
  // never reaches the beat.
  template <typename Fire>
  void fire(bool masterPlaying, double masterBeat, Fire&& fire) {
    for (Slot& slot : slots_) {
      if (!slot.active) continue;
      if (masterPlaying && masterBeat < slot.targetBeat) continue;
      slot.active = false;
      const double lateness = masterPlaying ? masterBeat - slot.targetBeat : 0.0;
      fire(static_cast<const Command&>(slot.command), lateness);
    }
  }

  // Held commands for deck a now go to deck b and the other way round.
  void swapDecks(int a, int b) {
    for (Slot& slot : slots_) {
      if (!slot.active) continue;
      if (slot.command.deck == a) {
        slot.command.deck = static_cast<int16_t>(b);
      } else if (slot.command.deck == b) {
        slot.command.deck = static_cast<int16_t>(a);
      }
    }
  }

  void clear() {
    for (Slot& slot : slots_) slot.active = false;
  }

 private:
  struct Slot {
    Command command;
    double targetBeat = 0.0;
    bool active = false;
  };
  std::array<Slot, kSlots> slots_{};
};

}  // namespace zel
