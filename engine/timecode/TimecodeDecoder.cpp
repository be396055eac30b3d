#include "engine/timecode/TimecodeDecoder.h"

#include <algorithm>
#include <cmath>

namespace zel {

namespace {

// A faulty driver's NaN or infinity would poison the envelope for good.
double finiteOrZero(float sample) {
  return std::isfinite(sample) ? static_cast<double>(sample) : 0.0;
}

// Signs (left, right): (1, 1) 0, (1, 0) 1, (0, 0) 2, (0, 1) 3.
int quadrantOf(int left, int right) {
  if (left == 1) return right == 1 ? 0 : 1;
  return right == 1 ? 3 : 2;
}

}  // namespace

TimecodeDecoder::TimecodeDecoder(const TimecodeConfig& config,
                                 std::shared_ptr<const TimecodePositionTable> table,
                                 double sampleRate)
    : config_(config), table_(std::move(table)), sampleRate_(sampleRate) {
  const bool valid = config_.valid();
  samplesPerCycle_ = valid ? sampleRate_ / config_.carrierHz : 0.0;
  usable_ = valid && sampleRate_ > 0.0 && std::isfinite(samplesPerCycle_) &&
            samplesPerCycle_ >= kMinSamplesPerCycle;
  if (usable_) {
    attack_ = std::exp(-1.0 / (kAttackSeconds * sampleRate_));
    release_ = std::exp(-1.0 / (kReleaseSeconds * sampleRate_));
    speedTimeConstant_ = kSpeedSeconds * sampleRate_;
  }
  const bool tableWidth =
      valid && config_.codeBits > 0 && config_.codeBits <= TimecodePositionTable::kMaxBits;
  const uint32_t entries = tableWidth ? 1u << config_.codeBits : 0u;
  hasCode_ = tableWidth && table_ && !table_->empty() && table_->positions.size() == entries;
  if (hasCode_) {
    codeMask_ = entries - 1u;
    codeLength_ = table_->usableLength;
  }
}

void TimecodeDecoder::reset() {
  run_ = {};
}

void TimecodeDecoder::process(const float* interleaved, int32_t frames) {
  if (!usable_) return;
  for (int32_t f = 0; f < frames; ++f)
    frame(finiteOrZero(interleaved[2 * f]), finiteOrZero(interleaved[2 * f + 1]));
}

void TimecodeDecoder::processSeparate(const float* left, const float* right, int32_t frames) {
  if (!usable_) return;
  for (int32_t f = 0; f < frames; ++f) frame(finiteOrZero(left[f]), finiteOrZero(right[f]));
}

TimecodeDecoderState TimecodeDecoder::state() const {
  return {run_.speed,         static_cast<double>(run_.quarterSteps) / 4.0,
          run_.envelope,      run_.signal,
          run_.positionValid, run_.position};
}

void TimecodeDecoder::frame(double left, double right) {
  const double amplitude = std::sqrt(left * left + right * right);
  const double coefficient = run_.envelope < amplitude ? attack_ : release_;
  run_.envelope = (run_.envelope - amplitude) * coefficient + amplitude;
  if (run_.envelope < config_.minimumLevel) {
    if (run_.signal) loseSignal();
    run_.signal = false;
    ++run_.samplesSinceStep;
    return;
  }
  run_.signal = true;
  const double threshold = run_.envelope * kSignThreshold;
  if (left > threshold)
    run_.leftSign = 1;
  else if (left < -threshold)
    run_.leftSign = 0;
  if (right > threshold)
    run_.rightSign = 1;
  else if (right < -threshold)
    run_.rightSign = 0;
  ++run_.samplesSinceStep;
  const int quadrant = quadrantOf(run_.leftSign, run_.rightSign);
  const int previous = run_.quadrant;
  if (!run_.hasPhase) {
    run_.quadrant = quadrant;
    run_.hasPhase = true;
  } else if (quadrant != previous) {
    run_.quadrant = quadrant;
    takeQuadrant((quadrant - previous + 4) % 4, (quadrant < 2) != (previous < 2), amplitude);
  }
  boundSpeed();
}

void TimecodeDecoder::loseSignal() {
  ++run_.counters.signalLosses;
  run_.hasPhase = false;
  run_.bitsCollected = 0;
  run_.positionValid = false;
  run_.bitPending = false;
  run_.speed = 0.0;
  run_.runningPeak = 0.0;
}

// `change` is how far the quadrant moved (1, 2 or 3).
void TimecodeDecoder::takeQuadrant(int change, bool leftChanged, double amplitude) {
  if (change == 2) {  // a quadrant went by unseen: keep going the same way
    ++run_.counters.skippedQuadrants;
    run_.bitPending = false;
    step(run_.lastDirection);
    step(run_.lastDirection);
    return;
  }
  int direction = change == 1 ? 1 : -1;
  if (config_.polarity == 0) direction = -direction;
  step(direction);
  if (!leftChanged) return;
  if (run_.rightSign == config_.polarity) {
    decideBit(direction);
  } else {  // half a cycle in: the cycle's amplitude is its bit
    run_.bitPending = true;
    run_.bitPeak = amplitude;
    run_.bitDirection = direction;
  }
}

void TimecodeDecoder::step(int direction) {
  ++run_.counters.steps;
  run_.lastDirection = direction;
  run_.quarterSteps += direction;
  if (run_.samplesSinceStep > 0 && speedTimeConstant_ > 0.0) {
    const auto samples = static_cast<double>(run_.samplesSinceStep);
    const double instant = direction * 0.25 * samplesPerCycle_ / samples;
    const double weight = std::exp(-samples / speedTimeConstant_);
    run_.speed = (run_.speed - instant) * weight + instant;
  }
  run_.samplesSinceStep = 0;
}

// No step for a while: the speed can be at most what the next step would say.
void TimecodeDecoder::boundSpeed() {
  if (run_.samplesSinceStep < 1) return;
  const double bound = 0.375 * samplesPerCycle_ / static_cast<double>(run_.samplesSinceStep);
  run_.speed = std::clamp(run_.speed, -bound, bound);
}

void TimecodeDecoder::decideBit(int direction) {
  if (run_.bitPending && run_.bitDirection == direction) {
    run_.runningPeak = std::max(run_.runningPeak * kPeakDecay, run_.bitPeak);
    const int bit = run_.bitPeak > run_.runningPeak * config_.bitThreshold ? 1 : 0;
    ++run_.counters.bits;
    shiftIn(bit, direction);
  } else {
    ++run_.counters.rejectedBits;
  }
  run_.bitPending = false;
}

void TimecodeDecoder::shiftIn(int bit, int direction) {
  if (!hasCode_) return;
  const int32_t bits = config_.codeBits;
  const auto value = static_cast<uint32_t>(bit);
  run_.codeRegister = direction < 0 ? (value << (bits - 1)) | (run_.codeRegister >> 1)
                                    : ((run_.codeRegister << 1) | value) & codeMask_;
  if (run_.bitsCollected < bits) ++run_.bitsCollected;
  if (run_.bitsCollected < bits) return;
  readPosition(direction);
}

void TimecodeDecoder::readPosition(int direction) {
  int64_t found = table_->lookup(run_.codeRegister);
  if (found < 0 || found >= codeLength_) {
    ++run_.counters.codeErrors;
    miss(direction);
    return;
  }
  // Read backwards, the register ends at the oldest of its bits.
  if (direction < 0)
    found = (found + codeLength_ - (config_.codeBits - 1) % codeLength_) % codeLength_;
  if (!run_.positionValid) {
    run_.position = found;
    run_.positionValid = true;
    run_.misses = 0;
    run_.jumpCount = 0;
  } else if (near(found, advance(run_.position, direction))) {
    run_.position = found;
    run_.misses = 0;
    run_.jumpCount = 0;
  } else {
    considerJump(found, direction);
  }
}

// A reading away from the expected position: a misread, or the needle moved.
// Only a run of readings that follow each other is taken as a jump.
void TimecodeDecoder::considerJump(int64_t found, int direction) {
  const bool follows = run_.jumpCount > 0 && near(found, advance(run_.jumpCandidate, direction));
  run_.jumpCount = follows ? run_.jumpCount + 1 : 1;
  run_.jumpCandidate = found;
  if (run_.jumpCount >= kJumpReadings) {
    ++run_.counters.positionJumps;
    run_.position = found;
    run_.misses = 0;
    run_.jumpCount = 0;
    return;
  }
  miss(direction);
}

void TimecodeDecoder::miss(int direction) {
  if (!run_.positionValid) return;
  run_.position = advance(run_.position, direction);
  if (++run_.misses >= config_.codeBits) {
    run_.positionValid = false;
    run_.misses = 0;
  }
}

int64_t TimecodeDecoder::advance(int64_t position, int direction) const {
  return ((position + direction) % codeLength_ + codeLength_) % codeLength_;
}

bool TimecodeDecoder::near(int64_t a, int64_t b) const {
  const int64_t apart = a > b ? a - b : b - a;
  return std::min(apart, codeLength_ - apart) <= kNearPositions;
}

}  // namespace zel
