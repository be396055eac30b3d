#pragma once

// The engine's one beat-synced effects unit. It works on one target at a time
// (a deck or the master), as an insert that is mixed into the target's signal
// or as a send whose processed return the engine adds to the master; delays
// and the reverb ring out after they are switched off. The engine applies the
// effect commands here and calls the processing steps in the order of its
// render slice.
//
// prepare runs on the main thread while the device is stopped and allocates;
// everything else runs on the audio thread and is real-time safe: no
// allocation, lock or blocking call.

#include <array>
#include <cstdint>
#include <vector>

#include "engine/effects/DelayEffect.h"
#include "engine/effects/Flanger.h"
#include "engine/effects/Gate.h"
#include "engine/effects/Phaser.h"
#include "engine/effects/PingPongDelay.h"
#include "engine/effects/PitchShifter.h"
#include "engine/effects/ResonantFilter.h"
#include "engine/effects/Reverb.h"
#include "engine/effects/Roll.h"
#include "engine/effects/SpiralDelay.h"
#include "engine/effects/SweepTone.h"

namespace zel {

enum FxType : uint8_t {
  kFxNone = 0,
  kFxFilter = 1,
  kFxEcho = 2,
  kFxFlanger = 3,
  kFxDelay = 4,
  kFxPingPong = 5,
  kFxLowCutEcho = 6,
  kFxSpiral = 7,
  kFxReverb = 8,
  kFxPhaser = 9,
  kFxTrans = 10,
  kFxPitch = 11,
  kFxRoll = 12,
  kFxHelix = 13,
  kFxMobiusSaw = 14,
  kFxMobiusTri = 15,
};

class FxSlot {
 public:
  static constexpr int32_t kOff = -2;
  static constexpr int32_t kMaster = -1;
  static constexpr int kTypeCount = 16;

  // Main thread, device stopped: sizes every unit for the rate (48000 when
  // not positive) and the send buffer for slices of maxFrames.
  void prepare(int32_t maxFrames, double sampleRate);
  // Forgets every unit's memory: filter state, rings, the low cut, the send.
  void reset();
  // The session tempo, each slice; beat-synced units take it above 1.
  void setTempo(double bpm);

  // Effect commands (values already refused when NaN).
  void setType(uint8_t type);
  void setSend(bool send);
  void setTarget(int32_t target);
  void setMix(float mix);
  void setParam(float value);
  void setResonance(float value);
  // Off at once, tails included.
  void kill();

  int32_t target() const { return target_; }
  uint8_t type() const { return type_; }
  bool send() const { return send_; }
  float mix() const { return mix_; }
  float beatKnob() const { return beatKnob_; }
  // What the snapshot shows for the current type.
  float reportedParam() const;
  float reportedResonance() const;

  // True when the slot has nothing to do.
  bool isIdle() const;
  // The current type's wet signal over interleaved stereo `buffer`.
  void process(float* buffer, int32_t frames);
  // The effect mixed into `buffer` as its type mixes.
  void insert(float* buffer, int32_t frames);
  void clearSend(int32_t frames);
  void addToSend(const float* buffer, int32_t frames);
  // The processed send x mix into `out`; false when there is nothing to add.
  bool sendReturn(float* out, int32_t frames);
  // After switching off: what the unit still plays out, x mix, into `out`.
  bool tail(float* out, int32_t frames);
  bool hasTail() const;

  // The beats a knob position k/6 stands for.
  static double knobBeats(float knob);

 private:
  bool roomFor(int32_t frames) const;
  void processLowCutEcho(float* buffer, int32_t frames);
  void processDelayOnce(float* buffer, int32_t frames);
  void processUnit(float* buffer, int32_t frames);
  void setUnitBeats();
  // The processed send buffer x mix into `out`.
  void playSendBuffer(float* out, int32_t frames);

  uint8_t type_ = kFxFilter;
  bool send_ = false;
  int32_t target_ = kOff;
  float mix_ = 1.0f;
  ResonantFilter filter_;
  DelayEffect delay_;
  PingPongDelay pingPong_;
  SpiralDelay spiral_;
  Flanger flanger_;
  Reverb reverb_;
  Phaser phaser_;
  Gate gate_;
  PitchShifter pitch_;
  Roll roll_;
  SweepTone sweep_;
  float beatKnob_ = 4.0f / 6.0f;  // one beat
  float gateDutyShown_ = 0.5f;
  double sampleRate_ = 48000.0;
  std::array<float, 2> lowCut_{};
  std::vector<float> sendBuffer_;
  bool sendHasSignal_ = false;
};

}  // namespace zel
