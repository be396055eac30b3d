#pragma once

// What other threads may know of the playing engine: a plain copy of the state
// a user interface, a controller or a surface shows, published by the audio
// thread at the end of every slice (SnapshotPublisher.h).

#include <array>
#include <cstdint>
#include <type_traits>

namespace zel {

// One deck as published. Positions are source frames; "seconds" fields divide
// by the rate of the deck's current source and read -1 when that rate is unknown.
struct DeckSnapshot {
  uint64_t sourceIdentity = 0;  // distinct for every live asset, 0 when empty
  uint32_t loadGeneration = 0;
  uint8_t state = 0;  // 0 empty, 1 ready, 2 playing, 3 paused
  bool cueEnabled = false;
  bool keylock = true;
  double playhead = 0.0;  // audible position, never below 0
  double rate = 1.0;
  double userRate = 1.0;
  int64_t lengthFrames = 0;
  float peakL = 0.0f;
  float peakR = 0.0f;
  bool syncEnabled = false;
  bool isSyncMaster = false;
  uint32_t hotCueMask = 0;
  double mainCue = 0.0;
  bool cuePreviewing = false;
  std::array<float, 8> hotCueSeconds{};
  double beatPosition = 0.0;
  float bpm = 0.0f;
  float barPhase = 0.0f;
  bool hasBeatgrid = false;
  float filter = 0.0f;
  float filterResonance = 0.0f;
  bool looping = false;
  float loopInSeconds = -1.0f;
  float loopOutSeconds = -1.0f;
  bool loopAdjustIn = false;
  bool loopAdjustOut = false;
  bool slipEnabled = false;
  bool slipActive = false;
  float slipSeconds = -1.0f;
  bool reverse = false;
  bool slipReverse = false;
  bool jogging = false;
  int32_t keyShift = 0;
  bool keySync = false;
  bool hasKey = false;
  bool stemsAvailable = false;
  bool stemsEnabled = false;
  std::array<float, 4> stemGains{1.0f, 1.0f, 1.0f, 1.0f};  // drums, bass, vocals, other
  int32_t stemQuality = 0;
  float channelFader = -1.0f;  // -1 = unknown
  float eqLowGain = -1.0f;     // -1 = unknown
};

struct EngineSnapshot {
  static constexpr int kDeckCount = 16;

  int64_t masterFrame = 0;
  int32_t activeDecks = 0;
  float masterPeak = 0.0f;
  float gainReduction = 1.0f;
  float sessionBpm = 0.0f;
  int32_t syncMaster = -1;
  bool quantise = false;
  int32_t fxTarget = -2;  // -2 off, -1 master, 0..15 deck
  int32_t fxType = 1;
  bool fxSend = false;
  float fxMix = 1.0f;
  float fxParam = 0.0f;
  float fxResonance = 0.0f;
  int32_t fxSelectedTarget = -2;
  bool fxStateAvailable = true;
  int32_t beatJumpBeats = 16;
  std::array<DeckSnapshot, kDeckCount> decks{};
};

static_assert(std::is_trivially_copyable_v<EngineSnapshot>);

}  // namespace zel
