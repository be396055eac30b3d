#include "engine/device/TimecodeStage.h"

#include <cmath>

namespace zel {

void TimecodeStage::create(double sampleRate) {
  sampleRate_ = sampleRate;
  exists_ = true;
  following_ = false;
  platterRpm_ = kRpm33;
  slices_ = 0;
}

void TimecodeStage::destroy() {
  exists_ = false;
  following_ = false;
}

void TimecodeStage::begin() {
  following_ = true;
  slices_ = 0;
}

TimecodeMotion TimecodeStage::process(const float* pair, uint32_t frames, double) {
  double left = 0, right = 0;
  for (uint32_t f = 0; f < frames; ++f) {
    left += std::fabs(pair[2 * f]);
    right += std::fabs(pair[2 * f + 1]);
  }
  lastLeft_ = left;
  lastRight_ = right;
  ++slices_;
  return {};
}

void TimecodeStage::end() {
  following_ = false;
}

void TimecodeStage::setNominalRpm(double rpm) {
  if (rpm > 0) platterRpm_ = rpm;
}

}  // namespace zel
