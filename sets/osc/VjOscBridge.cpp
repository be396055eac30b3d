/*
 * Compares each engine snapshot with the one before and writes the resulting OSC messages into the
 * caller's array. update runs tempo, pause, resync and dashboard in turn, all advancing one count,
 * and stores the snapshot last because the resync test needs the older one. Remembered values keep
 * small changes from being sent. onCommand stands apart: it makes a trigger from the command and
 * the configuration without touching that state.
 */
#include "sets/osc/VjOscBridge.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <tuple>

namespace zel {
namespace {

constexpr uint8_t kPlaying = 2;
constexpr float kTempoStep = 0.01f;
constexpr float kDashboardStep = 0.002f;
constexpr int kTriggerCues = 8;
constexpr int kSnapshotDecks = int(std::tuple_size_v<decltype(EngineSnapshot::decks)>);

bool isPlaying(const DeckSnapshot& deck) { return deck.state == kPlaying; }

// 0..1; a value that is not a number counts as 0.
float unitValue(double value) {
  // Written as a negated test so that NaN, for which the comparison is false, also ends here.
  if (!(value > 0.0)) return 0.0f;
  return static_cast<float>(std::min(value, 1.0));
}

}  // namespace

void VjOscBridge::reset() {
  previous_ = EngineSnapshot{};
  hasPrevious_ = false;
  // No tempo above the 0.5 floor lies within a step of -1, so the first one passes the change
  // test.
  lastTempo_ = -1.0f;
  lastDashboard_.fill(0.0f);
  lastPaused_ = false;
  dashboardSent_ = false;
}

float VjOscBridge::effectiveTempo(const EngineSnapshot& snapshot) {
  // The session tempo wins. Without one, the first playing deck with a beatgrid gives its tempo
  // times its rate, so 120 at rate 1.05 becomes 126; 0 means no tempo, and appendTempo then sends
  // nothing.
  if (snapshot.sessionBpm > 0.5f) return snapshot.sessionBpm;
  for (const DeckSnapshot& deck : snapshot.decks) {
    if (isPlaying(deck) && deck.hasBeatgrid && deck.bpm > 0.5f) {
      return deck.bpm * static_cast<float>(deck.rate);
    }
  }
  return 0.0f;
}

int VjOscBridge::referenceDeck(const EngineSnapshot& snapshot) {
  const int count = static_cast<int>(snapshot.decks.size());
  const int master = snapshot.syncMaster;
  // A sync master with a beatgrid is taken even while stopped. After it, playing decks go before
  // stopped ones and the lowest index wins; the range test must come before the array access.
  if (master >= 0 && master < count && snapshot.decks[size_t(master)].hasBeatgrid) return master;
  for (int i = 0; i < count; ++i) {
    if (isPlaying(snapshot.decks[size_t(i)]) && snapshot.decks[size_t(i)].hasBeatgrid) return i;
  }
  for (int i = 0; i < count; ++i) {
    if (snapshot.decks[size_t(i)].hasBeatgrid) return i;
  }
  return -1;
}

bool VjOscBridge::appendMessage(OscMessage* out, int& count, int capacity, const OscMessage& message) {
  if (count >= capacity || message.length == 0) return false;
  out[count++] = message;
  return true;
}

bool VjOscBridge::appendInt(OscMessage* out, int& count, int capacity, const char* address,
                            int32_t value) {
  OscMessage message;
  return message.buildInt(address, value) && appendMessage(out, count, capacity, message);
}

bool VjOscBridge::appendFloat(OscMessage* out, int& count, int capacity, const char* address,
                              float value) {
  OscMessage message;
  return message.buildFloat(address, value) && appendMessage(out, count, capacity, message);
}

bool VjOscBridge::appendStringFloat(OscMessage* out, int& count, int capacity, const char* address,
                                    float value) {
  OscMessage message;
  return message.buildStringFloat(address, value) && appendMessage(out, count, capacity, message);
}

void VjOscBridge::appendTempo(const EngineSnapshot& snapshot, OscMessage* out, int& count, int capacity) {
  const float tempo = effectiveTempo(snapshot);
  // Measured against lastTempo_ rather than the previous frame, so a slow drift adds up until it
  // reaches the step: from 128.00, 128.004 is held back and 128.02 goes out.
  if (!config_.sendTempo || tempo <= 0.5f || std::fabs(tempo - lastTempo_) < kTempoStep) return;
  appendStringFloat(out, count, capacity, "/composition/tempocontroller/tempo", tempo);
  lastTempo_ = tempo;
}

void VjOscBridge::appendPause(bool anyPlaying, OscMessage* out, int& count, int capacity) {
  const bool paused = !anyPlaying;
  // Before the first snapshot lastPaused_ holds no real state, so pause is sent whatever its
  // value.
  if (!config_.sendPause || (hasPrevious_ && paused == lastPaused_)) return;
  appendInt(out, count, capacity, "/composition/tempocontroller/pause", paused ? 1 : 0);
  lastPaused_ = paused;
}

bool VjOscBridge::wantsResync(const EngineSnapshot& snapshot, int reference, bool anyPlaying) const {
  if (!hasPrevious_) return anyPlaying;
  const DeckSnapshot& now = snapshot.decks[size_t(reference)];
  const DeckSnapshot& before = previous_.decks[size_t(reference)];
  const bool started = isPlaying(now) && !isPlaying(before);
  const bool grids = now.hasBeatgrid && before.hasBeatgrid;
  // Beats moved since the last update. Steady playback moves little per frame (120 BPM at 60
  // updates a second is about 0.033), so more than 0.5 forward or 0.05 back counts as a jump.
  const double moved = now.beatPosition - before.beatPosition;
  const bool jumped = grids && (moved > 0.5 || moved < -0.05);
  // A new bar needs barPhase to fall from 1 or more to below 1: 3.98 to 0.02 counts, 0.98 to 0.02
  // does not.
  const bool newBar = config_.resyncOnBar && grids && std::floor(now.barPhase) <= 0.0f &&
                      std::floor(before.barPhase) >= 1.0f;
  return started || jumped || newBar;
}

void VjOscBridge::appendDashboard(const EngineSnapshot& snapshot, int reference, OscMessage* out,
                                  int& count, int capacity) {
  // Links 1, 2 and 4 need a reference deck and stay 0 without one.
  std::array<float, kDashboardLinks> values{};
  if (reference >= 0) {
    const DeckSnapshot& deck = snapshot.decks[size_t(reference)];
    if (deck.hasBeatgrid) values[0] = unitValue(deck.barPhase * 0.25);
    // floor, unlike truncation, keeps the fraction positive below beat zero: -0.25 gives 0.75.
    values[1] = unitValue(deck.beatPosition - std::floor(deck.beatPosition));
    if (deck.lengthFrames > 0) values[3] = unitValue(deck.playhead / double(deck.lengthFrames));
  }
  values[2] = unitValue(snapshot.masterPeak);
  // Links 5 to 8 map the filters from -1..1 to 0..1, so 0 gives 0.5; the snapshot must hold at
  // least four decks.
  for (size_t i = 0; i < 4; ++i) values[4 + i] = unitValue((snapshot.decks[i].filter + 1.0) * 0.5);
  for (int link = 0; link < kDashboardLinks; ++link) {
    const float value = values[size_t(link)];
    if (dashboardSent_ && std::fabs(value - lastDashboard_[size_t(link)]) < kDashboardStep) continue;
    char address[40];
    std::snprintf(address, sizeof address, "/composition/dashboard/link%d", link + 1);
    if (appendFloat(out, count, capacity, address, value)) lastDashboard_[size_t(link)] = value;
  }
  dashboardSent_ = true;
}

int VjOscBridge::update(const EngineSnapshot& snapshot, OscMessage* out, int capacity) {
  if (out == nullptr || capacity <= 0) return 0;
  int count = 0;
  const bool anyPlaying = std::any_of(snapshot.decks.begin(), snapshot.decks.end(), isPlaying);
  appendTempo(snapshot, out, count, capacity);
  appendPause(anyPlaying, out, count, capacity);
  const int reference = referenceDeck(snapshot);
  if (config_.sendResync && reference >= 0 && wantsResync(snapshot, reference, anyPlaying)) {
    appendInt(out, count, capacity, "/composition/tempocontroller/resync", 1);
  }
  if (config_.sendDashboard) appendDashboard(snapshot, reference, out, count, capacity);
  previous_ = snapshot;
  hasPrevious_ = true;
  return count;
}

bool VjOscBridge::clipTrigger(OscMessage* out, int& count, int capacity, int deck, int cue,
                              int32_t value) const {
  if (cue < 0 || cue >= kTriggerCues || !config_.sendClipTriggers) return false;
  char address[80];
  if (config_.triggerMode == 1) {
    // With an offset of 1, deck 0 and cue 2 address layer 1, clip 3.
    const int64_t layer = int64_t(deck) + config_.layerOffset;
    if (deck < 0 || deck >= kSnapshotDecks || layer < 1) return false;
    std::snprintf(address, sizeof address, "/composition/layers/%d/clips/%d/connect", int(layer), cue + 1);
  } else {
    // The deck plays no part here: cue 2 with offset 1 is column 3. The 64-bit sum lets a too
    // large offset be refused instead of overflowing.
    const int64_t column = int64_t(cue) + config_.columnOffset;
    if (column < 1 || column > INT32_MAX) return false;
    std::snprintf(address, sizeof address, "/composition/columns/%d/connect", int(column));
  }
  return appendInt(out, count, capacity, address, value);
}

int VjOscBridge::onCommand(const Command& command, OscMessage* out, int capacity) const {
  if (out == nullptr || capacity <= 0) return 0;
  int32_t value = 0;
  // value stays 0 for HOT_CUE_UP, so a release goes to the same address as its press.
  if (command.type == JUMP_HOT_CUE) {
    value = 1;
  } else if (command.type != HOT_CUE_UP) {
    return 0;
  }
  // Any cue past 7 writes nothing; this also keeps the truncation defined.
  if (!std::isfinite(command.value) || std::fabs(command.value) > 1e6) return 0;
  int count = 0;
  clipTrigger(out, count, capacity, int(command.deck), int(command.value), value);
  return count;
}

}  // namespace zel
