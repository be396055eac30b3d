/*
 * Drives the engine from a recorded event list, with a frame position that tick moves forward.
 * start locks the bridge, collects the loads, resets the decks and applies frame 0; each tick
 * turns elapsed time into frames and calls advance, which issues loads early and other commands
 * when due. The lock is released once the last frame is reached. `next` and `preloaded` record
 * what has been done, so no event is issued twice in one run.
 */
#include "ZEL/engine/SetReplayPlayer.h"

#include <algorithm>
#include <cmath>

#include "ZEL/engine/EngineModel.h"
#include "engine/Command.h"

namespace zel {
namespace {

constexpr int64_t kMaxCommandCode = 65535;
constexpr double kFastRate = 4.0;
// Far beyond any set; keeps the frame conversion defined after a clock jump.
constexpr double kMaxTickFrames = 0x1p62;

}  // namespace

SetReplayPlayer::SetReplayPlayer(EngineModel& engine) : engine_(engine) {
  recordedRates.fill(1.0);
}

bool SetReplayPlayer::post(int64_t code, int64_t deck, double value) {
  return engine_.bridge().replayPost(code, deck, value);
}

void SetReplayPlayer::start(const SavedSetReplay& replay) {
  engine_.bridge().setReplayLocked(true);
  set = replay;
  loadEvents.clear();
  for (size_t index = 0; index < set->events.size(); ++index) {
    const auto* command = std::get_if<SetReplayCommand>(&set->events[index]);
    if (command && command->command == LOAD) loadEvents.emplace_back(index, *command);
  }
  rate = 1.0;
  reset();
  // A replay that ends at frame 0 has nothing to pace: advance(0) applies its events and the lock
  // is released at once.
  active = set->lastFrame() > 0;
  paused = false;
  advance(0);
  if (!active) engine_.bridge().setReplayLocked(false);
}

void SetReplayPlayer::reset() {
  for (int deck = 0; deck < kEngineDecks; ++deck) {
    post(UNLOAD, deck, 0);
    post(SET_RATE, deck, 1.0);
    recordedRates[deck] = 1.0;
    pausedDecks[deck] = false;
    engine_.resetReplayDeck(deck);
  }
  positionFrames = 0;
  next = 0;
  carrySeconds = 0;
  preloaded.clear();
}

void SetReplayPlayer::advance(int64_t target) {
  if (!set) return;
  // At 48000 frames a second this is 192000 frames, so advance(0) already issues a load recorded
  // at frame 192000. The horizon stops at INT64_MAX instead of overflowing.
  const auto lookAhead = static_cast<int64_t>(set->sampleRate * kPreloadSeconds);
  const int64_t horizon = target > INT64_MAX - lookAhead ? INT64_MAX : target + lookAhead;
  for (const auto& [index, load] : loadEvents) {
    if (load.frame > horizon || preloaded.contains(index)) continue;
    issueLoad(load);
    preloaded.insert(index);
  }
  // Relies on the events being sorted by frame, as it stops at the first later one. MIDI events
  // are stepped over.
  while (next < set->events.size() && replayEventFrame(set->events[next]) <= target) {
    if (const auto* command = std::get_if<SetReplayCommand>(&set->events[next])) {
      apply(*command, next);
    }
    ++next;
  }
  positionFrames = target;
}

void SetReplayPlayer::issueLoad(const SetReplayCommand& load) {
  if (load.trackId > 0) {
    engine_.replayLoad(load.trackId, load.deck);
  } else if (!load.path.isEmpty()) {
    engine_.replayLoad(load.path, load.deck);
  }
}

void SetReplayPlayer::apply(const SetReplayCommand& command, size_t index) {
  if (command.command == LOAD) {
    // advance has normally issued this load already; the insert then fails and nothing is loaded
    // again.
    if (preloaded.insert(index).second) issueLoad(command);
    return;
  }
  if (command.command < 0 || command.command > kMaxCommandCode) return;
  if (command.command == SET_RATE && command.deck >= 0 && command.deck < kEngineDecks) {
    // The rate is kept without the speed factor, so toggleSpeed can scale it afresh: 1.02 is
    // posted as 4.08 at 4x and as 1.02 again at 1x.
    recordedRates[command.deck] = command.value;
    post(SET_RATE, command.deck, command.value * rate);
    return;
  }
  post(command.command, command.deck, command.value);
}

// The fraction of a frame left over is kept for the next tick, so replayed
// commands do not fall ever further behind.
void SetReplayPlayer::tick(double elapsedSeconds) {
  if (!active || paused || !set) return;
  carrySeconds += elapsedSeconds > 0 ? elapsedSeconds : 0;
  const double framesPerSecond = set->sampleRate * rate;
  const double exact = std::min(carrySeconds * framesPerSecond, kMaxTickFrames);
  const auto frames = static_cast<int64_t>(exact);
  if (frames <= 0) return;
  // At 48000 and 1x, 0.01001 seconds make 480.48 frames: 480 are played and the time of 0.48
  // frames stays.
  carrySeconds -= double(frames) / framesPerSecond;
  const int64_t lastFrame = set->lastFrame();
  // Compares by subtraction so that a huge step cannot overflow the sum. With the last frame at
  // 1000, position 700 and a step of 400, 700 > 600 holds and the target is 1000.
  advance(positionFrames > lastFrame - frames ? lastFrame : positionFrames + frames);
  if (positionFrames >= lastFrame) {
    active = false;
    engine_.bridge().setReplayLocked(false);
  }
}

void SetReplayPlayer::pause() {
  if (!active || paused) return;
  const BridgeSnapshot& snapshot = engine_.snapshot();
  for (int deck = 0; deck < kEngineDecks; ++deck) {
    // The snapshot is read only for the first kDecks decks; higher ones count as not playing, so
    // resume sends them no PLAY.
    const bool playing =
        deck < EngineModel::kDecks && snapshot.decks[deck].state == BridgeDeckStatePlaying;
    pausedDecks[deck] = playing;
    if (playing) post(PAUSE, deck, 0);
  }
  paused = true;
}

void SetReplayPlayer::resume() {
  if (!active || !paused) return;
  for (int deck = 0; deck < kEngineDecks; ++deck) {
    if (pausedDecks[deck]) post(PLAY, deck, 0);
  }
  paused = false;
}

void SetReplayPlayer::toggleSpeed() {
  rate = rate == 1.0 ? kFastRate : 1.0;
  for (int deck = 0; deck < kEngineDecks; ++deck) post(SET_RATE, deck, recordedRates[deck] * rate);
}

}  // namespace zel
