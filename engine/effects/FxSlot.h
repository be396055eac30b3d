#pragma once

// The engine's one beat-synced effects unit. It works on one target at a time
// (a deck or the master), as an insert that is mixed into the target's signal
// or as a send whose processed return the engine adds to the master; delays
// and the reverb ring out after they are switched off. The engine applies the
// effect commands here and calls the processing steps in the order of its
// render slice.
//
// Switching never clicks: a change of type, target or send mode (and a new
// beat length for the roll, gate and sweep) first fades the running effect
// out over a few milliseconds, then routes the new one and fades it in. Delays
// and the reverb fade their input, so the echoes already in them ring out;
// the other effects fade their output.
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
  static constexpr double kFadeSeconds = 0.005;

  // Forgets every unit's memory (filter state, rings, the low cut, the send)
  // at once, and routes the commanded effect to fade in afresh.
  void reset();
  // Start of every render slice of `frames`, before any processing: moves the
  // fade and, once the old effect is faded out, routes the commanded one.
  void beginSlice(int32_t frames);
  // The session tempo, each slice; beat-synced units take it above 1.
  void setTempo(double bpm);
  // Each slice, after beginSlice: the routed target's beat clock (none
  // without a grid or a playing master) and whether quantise is on, so the
  // gate, roll and sweep lie on the grid.
  void setBeatClock(const BeatClock* clock, bool quantise);

  // Effect commands (values already refused when NaN).
  void setType(uint8_t type);
  void setSend(bool send);
  void setTarget(int32_t target);
  void setMix(float mix);
  void setParam(float value);
  void setResonance(float value);
  // Off at once, tails included.
  void kill();

  // As commanded (and shown).
  int32_t target() const { return target_; }
  // As routed now: where the engine runs the effect this slice.
  int32_t routedTarget() const { return routedTarget_; }
  bool routedSend() const { return routedSend_; }
  uint8_t type() const { return type_; }
  bool send() const { return send_; }
  float mix() const { return mix_; }
  float beatKnob() const { return beatKnob_; }
  // What the snapshot shows for the current type.
  float reportedParam() const;
  float reportedResonance() const;

  // True when the commanded effect has nothing to do.
  bool isIdle() const;
  // The routed type's wet signal over interleaved stereo `buffer`.
  void process(float* buffer, int32_t frames) { processAs(routedType_, buffer, frames); }
  // The effect mixed into `buffer` as its type mixes.
  void insert(float* buffer, int32_t frames);
  void clearSend(int32_t frames);
  void addToSend(const float* buffer, int32_t frames);
  // The processed send x mix into `out`; false when there is nothing to add.
  bool sendReturn(float* out, int32_t frames);
  // What delays and the reverb still play out, x mix, into `out`, once they
  // are no longer routed (switched off, or another type or target chosen).
  bool tail(float* out, int32_t frames);
  // Some delay or the reverb still rings.
  bool hasTail() const;

  // The beats a knob position k/6 stands for.
  static double knobBeats(float knob);

 private:
  bool roomFor(int32_t frames) const;
  void processAs(uint8_t type, float* buffer, int32_t frames);
  void cutLows(float* buffer, int32_t frames, bool on);
  void processDelayOnce(float* buffer, int32_t frames);
  void processUnit(uint8_t type, float* buffer, int32_t frames);
  void setUnitBeats(uint8_t type);
  bool typeHasTail(uint8_t type) const;
  bool paramIdle(uint8_t type) const;
  // Nothing to do for `type` at `target` (commanded or routed).
  bool idleAs(int32_t target, uint8_t type) const;
  const BeatClock* clock() const { return hasClock_ ? &clock_ : nullptr; }

  // Routing and fading.
  bool routingChanges() const;
  void routeCommanded();
  void forgetVoices();
  void startAfresh();
  bool silentSlice() const { return rampFrom_ <= 0.0f && rampTo_ <= 0.0f && warmLeft_ == kCold; }
  int32_t warmUpFrames(uint8_t type) const;
  bool fadedIn() const { return rampFrom_ >= 1.0f && rampTo_ >= 1.0f; }
  float rampAt(int32_t frame, int32_t frames) const;
  // The routed type over `wet` (a copy of its input), faded as it fades.
  void processFaded(float* wet, int32_t frames);
  void applyRamp(float* buffer, int32_t frames) const;
  bool routedUnit(uint8_t type) const;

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
  std::array<float, 2> lowCut_{};  // the low cut's low-pass memory
  float lowCutLevel_ = 0.0f;       // how far the low cut is faded in
  float lowCutCoefficient_ = 0.0f;
  std::vector<float> sendBuffer_;
  bool sendHasSignal_ = false;
  uint8_t routedType_ = kFxFilter;
  bool routedSend_ = false;
  int32_t routedTarget_ = kOff;
  bool refresh_ = false;         // a new beat length waits for the next routing
  uint8_t delayType_ = kFxEcho;  // the type that last ran the shared delay
  float level_ = 0.0f;           // how far the routed effect is faded in
  float rampFrom_ = 0.0f;        // this slice's fade
  float rampTo_ = 0.0f;
  int32_t fadeFrames_ = 240;
  // Frames the routed effect still runs unheard before it fades in; kCold
  // while it is not starting or running.
  static constexpr int32_t kCold = -1;
  static constexpr double kFlangerWarmUpSeconds = 0.010;
  static constexpr double kPitchWarmUpSeconds = 0.050;
  int32_t warmLeft_ = kCold;
  BeatClock clock_;
  bool hasClock_ = false;
  bool quantise_ = false;
};

}  // namespace zel
