#pragma once

// The player of a saved set replay, as the engine model drives it: its run
// flags and its tick. Main thread.

#include <cstdint>

namespace zel {

class MacEngine;

class MacSetReplayPlayer {
 public:
  // `engine` is not owned and outlives the player.
  explicit MacSetReplayPlayer(MacEngine& engine) : engine_(engine) {}

  bool active = false;
  bool paused = false;
  double rate = 1.0;
  int64_t positionFrames = 0;

  // Advances an active, unpaused replay by `elapsedSeconds` of media time.
  void tick(double elapsedSeconds);

 private:
  [[maybe_unused]] MacEngine& engine_;
};

}  // namespace zel
