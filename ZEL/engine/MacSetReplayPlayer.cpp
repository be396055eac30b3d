/*
 * Defines the tick, which leaves the player's flags and position unchanged.
 */
#include "ZEL/engine/MacSetReplayPlayer.h"

namespace zel {

void MacSetReplayPlayer::tick(double elapsedSeconds) {
  if (!active || paused || elapsedSeconds <= 0) return;
}

}  // namespace zel
