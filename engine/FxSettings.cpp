/*
 * Keeps the effect unit's target, type, send, mix and per-type knob values, clamped to range as
 * they arrive. The current type decides which field the two general knobs, param and resonance,
 * write and which field is read back for reporting. A knob value therefore belongs to the type
 * that was set when it came in, and it is still there when that type returns.
 */
#include "engine/FxSettings.h"

#include <algorithm>

namespace zel {

namespace {

enum FxType : uint8_t {
  kNoEffect = 0,
  kFilter = 1,
  kEcho = 2,
  kFlanger = 3,
  kDelay = 4,
  kPingPong = 5,
  kLowCutEcho = 6,
  kSpiral = 7,
  kReverb = 8,
  kPhaser = 9,
  kGate = 10,
  kPitch = 11,
};

// Feedback ceilings stay below 1 so that repeats die away; a higher knob value is cut off here,
// not rescaled.
constexpr float kMaxDelayFeedback = 0.85f;
constexpr float kMaxFlangerFeedback = 0.72f;
constexpr float kMaxPhaserFeedback = 0.5f;

// The knob snaps to sevenths of its travel: [1/16 .. 4] beats.
float quantisedBeatKnob(float value) {
  // Seven positions, a sixth apart: 0.4 gives 2.4 + 0.5 = 2.9, truncated to 2, so 0.333. NaN
  // passes through the clamp and must be refused beforehand.
  const int k = std::min(6, static_cast<int>(std::clamp(value, 0.0f, 1.0f) * 6.0f + 0.5f));
  return static_cast<float>(k) / 6.0f;
}

bool tailRings(uint8_t type) {
  return type == kEcho || type == kDelay || type == kPingPong || type == kLowCutEcho ||
         type == kSpiral || type == kReverb;
}

}  // namespace

bool FxSettings::setTarget(int32_t target) {
  if (target == target_) return false;
  // Switching off a type with a tail returns false although the target has changed, so false does
  // not mean nothing happened. Moving from deck 3 to deck 5 returns true even with an echo.
  const bool letTailRing = target == kOff && tailRings(type_);
  target_ = target;
  return !letTailRing;
}

void FxSettings::setType(uint8_t type) {
  type_ = type;
  beatKnob_ = quantisedBeatKnob(beatKnob_);
}

bool FxSettings::setSend(bool send) {
  if (send == send_) return false;
  send_ = send;
  return true;
}

void FxSettings::setMix(float mix) {
  mix_ = std::clamp(mix, 0.0f, 1.0f);
}

void FxSettings::setParam(float value) {
  switch (type_) {
    case kNoEffect:
      return;
    case kFilter:
      filterAmount_ = std::clamp(value, -1.0f, 1.0f);
      return;
    case kFlanger:
      flangerSpeed_ = std::clamp(value, 0.0f, 1.0f);
      return;
    case kReverb:
      roomSize_ = std::clamp(value, 0.0f, 1.0f);
      return;
    case kPhaser:
      phaserSpeed_ = std::clamp(value, 0.0f, 1.0f);
      return;
    case kPitch:
      pitch_ = std::clamp(value, -1.0f, 1.0f);
      return;
    default:
      // The echoes, delay, ping-pong, spiral and gate share this one knob, so its setting carries
      // over between them.
      beatKnob_ = quantisedBeatKnob(value);
      return;
  }
}

void FxSettings::setResonance(float value) {
  switch (type_) {
    case kFilter:
      filterResonance_ = std::clamp(value, 0.0f, 1.0f);
      return;
    case kEcho:
    case kLowCutEcho:
      delayFeedback_ = std::clamp(value, 0.0f, kMaxDelayFeedback);
      return;
    case kFlanger:
      flangerFeedback_ = std::clamp(value, 0.0f, kMaxFlangerFeedback);
      return;
    case kPingPong:
      pingPongFeedback_ = std::clamp(value, 0.0f, kMaxDelayFeedback);
      return;
    case kSpiral:
      spiralFeedback_ = std::clamp(value, 0.0f, kMaxDelayFeedback);
      return;
    case kReverb:
      damping_ = std::clamp(value, 0.0f, 1.0f);
      return;
    case kPhaser:
      phaserFeedback_ = std::clamp(value, 0.0f, kMaxPhaserFeedback);
      return;
    case kGate:
      gateDuty_ = std::clamp(value, 0.05f, 0.95f);
      return;
    default:
      return;
  }
}

// Must pick the same field per type as setParam, or the reported knob would differ from the one
// being turned.
float FxSettings::reportedParam() const {
  switch (type_) {
    case kNoEffect:
      return 0.0f;
    case kFilter:
      return filterAmount_;
    case kFlanger:
      return flangerSpeed_;
    case kReverb:
      return roomSize_;
    case kPhaser:
      return phaserSpeed_;
    case kPitch:
      return pitch_;
    default:
      return beatKnob_;
  }
}

float FxSettings::reportedResonance() const {
  switch (type_) {
    case kFilter:
      return filterResonance_;
    case kEcho:
    case kLowCutEcho:
      return delayFeedback_;
    case kFlanger:
      return flangerFeedback_;
    case kPingPong:
      return pingPongFeedback_;
    case kSpiral:
      return spiralFeedback_;
    case kReverb:
      return damping_;
    case kPhaser:
      return phaserFeedback_;
    case kGate:
      return gateDuty_;
    // Types whose resonance setResonance ignores, such as delay and pitch, report 0.
    default:
      return 0.0f;
  }
}

}  // namespace zel
