#include "engine/deck/ChannelStrip.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zel {

namespace {

// 1 - exp(-2 pi f / rate) clamped to 0..1: a one-pole low-pass at f.
float splitCoefficient(double hz, double sampleRate) {
  if (!(sampleRate > 0.0)) return 1.0f;
  const double c = 1.0 - std::exp(-2.0 * std::numbers::pi * hz / sampleRate);
  return static_cast<float>(std::clamp(c, 0.0, 1.0));
}

}  // namespace

void ChannelStrip::prepare(double sampleRate) {
  // A reopened device changes nothing that is heard: every gain stands at once
  // where its control has put it (all 1 the first time).
  updateLevelTargets();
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
  lowCoef_ = splitCoefficient(kLowSplitHz, sampleRate);
  highCoef_ = splitCoefficient(kHighSplitHz, sampleRate);
  clearFilterMemories();
}

void ChannelStrip::updateLevelTargets() {
  mainGain_.target = channelFader_ * trim_;
  cueGain_.target = trim_;
}

void ChannelStrip::setTrim(double gain) {
  if (toFiniteFloat(gain, trim_)) updateLevelTargets();
}

void ChannelStrip::setFader(double value) {
  if (toFiniteFloat(value, channelFader_)) updateLevelTargets();
}

void ChannelStrip::setEqLow(double gain) {
  float g;
  if (!toFiniteFloat(gain, g) || g < 0.0f) return;
  g += 0.0f;  // -0 counts as 0
  lowGain_.target = g;
  if (g > 0.0f) lastLowGain_ = g;
}

void ChannelStrip::setEqMid(double gain) {
  toFiniteFloat(gain, midGain_.target);
}

void ChannelStrip::setEqHigh(double gain) {
  toFiniteFloat(gain, highGain_.target);
}

void ChannelStrip::clearFilterMemories() {
  lowSplit_ = {};
  highSplit_ = {};
}

void ChannelStrip::process(float* out, float* cueOut, int32_t frames) {
  peakL_ = peakR_ = 0.0f;
  if (frames <= 0) return;
  const bool ramping = !(mainGain_.settled() && cueGain_.settled() && lowGain_.settled() &&
                         midGain_.settled() && highGain_.settled());
  if (cueOut != nullptr) {
    ramping ? run<true, true>(out, cueOut, frames) : run<true, false>(out, cueOut, frames);
  } else {
    ramping ? run<false, true>(out, nullptr, frames) : run<false, false>(out, nullptr, frames);
  }
}

// The bands are low, lowAndMid - low and x - lowAndMid, so they sum to x with
// no phase shift between them. Writing y as x plus each band times (gain - 1)
// is the same sum, and leaves the signal bit-exact when every gain is 1.
// Settled gains are read once per block instead of stepped per frame.
template <bool kWithCue, bool kRamping>
void ChannelStrip::run(float* out, float* cueOut, int32_t frames) {
  float main = mainGain_.value();
  float cue = cueGain_.value();
  float lowDelta = lowGain_.value() - 1.0f;
  float midDelta = midGain_.value() - 1.0f;
  float highDelta = highGain_.value() - 1.0f;
  float peaks[2] = {0.0f, 0.0f};
  for (int32_t i = 0; i < frames; ++i) {
    if constexpr (kRamping) {
      main = mainGain_.step();
      cue = cueGain_.step();
      lowDelta = lowGain_.step() - 1.0f;
      midDelta = midGain_.step() - 1.0f;
      highDelta = highGain_.step() - 1.0f;
    }
    for (int ch = 0; ch < 2; ++ch) {
      float& sample = out[2 * i + ch];
      const float x = sample;
      const float low = lowSplit_[ch] += lowCoef_ * (x - lowSplit_[ch]);
      const float lowAndMid = highSplit_[ch] += highCoef_ * (x - highSplit_[ch]);
      const float y =
          x + low * lowDelta + (lowAndMid - low) * midDelta + (x - lowAndMid) * highDelta;
      if constexpr (kWithCue) cueOut[2 * i + ch] = y * cue;
      sample = y * main;
      peaks[ch] = std::max(peaks[ch], std::fabs(sample));
    }
  }
  peakL_ = peaks[0];
  peakR_ = peaks[1];
}

}  // namespace zel
