#include "engine/effects/FxSlot.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zel {

namespace {

constexpr float kLowCutHz = 500.0f;
constexpr int kKnobSteps = 6;
constexpr std::array<double, kKnobSteps + 1> kKnobBeats = {0.0625, 0.125, 0.25, 0.5, 1.0, 2.0, 4.0};

int knobStep(float value) {
  return std::min(kKnobSteps, static_cast<int>(std::clamp(value, 0.0f, 1.0f) * kKnobSteps + 0.5f));
}

bool beatSynced(uint8_t type) {
  switch (type) {
    case kFxEcho:
    case kFxDelay:
    case kFxPingPong:
    case kFxLowCutEcho:
    case kFxSpiral:
    case kFxTrans:
    case kFxRoll:
    case kFxHelix:
    case kFxMobiusSaw:
    case kFxMobiusTri:
      return true;
    default:
      return false;
  }
}

// Switching these off lets their memory play out.
bool ringsOut(uint8_t type) {
  switch (type) {
    case kFxEcho:
    case kFxDelay:
    case kFxPingPong:
    case kFxLowCutEcho:
    case kFxSpiral:
    case kFxReverb:
      return true;
    default:
      return false;
  }
}

// Types that replace the signal (crossfaded at the mix); the others add to it.
bool crossfades(uint8_t type) {
  return type == kFxFilter || (type >= kFxTrans && type <= kFxHelix);
}

void addScaled(float* into, const float* from, std::size_t samples, float gain) {
  for (std::size_t i = 0; i < samples; ++i) into[i] += from[i] * gain;
}

}  // namespace

double FxSlot::knobBeats(float knob) {
  return kKnobBeats[knobStep(knob)];
}

void FxSlot::prepare(int32_t maxFrames, double sampleRate) {
  sampleRate_ = sampleRate > 0.0 ? sampleRate : ResonantFilter::kDefaultRate;
  filter_.setSampleRate(sampleRate_);
  delay_.prepare(sampleRate_);
  pingPong_.prepare(sampleRate_);
  spiral_.prepare(sampleRate_);
  spiral_.reset();
  flanger_.prepare(sampleRate_);
  reverb_.prepare(sampleRate_);
  phaser_.prepare(sampleRate_);
  gate_.prepare(sampleRate_);
  pitch_.prepare(sampleRate_);
  roll_.prepare(sampleRate_);
  sweep_.prepare(sampleRate_);
  sendBuffer_.assign(maxFrames > 0 ? 2 * static_cast<std::size_t>(maxFrames) : 0, 0.0f);
  lowCut_ = {};
  sendHasSignal_ = false;
}

void FxSlot::reset() {
  filter_.clear();
  delay_.reset();
  pingPong_.reset();
  spiral_.reset();
  flanger_.reset();
  reverb_.reset();
  phaser_.reset();
  gate_.reset();
  pitch_.reset();
  roll_.reset();
  sweep_.reset();
  lowCut_ = {};
  sendHasSignal_ = false;
}

void FxSlot::setTempo(double bpm) {
  delay_.setTempo(bpm);
  pingPong_.setTempo(bpm);
  spiral_.setTempo(bpm);
  gate_.setTempo(bpm);
  roll_.setTempo(bpm);
  sweep_.setTempo(bpm);
}

void FxSlot::setType(uint8_t type) {
  type_ = type;
  beatKnob_ = static_cast<float>(knobStep(beatKnob_)) / kKnobSteps;
  if (beatSynced(type_)) setUnitBeats();
  reset();
}

void FxSlot::setSend(bool send) {
  if (send == send_) return;
  send_ = send;
  reset();
}

void FxSlot::setTarget(int32_t target) {
  if (target == target_) return;
  target_ = target;
  if (target == kOff && ringsOut(type_)) {
    sendHasSignal_ = false;
    return;
  }
  reset();
}

void FxSlot::kill() {
  target_ = kOff;
  reset();
}

void FxSlot::setMix(float mix) {
  mix_ = std::clamp(mix, 0.0f, 1.0f);
}

void FxSlot::setParam(float value) {
  switch (type_) {
    case kFxNone:
      return;
    case kFxFilter:
      filter_.setAmount(value);
      return;
    case kFxFlanger:
      flanger_.setSpeed(value);
      return;
    case kFxReverb:
      reverb_.setRoomSize(value);
      return;
    case kFxPhaser:
      phaser_.setSpeed(value);
      return;
    case kFxPitch:
      pitch_.setPitch(value);
      return;
    default:
      beatKnob_ = static_cast<float>(knobStep(value)) / kKnobSteps;
      setUnitBeats();
      return;
  }
}

