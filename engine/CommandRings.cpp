/*
 * Producers push commands into their own rings here and count them as pending, and the main thread
 * collects the assets the audio thread has retired. Lease commands are stamped with the current
 * generation on the way in.
 */
#include "engine/CommandRings.h"

#include <cmath>

namespace zel {

// The counter may pass eight after refused calls, so drain clamps it.
int CommandRings::acquireProducer() {
  const int32_t index = producerCount_.fetch_add(1);
  return index < kProducerCount ? index : -1;
}

uint32_t CommandRings::stampedLeaseGeneration(const Command& command) const {
  if (isCueLeaseKind(command.type)) return generations_.cue.load();
  if (isJogLeaseKind(command.type)) return generations_.jog.load();
  // A tempo command that already carries a generation keeps it; cue and jog commands are restamped
  // regardless.
  if (isTempoControlKind(command.type) && command.leaseGeneration == 0) {
    return generations_.tempo.load();
  }
  return command.leaseGeneration;
}

int CommandRings::swapPartner(const Command& command) {
  const double other = std::round(command.value);
  // Returning the command's own deck makes drain's second held-seek call do nothing.
  if (!std::isfinite(other) || other < 0.0 || other >= kDeckCount) return command.deck;
  return static_cast<int>(other);
}

bool CommandRings::post(int producer, const Command& command) {
  if (producer < 0 || producer >= kProducerCount) return false;
  Command stamped = command;
  stamped.leaseGeneration = stampedLeaseGeneration(command);
  // Counted before the push, so the audio thread cannot subtract a command not yet added.
  pending_.fetch_add(1);
  if (!rings_[producer].push(stamped)) {
    pending_.fetch_sub(1);
    return false;
  }
  return true;
}

bool CommandRings::postBatch(int producer, const Command* commands, int count) {
  if (producer < 0 || producer >= kProducerCount) return false;
  if (count == 0) return true;
  if (commands == nullptr || count < 0 || count >= kRingCapacity) return false;
  for (int i = 0; i < count; ++i) {
    // Batches are pushed unstamped, hence no lease kinds.
    if (isLeaseKind(commands[i].type)) return false;
  }
  pending_.fetch_add(count);
  if (!rings_[producer].pushAll(commands, static_cast<std::size_t>(count))) {
    pending_.fetch_sub(count);
    return false;
  }
  return true;
}

std::vector<TrackAsset*> CommandRings::takeRetired() {
  std::vector<TrackAsset*> assets;
  TrackAsset* asset = nullptr;
  while (retired_.pop(asset)) {
    if (asset != nullptr) assets.push_back(asset);
  }
  return assets;
}

bool CommandRings::setLocked(bool locked) {
  const bool previous = locked_.exchange(locked);
  if (!previous && locked) LeaseGenerations::bump(generations_.tempo);
  return previous;
}

}  // namespace zel
