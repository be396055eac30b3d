#pragma once

// Sync: chooses the master deck and computes, for every synced deck, the tempo
// ratio that matches the master's tempo plus a small phase correction, and on
// request a one-time jump onto the master's beat or bar. Audio thread only;
// other threads see sync through the engine snapshot.

#include <array>
#include <cstdint>

namespace zel {

// What the sync step reads of one deck each slice.
struct SyncInput {
  bool loaded = false;   // state not empty
  bool playing = false;  // state playing
  bool synced = false;
  bool hasGrid = false;   // the grid has beats
  double gridBpm = 0.0;   // the grid's mean tempo; 0 without a grid
  double localBpm = 0.0;  // the grid's tempo at the audible position; 0 when unknown
  double userRate = 1.0;
  double beat = 0.0;      // beat index at the audible position
  double barPhase = 0.0;  // 0..4 beats
  bool jogging = false;
};

// The result of the last step for one deck.
struct SyncOutput {
  double ratio = 1.0;      // tempo ratio the deck should run at
  double jumpBeats = 0.0;  // one-time phase jump in beats, 0 = none
  double jumpPeriod = 0.0;  // beats the jump aligns to (4 a bar, 1 a beat); 0 = none
  bool following = false;  // the deck follows the master this slice
};

class SyncState {
 public:
  static constexpr int kDeckCount = 16;
  // Errors below this many beats are left alone; beyond it the correction
  // grows by kPhaseGain per beat up to kMaxCorrection.
  static constexpr double kPhaseDeadBand = 0.01;
  static constexpr double kPhaseGain = 0.25;
  static constexpr double kMaxCorrection = 0.002;
  static constexpr double kBeatsPerBar = 4.0;

  // Off to on with requestAlign asks for a bar alignment; off clears requests.
  void setSynced(int deck, bool on, bool requestAlign);
  bool isSynced(int deck) const;
  // -1 or any deck outside 0..15 clears the request.
  void requestMaster(int deck);
  void requestRealign(int deck, bool bars);
  void swapDecks(int a, int b);
  void reset();

  // Chooses the master over decks 0..count-1 and fills the outputs; decks from
  // count to 15 get the initial output. Real-time safe.
  void update(const SyncInput* inputs, int count);

  int master() const { return master_; }
  int requestedMaster() const { return requestedMaster_; }
  double sessionTempo() const { return sessionTempo_; }
  double masterBeat() const { return masterBeat_; }
  bool masterPlaying() const { return masterPlaying_; }
  const SyncOutput& output(int deck) const { return outputs_[static_cast<std::size_t>(deck)]; }
  bool realignRequested(int deck) const { return realign_[static_cast<std::size_t>(deck)]; }

  // Phase differences folded into [-0.5, 0.5) beats and [-2, 2) beats; 0 when
  // not finite.
  static double wrapBeatPhase(double difference);
  static double wrapBarPhase(double difference);

 private:
  static bool valid(int deck) { return deck >= 0 && deck < kDeckCount; }
  static bool eligible(const SyncInput& input);
  int chooseMaster(const SyncInput* inputs, int count) const;
  SyncOutput follow(int deck, const SyncInput& input, const SyncInput& masterInput);

  std::array<bool, kDeckCount> synced_{};
  std::array<bool, kDeckCount> realign_{};
  std::array<bool, kDeckCount> realignBars_{};
  std::array<SyncOutput, kDeckCount> outputs_{};
  int requestedMaster_ = -1;
  int master_ = -1;
  double sessionTempo_ = 0.0;
  double masterBeat_ = 0.0;
  bool masterPlaying_ = false;
};

}  // namespace zel
