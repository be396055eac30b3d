#pragma once

// The plain structures the application keeps the engine state in: one
// BridgeSnapshot per display frame, filled by EngineBridge::readInto. The
// field order and natural alignment are the application's contract; the
// enumerations carry the engine's own numbers.

#include <cstddef>
#include <cstdint>
#include <type_traits>

enum BridgeDeckState : uint8_t {
  BridgeDeckStateEmpty = 0,  // no track
  BridgeDeckStateReady = 1,  // loaded, never started
  BridgeDeckStatePlaying = 2,
  BridgeDeckStatePaused = 3,
};

enum BridgeFxType : uint8_t {
  BridgeFxTypeNone = 0,
  BridgeFxTypeFilter = 1,
  BridgeFxTypeEcho = 2,
  BridgeFxTypeFlanger = 3,
  BridgeFxTypeDelay = 4,
  BridgeFxTypePingPong = 5,
  BridgeFxTypeLowCutEcho = 6,
  BridgeFxTypeSpiral = 7,
  BridgeFxTypeReverb = 8,
  BridgeFxTypePhaser = 9,
  BridgeFxTypeTrans = 10,
  BridgeFxTypePitch = 11,
  BridgeFxTypeRoll = 12,
  BridgeFxTypeHelix = 13,
  BridgeFxTypeMobiusSaw = 14,
  BridgeFxTypeMobiusTri = 15,
};

enum BridgeStem : uint8_t {
  BridgeStemDrums = 0,
  BridgeStemBass = 1,
  BridgeStemVocals = 2,
  BridgeStemOther = 3,
};

enum BridgeStemQuality : uint8_t {
  BridgeStemQualitySpectral = 0,
  BridgeStemQualityNeural = 1,
};

struct BridgeDeck {
  BridgeDeckState state;
  double playhead;  // source frames
  int64_t lengthFrames;
  float peakL;
  float peakR;
  float bpm;
  double rate;
  double userRate;  // tempo ratio set by the user
  bool hasBeatgrid;
  bool cuePreviewing;
  double beatPosition;
  float barPhase;
  double mainCue;
  uint32_t hotCueMask;  // bit n: hot cue n exists
  float hotCueSeconds[8];
  bool looping;
  float loopInSeconds;
  float loopOutSeconds;
  bool loopAdjustIn;
  bool loopAdjustOut;
  bool slipEnabled;
  bool slipActive;
  float slipSeconds;
  bool reverse;
  bool slipReverse;
  bool jogging;
  int32_t keyShift;  // semitones
  bool keylock;
  bool keySync;
  bool hasKey;
  bool syncEnabled;
  bool isSyncMaster;
  bool stemsAvailable;
  bool stemsEnabled;
  float stemGains[4];  // in BridgeStem order
  BridgeStemQuality stemQuality;
  float channelFader;
  float eqLowGain;
};

struct BridgeSnapshot {
  int64_t masterFrame;
  float masterPeak;
  bool quantise;
  float sessionBpm;
  int32_t beatJumpBeats;
  BridgeDeck decks[8];
  int32_t fxTarget;  // -2 none, -1 master, 0..15 a deck
  int32_t fxType;    // BridgeFxType
  bool fxSend;
  float fxMix;
  float fxParam;
  float fxResonance;
  int32_t fxSelectedTarget;
  bool fxStateAvailable;
};

static_assert(std::is_trivially_copyable_v<BridgeSnapshot>);
static_assert(std::is_standard_layout_v<BridgeSnapshot>);
static_assert(sizeof(BridgeDeck) == 192);
static_assert(sizeof(BridgeSnapshot) == 1592);
