/*
 * Runs one chosen effect at a time on a signal and moves between effects through short fades.
 * Setters record what is commanded; beginSlice() compares that with what is routed, fades the old
 * effect to zero and only then adopts the new one, so the processing calls work from the routed
 * state. Within a slice the audio goes either through insert() or through clearSend(), addToSend()
 * and sendReturn(). tail() then plays delays and reverb that ring without being routed. All these
 * paths share one scratch buffer, so their order matters.
 */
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
  // Rounds to the nearest of seven positions: 0.7 gives 0.7 * 6 + 0.5 = 4.7, cut to step 4, which
  // is one beat.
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

bool usesDelay(uint8_t type) {
  return type == kFxEcho || type == kFxDelay || type == kFxLowCutEcho;
}

// The delays: they take a new length at once and glide or crossfade to it.
bool delayFamily(uint8_t type) {
  return usesDelay(type) || type == kFxPingPong || type == kFxSpiral;
}

// Switching these off lets their memory play out.
bool ringsOut(uint8_t type) {
  return delayFamily(type) || type == kFxReverb;
}

// The unit a type runs on, so types sharing one are told apart from others.
uint8_t unitOf(uint8_t type) {
  if (usesDelay(type)) return kFxEcho;
  if (type == kFxHelix) return kFxRoll;
  if (type == kFxMobiusTri) return kFxMobiusSaw;
  return type;
}

// Types that replace the signal (crossfaded at the mix); the others add to it.
bool crossfades(uint8_t type) {
  // The range test relies on the enum order: it takes in Trans, Pitch, Roll and Helix (10 to 13).
  // A type inserted among them would be crossfaded too.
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
  // Two floats per frame, as the audio is interleaved. This size is the limit roomFor() checks, so
  // later slices never need to allocate.
  sendBuffer_.assign(maxFrames > 0 ? 2 * static_cast<std::size_t>(maxFrames) : 0, 0.0f);
  // 240 frames at 48 kHz. At least 1, because the fade steps divide by it.
  fadeFrames_ = std::max(1, static_cast<int32_t>(kFadeSeconds * sampleRate_));
  // One-pole low-pass coefficient for the cut frequency, about 0.063 at 48 kHz; cutLows()
  // subtracts that low-pass from the signal.
  lowCutCoefficient_ = 1.0f - std::exp(-2.0f * std::numbers::pi_v<float> * kLowCutHz /
                                       static_cast<float>(sampleRate_));
  reset();
}

void FxSlot::reset() {
  delay_.reset();
  pingPong_.reset();
  spiral_.reset();
  reverb_.reset();
  forgetVoices();
  lowCut_ = {};
  lowCutLevel_ = 0.0f;
  sendHasSignal_ = false;
  level_ = rampFrom_ = rampTo_ = 0.0f;
  // With the level at zero and the warm-up cold, the next beginSlice() takes the same path as a
  // fresh start.
  warmLeft_ = kCold;
  routeCommanded();
}

// The effects that do not ring out start afresh each time they fade in.
void FxSlot::forgetVoices() {
  filter_.clear();
  flanger_.reset();
  phaser_.reset();
  gate_.reset();
  pitch_.reset();
  roll_.reset();
  sweep_.reset();
}

bool FxSlot::routingChanges() const {
  return refresh_ || routedType_ != type_ || routedSend_ != send_ || routedTarget_ != target_;
}

void FxSlot::routeCommanded() {
  routedType_ = type_;
  routedSend_ = send_;
  routedTarget_ = target_;
  refresh_ = false;
  // Remembers which of the three types sharing the delay line ran last, so tail() can play its
  // echoes with the same low cut.
  if (usesDelay(type_)) delayType_ = type_;
  if (beatSynced(type_)) setUnitBeats(type_);
  sendHasSignal_ = false;
}

// Sets the fade for one slice. At 48 kHz with 128-frame slices a step is 128 / 240 = 0.53, so a
// type change takes the level from 1 to 0.47 to 0 in two slices; the third slice routes the new
// type and starts its fade in. While a change is pending `on` is false, which is what drives the
// fade out.
void FxSlot::beginSlice(int32_t frames) {
  if (frames <= 0) return;
  if (level_ <= 0.0f && routingChanges()) routeCommanded();
  const bool on = !routingChanges() && routedTarget_ != kOff && routedType_ != kFxNone;
  rampFrom_ = level_;
  if (!on) {
    warmLeft_ = kCold;
  } else if (level_ <= 0.0f && warmLeft_ == kCold) {
    startAfresh();
    warmLeft_ = warmUpFrames(routedType_);
  }
  if (on && warmLeft_ > 0) {
    // For the flanger at 48 kHz 480 frames count down as 352, 224, 96, 0 in slices of 128. The
    // level stays 0 for those four slices, and the fade begins in the fifth.
    warmLeft_ = std::max(0, warmLeft_ - frames);
    rampTo_ = level_;
    return;
  }
  const float step = static_cast<float>(frames) / static_cast<float>(fadeFrames_);
  level_ = on ? std::min(1.0f, level_ + step) : std::max(0.0f, level_ - step);
  rampTo_ = level_;
}

