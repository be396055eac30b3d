#include "engine/timecode/TimecodeDecoder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace zel {

namespace {

// A faulty driver's NaN or infinity would poison the envelope for good.
double finiteOrZero(float sample) {
  return std::isfinite(sample) ? static_cast<double>(sample) : 0.0;
}

// The nearest whole number of cycles taken off: -0.5..0.5.
double wrapCycles(double cycles) {
  return cycles - std::nearbyint(cycles);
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
            samplesPerCycle_ >= kMinSamplesPerCycle && samplesPerCycle_ <= kMaxSamplesPerCycle;
  if (usable_) {
    attack_ = std::exp(-1.0 / (kAttackSeconds * sampleRate_));
    release_ = std::exp(-1.0 / (kReleaseSeconds * sampleRate_));
    // Sized for at most the highest device rate: absurd rates get no huge history.
    const double windowRate = std::min(sampleRate_, kMaxWindowRate);
    speedWindow_ = std::max(1, static_cast<int32_t>(std::lround(kSpeedWindowSeconds * windowRate)));
    averageSamples_ =
        std::max(1, static_cast<int32_t>(std::lround(kPhaseAverageSeconds * windowRate)));
    maxGapSamples_ = std::llround(kMaxGapSeconds * windowRate);
    maxSpikeSamples_ = std::llround(kMaxSpikeSeconds * windowRate);
    spikeSettleSamples_ = std::llround(kSpikeSettleSeconds * windowRate);
    phaseHistory_.assign(static_cast<size_t>(speedWindow_ + averageSamples_), 0.0);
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
  const CallStart start = beginCall();
  for (int32_t f = 0; f < frames; ++f)
    frame(finiteOrZero(interleaved[2 * f]), finiteOrZero(interleaved[2 * f + 1]));
  finishCall(frames, start);
}

void TimecodeDecoder::processSeparate(const float* left, const float* right, int32_t frames) {
  if (!usable_) return;
  const CallStart start = beginCall();
  for (int32_t f = 0; f < frames; ++f) frame(finiteOrZero(left[f]), finiteOrZero(right[f]));
  finishCall(frames, start);
}

TimecodeDecoderState TimecodeDecoder::state() const {
  return {run_.speed, run_.phase, run_.envelope, run_.signal, run_.positionValid, run_.position};
}

TimecodeDecoder::CallStart TimecodeDecoder::beginCall() const {
  if (run_.phaseSamples < averageSamples_) return {};
  return {true, phaseBack(0)};
}

// The speed is the phase travelled over the call, so that a deck moved by it
// for the call's length ends where the record is; over the last speed window
// when the call is shorter, or when the phase was taken during it.
void TimecodeDecoder::finishCall(int32_t frames, const CallStart& start) {
  if (frames <= 0 || run_.phaseSamples < averageSamples_ + 1) return;
  const double now = phaseBack(0);
  if (start.known && frames >= speedWindow_ && run_.phaseSamples >= frames + averageSamples_) {
    run_.speed = (now - start.phase) * samplesPerCycle_ / frames;
    return;
  }
  const int64_t span = std::min<int64_t>(speedWindow_, run_.phaseSamples - averageSamples_);
  run_.speed = (now - phaseBack(span)) * samplesPerCycle_ / static_cast<double>(span);
}

double TimecodeDecoder::phaseBack(int64_t back) const {
  const auto size = static_cast<int64_t>(phaseHistory_.size());
  double sum = 0.0;
  for (int64_t k = 0; k < averageSamples_; ++k) {
    const int64_t at = (static_cast<int64_t>(run_.historyNext) - 1 - back - k) % size;
    sum += phaseHistory_[static_cast<size_t>(at < 0 ? at + size : at)];
  }
  return sum / averageSamples_;
}

void TimecodeDecoder::pushPhase() {
  phaseHistory_[run_.historyNext] = run_.phase;
  run_.historyNext = (run_.historyNext + 1) % phaseHistory_.size();
  if (run_.phaseSamples < std::numeric_limits<int64_t>::max()) ++run_.phaseSamples;
}

void TimecodeDecoder::frame(double left, double right) {
  const double amplitude = std::sqrt(left * left + right * right);
  if (isSpike(left, right, amplitude)) {
    runOn();
    return;
  }
  const double coefficient = run_.envelope < amplitude ? attack_ : release_;
  run_.envelope = (run_.envelope - amplitude) * coefficient + amplitude;
  if (run_.envelope < config_.minimumLevel) {
    if (run_.signal) loseSignal();
    return;
  }
  if (amplitude < kGapFraction * run_.envelope) {
    bridgeGap();
    return;
  }
  run_.gapSamples = 0;
  run_.signal = true;
  if (run_.signalSamples < std::numeric_limits<int64_t>::max()) ++run_.signalSamples;
  trackPhase(left, right);
  const double threshold = run_.envelope * kSignThreshold;
  if (left > threshold)
    run_.leftSign = 1;
  else if (left < -threshold)
    run_.leftSign = 0;
  if (right > threshold)
    run_.rightSign = 1;
  else if (right < -threshold)
    run_.rightSign = 0;
  const int quadrant = quadrantOf(run_.leftSign, run_.rightSign);
  const int previous = run_.quadrant;
  if (!run_.hasPhase) {
    run_.quadrant = quadrant;
    run_.hasPhase = true;
  } else if (quadrant != previous) {
    run_.quadrant = quadrant;
    takeQuadrant((quadrant - previous + 4) % 4, (quadrant < 2) != (previous < 2), amplitude);
  }
}

// A pop, once the tone has held long enough to be known: louder than it by
// far, or with its phase leaping away from where the tone is heading. Quiet
// samples are the dropout test's. A run of pops longer than kMaxSpikeSeconds
// is the signal itself changing, and is taken as it comes.
bool TimecodeDecoder::isSpike(double left, double right, double amplitude) {
  const bool known = run_.signal && run_.phaseSamples > 0 &&
                     run_.signalSamples >= spikeSettleSamples_ &&
                     amplitude >= kGapFraction * run_.envelope;
  const bool spike =
      known &&
      (amplitude > kSpikeFactor * run_.envelope ||
       std::fabs(wrapCycles(readPhase(left, right) - run_.phase - run_.speed / samplesPerCycle_)) >
           kMaxPhaseJumpCycles);
  if (!spike) {
    run_.spikeSamples = 0;
    return false;
  }
  if (++run_.spikeSamples > maxSpikeSamples_) return false;
  ++run_.counters.popsBridged;
  return true;
}

// A dropout: the phase runs on at the last speed until the carrier is back,
// or, past kMaxGapSeconds, the signal is lost.
void TimecodeDecoder::bridgeGap() {
  if (!run_.signal) return;
  if (++run_.gapSamples > maxGapSamples_) {
    loseSignal();
    return;
  }
  runOn();
}

// The phase moves on at the last speed over a sample it cannot read.
void TimecodeDecoder::runOn() {
  if (run_.phaseSamples == 0) return;
  run_.phase += run_.speed / samplesPerCycle_;
  pushPhase();
}

// The carrier's phase in cycles, the way the record turns: -0.5..0.5.
double TimecodeDecoder::readPhase(double left, double right) const {
  const double read = std::atan2(left, right) / (2.0 * std::numbers::pi);
  return config_.polarity == 0 ? -read : read;
}

// The phase read from the carrier, unwrapped onto where it stood (or was
// bridged to): at least 8 samples a cycle keep a step within half a cycle.
void TimecodeDecoder::trackPhase(double left, double right) {
  const double read = readPhase(left, right);
  run_.phase += wrapCycles(read - run_.phase);
  run_.realPhase = run_.phase;
  pushPhase();
}

void TimecodeDecoder::loseSignal() {
  ++run_.counters.signalLosses;
  run_.signal = false;
  run_.gapSamples = 0;
  run_.spikeSamples = 0;
  run_.signalSamples = 0;
  // What was bridged never happened; the phase is taken afresh.
  run_.phase = run_.realPhase;
  run_.phaseSamples = 0;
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
