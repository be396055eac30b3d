#include "engine/deck/BandSplit.h"

#include <algorithm>
#include <cmath>

namespace zel {

namespace {

// The quality factors of a fourth-order Butterworth: 1 / (2 cos(pi/8)) and
// 1 / (2 cos(3 pi/8)).
constexpr double kFirstQ = 0.54119610;
constexpr double kSecondQ = 1.30656296;

// Where the splits start from: an eighth-order all-pass leaves a frequency
// far below its split all but untouched, so with both splits at a prewarped
// gain of 10 (about 0.47 of the rate) the bands add up to within 25 degrees of
// the input up to 12 kHz at 48 kHz. They glide down from there and back up
// there: a split glided down far below what it splits would hold a stale
// value in its low-pass for seconds.
constexpr double kStartGain = 20.0;

}  // namespace

void BandSplit::prepare(double lowHz, double highHz, double sampleRate) {
  lowFromLog_ = std::log(kStartGain);
  lowToLog_ = std::log(svfGain(lowHz, sampleRate));
  highFromLog_ = std::log(kStartGain);
  highToLog_ = std::log(svfGain(highHz, sampleRate));
  setSpread(1.0f);
  clear();
}

BandSplit::Sections BandSplit::sectionsFor(double g) {
  return {svfCoefficientsForGain(g, kFirstQ), svfCoefficientsForGain(g, kSecondQ)};
}

void BandSplit::setSpread(float spread) {
  const double s = std::clamp(static_cast<double>(spread), 0.0, 1.0);
  lowSplit_ = sectionsFor(std::exp(lowFromLog_ + (lowToLog_ - lowFromLog_) * s));
  highSplit_ = sectionsFor(std::exp(highFromLog_ + (highToLog_ - highFromLog_) * s));
}

void BandSplit::clear() {
  channels_ = {};
}

BandSplit::Pair BandSplit::crossover(const Sections& c, Crossover& s, float x) {
  const SvfOutputs first = s[0].tick(c[0], x);
  float low = s[1].tick(c[1], first.low).low;
  low = s[2].tick(c[0], low).low;
  low = s[3].tick(c[1], low).low;
  float high = s[4].tick(c[1], first.high).high;
  high = s[5].tick(c[0], high).high;
  high = s[6].tick(c[1], high).high;
  return {low, high};
}

// The high split first; the low split then divides what lies below it, and
// the high band passes the low split's all-pass so that all three bands keep
// one phase and add up flat.
BandSplit::Bands BandSplit::split(int channel, float x) {
  Channel& ch = channels_[channel];
  const Pair top = crossover(highSplit_, ch.high, x);
  const Pair bottom = crossover(lowSplit_, ch.low, top.low);
  float high = ch.highPhase[0].allPass(lowSplit_[0], top.high);
  high = ch.highPhase[1].allPass(lowSplit_[1], high);
  return {bottom.low, bottom.high, high};
}

}  // namespace zel