// The flanger and the pitch shifter read their recent input: they run
// unheard until their ring holds it, so their output never jumps out of a
// cleared ring.
int32_t FxSlot::warmUpFrames(uint8_t type) const {
  double seconds = 0.0;
  if (type == kFxFlanger) seconds = kFlangerWarmUpSeconds;
  if (type == kFxPitch) seconds = kPitchWarmUpSeconds;
  return static_cast<int32_t>(seconds * sampleRate_);
}

// Fading in from silence: the voices start anew, and so does a delay or the
// reverb that no longer rings (a ringing one plays on into the new input).
void FxSlot::startAfresh() {
  forgetVoices();
  // Must be asked before any reset of the delay or reverb, since clearing the unit would also end
  // the echoes that are meant to play on.
  if (typeHasTail(routedType_)) return;
  switch (unitOf(routedType_)) {
    case kFxEcho:
      delay_.reset();
      return;
    case kFxPingPong:
      pingPong_.reset();
      return;
    case kFxSpiral:
      spiral_.reset();
      return;
    case kFxReverb:
      reverb_.reset();
      return;
    default:
      return;
  }
}

// The fade's gain at `frame` of a slice of `frames`, straight from its start
// to its end.
float FxSlot::rampAt(int32_t frame, int32_t frames) const {
  // Counting from frame + 1 makes the last frame land exactly on rampTo_, where the next slice
  // starts. From 0 to 0.5 over 128 frames, the first gain is 0.5 / 128 and the last is 0.5.
  return rampFrom_ +
         (rampTo_ - rampFrom_) * static_cast<float>(frame + 1) / static_cast<float>(frames);
}

void FxSlot::applyRamp(float* buffer, int32_t frames) const {
  if (fadedIn()) return;
  for (int32_t f = 0; f < frames; ++f) {
    const float gain = rampAt(f, frames);
    buffer[2 * f] *= gain;
    buffer[2 * f + 1] *= gain;
  }
}

// Delays and the reverb fade what goes in, so their echoes ring on; the
// others fade what comes out.
void FxSlot::processFaded(float* wet, int32_t frames) {
  if (ringsOut(routedType_)) {
    applyRamp(wet, frames);
    processAs(routedType_, wet, frames);
    return;
  }
  processAs(routedType_, wet, frames);
  applyRamp(wet, frames);
}

void FxSlot::setTempo(double bpm) {
  delay_.setTempo(bpm);
  pingPong_.setTempo(bpm);
  spiral_.setTempo(bpm);
  gate_.setTempo(bpm);
  roll_.setTempo(bpm);
  sweep_.setTempo(bpm);
}

void FxSlot::setBeatClock(const BeatClock* clock, bool quantise) {
  hasClock_ = clock != nullptr;
  // The clock is copied, so the caller's object need not outlive this call.
  if (hasClock_) clock_ = *clock;
  quantise_ = quantise;
}

// The delays take a new length at once (they glide or crossfade to it);
// the other units take theirs when the new type is routed.
void FxSlot::setType(uint8_t type) {
  type_ = type;
  beatKnob_ = static_cast<float>(knobStep(beatKnob_)) / kKnobSteps;
  if (delayFamily(type_)) setUnitBeats(type_);
}

void FxSlot::setSend(bool send) {
  send_ = send;
}

void FxSlot::setTarget(int32_t target) {
  target_ = target;
}

void FxSlot::kill() {
  // The target goes off before reset(), because reset() routes whatever is commanded; this way the
  // effect is off at once, with no fade out.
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
    default: {
      const float knob = static_cast<float>(knobStep(value)) / kKnobSteps;
      // Small knob moves within one step end here, so they don't make a running gate, roll or
      // sweep fade out and in again.
      if (knob == beatKnob_) return;
      beatKnob_ = knob;
      if (delayFamily(type_)) {
        setUnitBeats(type_);
      } else {
        // Leaves the unit's old length in place until it has faded out; routeCommanded() then sets
        // the new one.
        refresh_ = true;
      }
      return;
    }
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
      // Reads the duty back from the gate, so the reported value is what the gate holds and not
      // the raw input.
      gateDutyShown_ = gate_.duty();
      return;
    // Delay lands here: it ignores this control, so the feedback set for Echo survives a visit to
    // Delay.
    default:
      return;
  }
}