void FxSlot::setResonance(float value) {
  switch (type_) {
    case kFxFilter:
      filter_.setResonance(value);
      return;
    case kFxEcho:
    case kFxLowCutEcho:
      delay_.setFeedback(value);
      return;
    case kFxFlanger:
      flanger_.setFeedback(value);
      return;
    case kFxPingPong:
      pingPong_.setFeedback(value);
      return;
    case kFxSpiral:
      spiral_.setFeedback(value);
      return;
    case kFxReverb:
      reverb_.setDamping(value);
      return;
    case kFxPhaser:
      phaser_.setFeedback(value);
      return;
    case kFxTrans:
      gate_.setDuty(value);
      gateDutyShown_ = gate_.duty();
      return;
    default:
      return;
  }
}

void FxSlot::setUnitBeats() {
  const double beats = knobBeats(beatKnob_);
  switch (type_) {
    case kFxEcho:
    case kFxDelay:
    case kFxLowCutEcho:
      delay_.setBeats(beats);
      return;
    case kFxPingPong:
      pingPong_.setBeats(beats);
      return;
    case kFxSpiral:
      spiral_.setBeats(beats);
      return;
    case kFxTrans:
      gate_.setBeats(beats);
      return;
    case kFxRoll:
    case kFxHelix:
      roll_.setBeats(beats);
      return;
    case kFxMobiusSaw:
    case kFxMobiusTri:
      sweep_.setBeats(beats);
      return;
    default:
      return;
  }
}

float FxSlot::reportedParam() const {
  switch (type_) {
    case kFxNone:
      return 0.0f;
    case kFxFilter:
      return filter_.amount;
    case kFxFlanger:
      return flanger_.speed();
    case kFxReverb:
      return reverb_.roomSize();
    case kFxPhaser:
      return phaser_.speed();
    case kFxPitch:
      return pitch_.pitch();
    default:
      return beatKnob_;
  }
}

float FxSlot::reportedResonance() const {
  switch (type_) {
    case kFxFilter:
      return filter_.resonance;
    case kFxEcho:
    case kFxLowCutEcho:
      return delay_.feedback();
    case kFxFlanger:
      return flanger_.feedback();
    case kFxPingPong:
      return pingPong_.feedback();
    case kFxSpiral:
      return spiral_.feedback();
    case kFxReverb:
      return reverb_.damping();
    case kFxPhaser:
      return phaser_.feedback();
    case kFxTrans:
      return gateDutyShown_;
    default:
      return 0.0f;
  }
}

bool FxSlot::isIdle() const {
  if (target_ == kOff || type_ == kFxNone || !(mix_ > 0.0f)) return true;
  switch (type_) {
    case kFxFilter:
      return !(std::fabs(filter_.amount) >= ResonantFilter::kBypassAmount);
    case kFxFlanger:
      return !(flanger_.speed() > 0.0f);
    case kFxPhaser:
      return !(phaser_.speed() > 0.0f);
    case kFxPitch:
      return !(std::fabs(pitch_.pitch()) >= PitchShifter::kDeadZone);
    default:
      return false;
  }
}

void FxSlot::process(float* buffer, int32_t frames) {
  if (buffer == nullptr || frames <= 0) return;
  switch (type_) {
    case kFxFilter:
      filter_.run(buffer, frames);
      return;
    case kFxEcho:
      delay_.process(buffer, frames);
      return;
    case kFxDelay:
      processDelayOnce(buffer, frames);
      return;
    case kFxLowCutEcho:
      processLowCutEcho(buffer, frames);
      return;
    case kFxPingPong:
      pingPong_.process(buffer, frames);
      return;
    case kFxSpiral:
      spiral_.process(buffer, frames);
      return;
    default:
      processUnit(buffer, frames);
      return;
  }
}

