#include "engine/deck/ChannelStrip.h"

#include <algorithm>
#include <cmath>

namespace zel {

namespace {

constexpr double kDefaultRate = 48000.0;

}  // namespace

void ChannelStrip::prepare(double sampleRate) {
  // A reopened device changes nothing that is heard: every gain stands at once
  // where its control has put it (all 1 the first time).
  updateLevelTargets();
  const double rate = sampleRate > 0.0 ? sampleRate : kDefaultRate;
  const double level = onePoleCoefficient(kLevelSeconds, sampleRate);
  const double band = onePoleCoefficient(kBandSeconds, sampleRate);
  for (Smoother* s : {&mainGain_, &cueGain_}) {
    s->coefficient = level;
    s->jumpTo(s->target);
  }
  for (Smoother* s : {&lowGain_, &midGain_, &highGain_}) {
    s->coefficient = band;
    s->jumpTo(s->target);
  }
  engageStep_ = static_cast<float>(1.0 / std::max(1.0, kEngageSeconds * rate));
  disengageStep_ = static_cast<float>(1.0 / std::max(1.0, kDisengageSeconds * rate));
  engaged_ = bandsNearUnity() ? 0.0f : 1.0f;
  bands_.prepare(kLowSplitHz, kHighSplitHz, rate);
}

void ChannelStrip::updateLevelTargets() {
  mainGain_.target = channelFader_ * trim_;
  cueGain_.target = trim_;
}

void ChannelStrip::setTrim(double gain) {
  if (toGainWithin(gain, kMaxTrim, trim_)) updateLevelTargets();
}

void ChannelStrip::setFader(double value) {
  if (toGainWithin(value, kMaxFader, channelFader_)) updateLevelTargets();
}

void ChannelStrip::setEqLow(double gain) {
  float g;
  if (!(gain >= 0.0) || !toGainWithin(gain, kMaxBandGain, g)) return;
  lowGain_.target = g;
  if (g > 0.0f) lastLowGain_ = g;
}

void ChannelStrip::setEqMid(double gain) {
  toGainWithin(gain, kMaxBandGain, midGain_.target);
}

void ChannelStrip::setEqHigh(double gain) {
  toGainWithin(gain, kMaxBandGain, highGain_.target);
}

// Every band asked for 1 and standing within kNearUnity of it: the strip
// counts as flat and leaves the crossovers.
bool ChannelStrip::bandsNearUnity() const {
  for (const Smoother* s : {&lowGain_, &midGain_, &highGain_}) {
    if (s->target != 1.0f || std::fabs(s->current - 1.0) > kNearUnity) return false;
  }
  return true;
}

// The crossovers are on their way in or out.
bool ChannelStrip::engaging() const {
  return bandsNearUnity() ? engaged_ > 0.0f : engaged_ < 1.0f;
}

// One frame of the equaliser's controls: the band gains stay put while the
// crossovers come in, and the crossovers leave once the gains stand at 1.
void ChannelStrip::stepBands(float& low, float& mid, float& high) {
  const bool flat = bandsNearUnity();
  if (!flat && engaged_ < 1.0f) {
    if (engaged_ <= 0.0f) bands_.clear();  // they come back from silence
    moveEngagement(std::min(1.0f, engaged_ + engageStep_));
    return;
  }
  low = lowGain_.step();
  mid = midGain_.step();
  high = highGain_.step();
  if (flat && engaged_ > 0.0f) moveEngagement(std::max(0.0f, engaged_ - disengageStep_));
}

void ChannelStrip::moveEngagement(float engaged) {
  engaged_ = engaged;
  // Eased at both ends: a split that starts or stops moving at once rings.
  const float t = std::clamp((engaged_ - kFadeShare) / (1.0f - kFadeShare), 0.0f, 1.0f);
  bands_.setSpread(t * t * (3.0f - 2.0f * t));
}

void ChannelStrip::clearFilterMemories() {
  bands_.clear();
}

void ChannelStrip::process(float* out, float* cueOut, int32_t frames) {
  peakL_ = peakR_ = 0.0f;
  if (frames <= 0) return;
  const bool ramping = !(mainGain_.settled() && cueGain_.settled() && lowGain_.settled() &&
                         midGain_.settled() && highGain_.settled()) ||
                       engaging();
  if (cueOut != nullptr) {
    ramping ? runEqualising<true, true>(out, cueOut, frames)
            : runEqualising<true, false>(out, cueOut, frames);
  } else {
    ramping ? runEqualising<false, true>(out, nullptr, frames)
            : runEqualising<false, false>(out, nullptr, frames);
  }
}

// The crossovers run only while they are engaged or on their way in.
template <bool kWithCue, bool kRamping>
void ChannelStrip::runEqualising(float* out, float* cueOut, int32_t frames) {
  if (engaged_ <= 0.0f && bandsNearUnity()) {
    // Flat counts as 1 exactly, so the gains settle where nothing is heard.
    for (Smoother* s : {&lowGain_, &midGain_, &highGain_}) s->jumpTo(s->target);
    run<kWithCue, kRamping, false>(out, cueOut, frames);
    return;
  }
  run<kWithCue, kRamping, true>(out, cueOut, frames);
}

// With the equaliser engaged, y is the input faded toward the bands' weighted
// sum; out of use, y is the input itself, bit-exact. Settled gains are read
// once per block instead of stepped per frame.
template <bool kWithCue, bool kRamping, bool kEqualising>
void ChannelStrip::run(float* out, float* cueOut, int32_t frames) {
  float main = mainGain_.value();
  float cue = cueGain_.value();
  float low = lowGain_.value();
  float mid = midGain_.value();
  float high = highGain_.value();
  float peaks[2] = {0.0f, 0.0f};
  for (int32_t i = 0; i < frames; ++i) {
    if constexpr (kRamping) {
      main = mainGain_.step();
      cue = cueGain_.step();
      if constexpr (kEqualising) stepBands(low, mid, high);
    }
    const float fade = std::min(1.0f, engaged_ / kFadeShare);
    for (int ch = 0; ch < 2; ++ch) {
      float& sample = out[2 * i + ch];
      float y = sample;
      if constexpr (kEqualising) {
        const BandSplit::Bands b = bands_.split(ch, y);
        y += (b.low * low + b.mid * mid + b.high * high - y) * fade;
      }
      if constexpr (kWithCue) cueOut[2 * i + ch] = y * cue;
      sample = y * main;
      peaks[ch] = std::max(peaks[ch], std::fabs(sample));
    }
  }
  peakL_ = peaks[0];
  peakR_ = peaks[1];
}

}  // namespace zel
