#pragma once

// Plays a saved set replay back through the engine: loads the recorded tracks
// a little ahead of their frame and re-posts the recorded commands at their
// frames, paced by media time, while the bridge's replay lock keeps live
// controls out. Recorded MIDI stays in the replay but is never played.
// Main thread.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "ZEL/engine/SavedSetReplay.h"

namespace zel {

class EngineModel;

class SetReplayPlayer {
 public:
  static constexpr int kEngineDecks = 16;
  static constexpr double kPreloadSeconds = 4.0;

  // `engine` is not owned and outlives the player.
  explicit SetReplayPlayer(EngineModel& engine);

  std::optional<SavedSetReplay> set;  // kept after the replay ends
  int64_t positionFrames = 0;
  bool paused = false;
  bool active = false;
  size_t next = 0;  // the first event not yet applied
  double carrySeconds = 0;
  double rate = 1.0;  // 1 or 4
  std::set<size_t> preloaded;
  std::vector<std::pair<size_t, SetReplayCommand>> loadEvents;
  std::array<bool, kEngineDecks> pausedDecks{};
  std::array<double, kEngineDecks> recordedRates{};

  void start(const SavedSetReplay& replay);
  // Only the decks that were playing are paused, and later resumed.
  void pause();
  void resume();
  // 1x <-> 4x; the recorded rates are posted again at the new factor.
  void toggleSpeed();
  // Advances an active, unpaused replay by `elapsedSeconds` of media time.
  void tick(double elapsedSeconds);
  // Empties all sixteen engine decks and rewinds to frame 0.
  void reset();
  // Issues the loads due within the look-ahead and applies the events up to
  // `target`.
  void advance(int64_t target);
  void apply(const SetReplayCommand& command, size_t index);
  void issueLoad(const SetReplayCommand& load);

 private:
  bool post(int64_t code, int64_t deck, double value);

  EngineModel& engine_;
};

}  // namespace zel
