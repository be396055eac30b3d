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
  updateEqUse();
  const double level = onePoleCoefficient(kLevelSeconds, sampleRate);
  const double band = onePoleCoefficient(kBandSeconds, sampleRate);
  for (Smoother* s : {&mainGain_, &cueGain_}) {
    s->coefficient = level;
    s->jumpTo(s->target);
  }
  for (Smoother* s : {&lowGain_, &midGain_, &highGain_, &eqUse_}) {
    s->coefficient = band;
    s->jumpTo(s->target);
  }
  bands_.prepare(kLowSplitHz, kHighSplitHz, sampleRate > 0.0 ? sampleRate : kDefaultRate);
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
  updateEqUse();
}

void ChannelStrip::setEqMid(double gain) {
  if (toGainWithin(gain, kMaxBandGain, midGain_.target)) updateEqUse();
}

void ChannelStrip::setEqHigh(double gain) {
  if (toGainWithin(gain, kMaxBandGain, highGain_.target)) updateEqUse();
}

void ChannelStrip::updateEqUse() {
  const bool flat = lowGain_.target == 1.0f && midGain_.target == 1.0f && highGain_.target == 1.0f;
  eqUse_.target = flat ? 0.0f : 1.0f;
}

void ChannelStrip::clearFilterMemories() {
  bands_.clear();
}

void ChannelStrip::process(float* out, float* cueOut, int32_t frames) {
  peakL_ = peakR_ = 0.0f;
  if (frames <= 0) return;
  const bool ramping = !(mainGain_.settled() && cueGain_.settled() && lowGain_.settled() &&
                         midGain_.settled() && highGain_.settled() && eqUse_.settled());
  if (cueOut != nullptr) {
    ramping ? runEqualising<true, true>(out, cueOut, frames)
            : runEqualising<true, false>(out, cueOut, frames);
  } else {
    ramping ? runEqualising<false, true>(out, nullptr, frames)
            : runEqualising<false, false>(out, nullptr, frames);
  }
}

// The crossovers run only while the equaliser is in use; they start from
// silence when it comes back into use, while its fade-in is still near 0.
template <bool kWithCue, bool kRamping>
void ChannelStrip::runEqualising(float* out, float* cueOut, int32_t frames) {
  if (eqUse_.settled() && eqUse_.target == 0.0f) {
    run<kWithCue, kRamping, false>(out, cueOut, frames);
    return;
  }
  if (eqUse_.current == 0.0) bands_.clear();
  run<kWithCue, kRamping, true>(out, cueOut, frames);
}

// With the equaliser in use, y is the input faded toward the bands' weighted
// sum by the equaliser's use; out of use, y is the input itself, bit-exact.
// Settled gains are read once per block instead of stepped per frame.
template <bool kWithCue, bool kRamping, bool kEqualising>
void ChannelStrip::run(float* out, float* cueOut, int32_t frames) {
  float main = mainGain_.value();
  float cue = cueGain_.value();
  float low = lowGain_.value();
  float mid = midGain_.value();
  float high = highGain_.value();
  float use = eqUse_.value();
  float peaks[2] = {0.0f, 0.0f};
  for (int32_t i = 0; i < frames; ++i) {
    if constexpr (kRamping) {
      main = mainGain_.step();
      cue = cueGain_.step();
      low = lowGain_.step();
      mid = midGain_.step();
      high = highGain_.step();
      use = eqUse_.step();
    }
    for (int ch = 0; ch < 2; ++ch) {
      float& sample = out[2 * i + ch];
      float y = sample;
      if constexpr (kEqualising) {
        const BandSplit::Bands b = bands_.split(ch, y);
        y += (b.low * low + b.mid * mid + b.high * high - y) * use;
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