// Copies the current knob length into the unit behind `type`. Types that share a unit share its
// length, so the last one set wins.
void FxSlot::setUnitBeats(uint8_t type) {
  const double beats = knobBeats(beatKnob_);
  switch (type) {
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
  // Asks about the commanded state, while insert() and sendReturn() ask about the routed one; the
  // two differ while an old effect fades out.
  return idleAs(target_, type_);
}

bool FxSlot::idleAs(int32_t target, uint8_t type) const {
  // Written as !(x > 0) so that a NaN counts as idle; paramIdle() phrases its tests the same way.
  return target == kOff || type == kFxNone || !(mix_ > 0.0f) || paramIdle(type);
}

bool FxSlot::paramIdle(uint8_t type) const {
  switch (type) {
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

void FxSlot::processAs(uint8_t type, float* buffer, int32_t frames) {
  if (buffer == nullptr || frames <= 0) return;
  switch (type) {
    case kFxFilter:
      filter_.run(buffer, frames);
      return;
    case kFxEcho:
    case kFxLowCutEcho:
      delay_.process(buffer, frames);
      // Called for plain Echo too, with the cut switched off, so that the level can fade down
      // after Low-cut echo.
      cutLows(buffer, frames, type == kFxLowCutEcho);
      return;
    case kFxDelay:
      processDelayOnce(buffer, frames);
      cutLows(buffer, frames, false);
      return;
    case kFxPingPong:
      pingPong_.process(buffer, frames);
      return;
    case kFxSpiral:
      spiral_.process(buffer, frames);
      return;
    default:
      processUnit(type, buffer, frames);
      return;
  }
}

// The types whose unit needs nothing from the slot around it.
void FxSlot::processUnit(uint8_t type, float* buffer, int32_t frames) {
  switch (type) {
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
      gate_.process(buffer, frames, clock(), quantise_);
      return;
    case kFxPitch:
      pitch_.process(buffer, frames);
      return;
    case kFxRoll:
    case kFxHelix:
      // Roll and Helix share this unit, so the mode is set before each run.
      roll_.setAccelerate(type == kFxHelix);
      roll_.process(buffer, frames, clock(), quantise_);
      return;
    case kFxMobiusSaw:
    case kFxMobiusTri:
      sweep_.setTriangle(type == kFxMobiusTri);
      sweep_.process(buffer, frames, clock(), quantise_);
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
  // Restored before returning, so feedback() keeps reporting the stored value and Echo finds it
  // again.
  delay_.setFeedback(stored);
}

// Echo, Delay and Low-cut echo share one delay line, so its output runs on
// from one type into the next: the low cut fades in and out over the fade
// time instead of coming or going at once, and its filter runs under every
// type so that it is warm when it fades in.
void FxSlot::cutLows(float* buffer, int32_t frames, bool on) {
  const float target = on ? 1.0f : 0.0f;
  const float step = 1.0f / static_cast<float>(fadeFrames_);
  for (int32_t f = 0; f < frames; ++f) {
    lowCutLevel_ =
        on ? std::min(target, lowCutLevel_ + step) : std::max(target, lowCutLevel_ - step);
    for (int channel = 0; channel < 2; ++channel) {
      float& x = buffer[2 * f + channel];
      // The low-pass takes in the sample before its share is subtracted. At level 1 this leaves
      // the highs; at level 0 the sample passes unchanged while the filter still follows it.
      lowCut_[channel] += lowCutCoefficient_ * (x - lowCut_[channel]);
      x -= lowCutLevel_ * lowCut_[channel];
    }
  }
}

bool FxSlot::roomFor(int32_t frames) const {
  // Slices longer than prepare() allowed for are refused, since growing the buffer would allocate
  // on the audio thread.
  return frames > 0 && 2 * static_cast<std::size_t>(frames) <= sendBuffer_.size();
}

bool FxSlot::routedUnit(uint8_t type) const {
  // Compares units, not types: with Echo routed, a Delay tail counts as routed as well, because
  // both live in the same line.
  return routedTarget_ != kOff && unitOf(routedType_) == unitOf(type);
}

void FxSlot::insert(float* buffer, int32_t frames) {
  // The silent test still lets a warming effect through: its gain is zero, but its ring has to
  // fill.
  if (buffer == nullptr || frames <= 0 || silentSlice() || idleAs(routedTarget_, routedType_)) {
    return;
  }
  const std::size_t samples = 2 * static_cast<std::size_t>(frames);
  float* wet = sendBuffer_.data();
  if (!crossfades(routedType_)) {
    if (!roomFor(frames)) return;
    // The scratch copy overwrites whatever the send has collected, so a slice must not mix
    // insert() with the send calls.
    std::copy_n(buffer, samples, wet);
    processFaded(wet, frames);
    // The dry signal stays at full level and the wet is added on top; mix_ scales only the wet
    // part.
    addScaled(buffer, wet, samples, mix_);
    return;
  }
  // At full mix and full level the blend weight would be 1 throughout, so the copy is skipped and
  // the effect runs in place.
  if ((mix_ >= 1.0f && fadedIn()) || !roomFor(frames)) {
    processAs(routedType_, buffer, frames);
    return;
  }
  std::copy_n(buffer, samples, wet);
  processAs(routedType_, wet, frames);
  for (int32_t f = 0; f < frames; ++f) {
    // Mix and fade multiply into one weight: mix 0.5 at half fade moves the sample a quarter of
    // the way to the wet signal.
    const float w = mix_ * rampAt(f, frames);
    float* x = buffer + 2 * f;
    const float* y = wet + 2 * f;
    x[0] += (y[0] - x[0]) * w;
    x[1] += (y[1] - x[1]) * w;
  }
}

void FxSlot::clearSend(int32_t frames) {
  sendHasSignal_ = false;
  const std::size_t samples = 2 * static_cast<std::size_t>(std::max(frames, 0));
  std::fill_n(sendBuffer_.data(), std::min(samples, sendBuffer_.size()), 0.0f);
}

void FxSlot::addToSend(const float* buffer, int32_t frames) {
  // Adds to what is there, so several sources can share the send, provided clearSend() ran first
  // in the slice.
  if (buffer == nullptr || !roomFor(frames)) return;
  addScaled(sendBuffer_.data(), buffer, 2 * static_cast<std::size_t>(frames), 1.0f);
  sendHasSignal_ = true;
}

bool FxSlot::sendReturn(float* out, int32_t frames) {
  if (out == nullptr || !roomFor(frames) || silentSlice() || idleAs(routedTarget_, routedType_)) {
    return false;
  }
  // Without input, a routed delay or reverb must still run to give out its echoes; other types
  // have nothing to return.
  if (!sendHasSignal_ && !typeHasTail(routedType_)) return false;
  const std::size_t samples = 2 * static_cast<std::size_t>(frames);
  // Works in place, so afterwards the buffer holds wet signal and needs clearSend() before it
  // collects again.
  processFaded(sendBuffer_.data(), frames);
  for (std::size_t i = 0; i < samples; ++i) out[i] = sendBuffer_[i] * mix_;
  return true;
}

// Every delay and the reverb that rings without being routed plays out here,
// each as the type that last ran it.
bool FxSlot::tail(float* out, int32_t frames) {
  if (out == nullptr || !(mix_ > 0.0f) || !roomFor(frames)) return false;
  const std::size_t samples = 2 * static_cast<std::size_t>(frames);
  bool playing = false;
  for (uint8_t type : {delayType_, uint8_t{kFxPingPong}, uint8_t{kFxSpiral}, uint8_t{kFxReverb}}) {
    // A routed unit is already run by insert() or sendReturn(); running it here too would advance
    // its ring twice in one slice.
    if (routedUnit(type) || !typeHasTail(type)) continue;
    // `out` is cleared only once something plays, so it stays untouched when the result is false.
    if (!playing) std::fill_n(out, samples, 0.0f);
    playing = true;
    // Feeds silence in, so only what the unit still remembers comes out. This wipes the collected
    // send, so tail() has to follow sendReturn().
    std::fill_n(sendBuffer_.data(), samples, 0.0f);
    processAs(type, sendBuffer_.data(), frames);
    addScaled(out, sendBuffer_.data(), samples, mix_);
  }
  return playing;
}

bool FxSlot::hasTail() const {
  return delay_.hasTail() || pingPong_.hasTail() || spiral_.hasTail() || reverb_.hasTail();
}

bool FxSlot::typeHasTail(uint8_t type) const {
  switch (type) {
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