// The types whose unit needs nothing from the slot around it.
void FxSlot::processUnit(float* buffer, int32_t frames) {
  switch (type_) {
    case kFxFlanger:
      flanger_.process(buffer, frames);
      return;
    case kFxReverb:
      reverb_.process(buffer, frames);
      return;
    case kFxPhaser:
      phaser_.process(buffer, frames);
      return;
    case kFxTrans:
      gate_.process(buffer, frames);
      return;
    case kFxPitch:
      pitch_.process(buffer, frames);
      return;
    case kFxRoll:
    case kFxHelix:
      roll_.setAccelerate(type_ == kFxHelix);
      roll_.process(buffer, frames);
      return;
    case kFxMobiusSaw:
    case kFxMobiusTri:
      sweep_.setTriangle(type_ == kFxMobiusTri);
      sweep_.process(buffer, frames);
      return;
    default:
      return;
  }
}

// Delay repeats once: no feedback for the block, the stored one kept.
void FxSlot::processDelayOnce(float* buffer, int32_t frames) {
  const float stored = delay_.feedback();
  delay_.setFeedback(0.0f);
  delay_.process(buffer, frames);
  delay_.setFeedback(stored);
}

void FxSlot::processLowCutEcho(float* buffer, int32_t frames) {
  delay_.process(buffer, frames);
  const float coefficient = 1.0f - std::exp(-2.0f * std::numbers::pi_v<float> * kLowCutHz /
                                            static_cast<float>(sampleRate_));
  for (int32_t f = 0; f < frames; ++f) {
    for (int channel = 0; channel < 2; ++channel) {
      float& x = buffer[2 * f + channel];
      lowCut_[channel] += coefficient * (x - lowCut_[channel]);
      x -= lowCut_[channel];
    }
  }
}

bool FxSlot::roomFor(int32_t frames) const {
  return frames > 0 && 2 * static_cast<std::size_t>(frames) <= sendBuffer_.size();
}

void FxSlot::insert(float* buffer, int32_t frames) {
  if (buffer == nullptr || frames <= 0 || isIdle()) return;
  const std::size_t samples = 2 * static_cast<std::size_t>(frames);
  float* wet = sendBuffer_.data();
  if (!crossfades(type_)) {
    if (!roomFor(frames)) return;
    std::copy_n(buffer, samples, wet);
    process(wet, frames);
    addScaled(buffer, wet, samples, mix_);
    return;
  }
  if (mix_ < 1.0f && roomFor(frames)) {
    std::copy_n(buffer, samples, wet);
    process(wet, frames);
    for (std::size_t i = 0; i < samples; ++i) buffer[i] = buffer[i] * (1.0f - mix_) + wet[i] * mix_;
    return;
  }
  process(buffer, frames);
}

void FxSlot::clearSend(int32_t frames) {
  sendHasSignal_ = false;
  const std::size_t samples = 2 * static_cast<std::size_t>(std::max(frames, 0));
  std::fill_n(sendBuffer_.data(), std::min(samples, sendBuffer_.size()), 0.0f);
}

void FxSlot::addToSend(const float* buffer, int32_t frames) {
  if (buffer == nullptr || !roomFor(frames)) return;
  addScaled(sendBuffer_.data(), buffer, 2 * static_cast<std::size_t>(frames), 1.0f);
  sendHasSignal_ = true;
}

bool FxSlot::sendReturn(float* out, int32_t frames) {
  if (out == nullptr || !roomFor(frames) || !(mix_ > 0.0f) || isIdle()) return false;
  if (!sendHasSignal_ && !hasTail()) return false;
  playSendBuffer(out, frames);
  return true;
}

bool FxSlot::tail(float* out, int32_t frames) {
  if (out == nullptr || target_ != kOff || !hasTail() || !(mix_ > 0.0f) || !roomFor(frames)) {
    return false;
  }
  std::fill_n(sendBuffer_.data(), 2 * static_cast<std::size_t>(frames), 0.0f);
  playSendBuffer(out, frames);
  return true;
}

void FxSlot::playSendBuffer(float* out, int32_t frames) {
  const std::size_t samples = 2 * static_cast<std::size_t>(frames);
  process(sendBuffer_.data(), frames);
  for (std::size_t i = 0; i < samples; ++i) out[i] = sendBuffer_[i] * mix_;
}

bool FxSlot::hasTail() const {
  switch (type_) {
    case kFxEcho:
    case kFxDelay:
    case kFxLowCutEcho:
      return delay_.hasTail();
    case kFxPingPong:
      return pingPong_.hasTail();
    case kFxSpiral:
      return spiral_.hasTail();
    case kFxReverb:
      return reverb_.hasTail();
    default:
      return false;
  }
}

}  // namespace zel
