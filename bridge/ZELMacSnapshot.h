#pragma once

// The plain structures the application keeps the engine state in: one
// ZELMacSnapshot per display frame, filled by ZELMacEngine::readInto. The
// field order and natural alignment are the application's contract; the
// enumerations carry the engine's own numbers.

#include <cstddef>
#include <cstdint>
#include <type_traits>

enum ZELMacDeckState : uint8_t {
  ZELMacDeckStateEmpty = 0,  // no track
  ZELMacDeckStateReady = 1,  // loaded, never started
  ZELMacDeckStatePlaying = 2,
  ZELMacDeckStatePaused = 3,
};

enum ZELMacFxType : uint8_t {
  ZELMacFxTypeNone = 0,
  ZELMacFxTypeFilter = 1,
  ZELMacFxTypeEcho = 2,
  ZELMacFxTypeFlanger = 3,
  ZELMacFxTypeDelay = 4,
  ZELMacFxTypePingPong = 5,
  ZELMacFxTypeLowCutEcho = 6,
  ZELMacFxTypeSpiral = 7,
  ZELMacFxTypeReverb = 8,
  ZELMacFxTypePhaser = 9,
  ZELMacFxTypeTrans = 10,
  ZELMacFxTypePitch = 11,
  ZELMacFxTypeRoll = 12,
  ZELMacFxTypeHelix = 13,
  ZELMacFxTypeMobiusSaw = 14,
  ZELMacFxTypeMobiusTri = 15,
};

enum ZELMacStem : uint8_t {
  ZELMacStemDrums = 0,
  ZELMacStemBass = 1,
  ZELMacStemVocals = 2,
  ZELMacStemOther = 3,
};

enum ZELMacStemQuality : uint8_t {
  ZELMacStemQualitySpectral = 0,
  ZELMacStemQualityNeural = 1,
};

struct ZELMacDeck {
  ZELMacDeckState state;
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
  float stemGains[4];  // in ZELMacStem order
  ZELMacStemQuality stemQuality;
  float channelFader;
  float eqLowGain;
};

struct ZELMacSnapshot {
  int64_t masterFrame;
  float masterPeak;
  bool quantise;
  float sessionBpm;
  int32_t beatJumpBeats;
  ZELMacDeck decks[8];
  int32_t fxTarget;  // -2 none, -1 master, 0..15 a deck
  int32_t fxType;    // ZELMacFxType
  bool fxSend;
  float fxMix;
  float fxParam;
  float fxResonance;
  int32_t fxSelectedTarget;
  bool fxStateAvailable;
};

static_assert(std::is_trivially_copyable_v<ZELMacSnapshot>);
static_assert(std::is_standard_layout_v<ZELMacSnapshot>);
static_assert(sizeof(ZELMacDeck) == 192);
static_assert(sizeof(ZELMacSnapshot) == 1592);
