/*
 * Carries applied commands from the audio thread to the main thread through a ring, while atomics
 * hold the capture's switch, generation and start frame. start() only posts a new generation; the
 * next beginBlock() adopts it and fixes the start frame, so beginBlock() has to run before the
 * slice's record() calls.
 */
#include "engine/ReplayCapture.h"

#include <algorithm>
#include <cstring>

#include "engine/TrackAsset.h"

namespace zel {

uint32_t ReplayCapture::start() {
  uint32_t next = generation_.load() + 1;
  // Generation 0 means no capture to record(), so the wrap after 4294967295 goes to 1.
  if (next == 0) next = 1;
  generation_.store(next);
  startFrame_.store(0);
  capturing_.store(true);
  return next;
}

void ReplayCapture::stop() {
  capturing_.store(false);
}

void ReplayCapture::beginBlock(int64_t masterFrame) {
  if (!capturing_.load()) {
    activeGeneration_ = 0;
    active_ = false;
    return;
  }
  const uint32_t generation = generation_.load();
  if (generation != activeGeneration_) {
    activeGeneration_ = generation;
    // The capture's frame 0: starting at 48000, a command at 48512 is stamped 512.
    startFrame_.store(masterFrame);
  }
  active_ = activeGeneration_ != 0;
}

int64_t ReplayCapture::framesSinceStart(int64_t masterFrame) const {
  const int64_t startFrame = startFrame_.load();
  return masterFrame > startFrame ? masterFrame - startFrame : 0;
}

void ReplayCapture::record(int64_t masterFrame, const Command& command) {
  if (activeGeneration_ == 0) return;
  ReplayEntry entry;
  entry.frame = framesSinceStart(masterFrame);
  entry.generation = activeGeneration_;
  entry.type = command.type;
  entry.deck = command.deck;
  entry.value = command.value;
  if (command.type == LOAD && command.asset != nullptr) {
    entry.trackId = command.asset->trackId;
    const std::size_t length =
        std::min<std::size_t>(command.asset->path.size(), ReplayEntry::kPathBytes - 1);
    // No terminator is copied; the entry's zeroed path supplies it.
    std::memcpy(entry.path, command.asset->path.data(), length);
  }
  if (!ring_.push(entry)) dropped_.fetch_add(1, std::memory_order_relaxed);
}

int ReplayCapture::drain(ReplayEntry* destination, int count) {
  if (destination == nullptr) return 0;
  int taken = 0;
  while (taken < count && ring_.pop(destination[taken])) ++taken;
  return taken;
}

}  // namespace zel
