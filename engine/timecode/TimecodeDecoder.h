#pragma once

// Turns the stereo tone of a control record into a signed speed, the distance
// travelled and, with a position code, the position on the record.
//
// Speed and distance come from the carrier's phase (the angle of left over
// right), unwrapped sample by sample: the distance is exact at every sample,
// and the speed is the phase travelled over the last process call, or over
// kSpeedWindowSeconds when the call is shorter, so a deck moved by it lands
// where the record is. Through a dropout shorter than kMaxGapSeconds the phase
// runs on at the last speed; a longer one loses the signal. A dust pop (a
// sample far louder than the tone, or one whose phase leaps away from where
// the tone is heading) is bridged the same way for up to kMaxSpikeSeconds, so
// it cannot slip the phase by a cycle.
// Construct and reset on any thread before use; process on the audio thread,
// real-time safe: no allocation, lock or blocking call.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/timecode/TimecodeConfig.h"
#include "engine/timecode/TimecodePositionTable.h"

namespace zel {

// What the follower reads of the decoder.
struct TimecodeDecoderState {
  double speed = 0.0;   // 1.0: the carrier at nominal speed; negative backwards
  double cycles = 0.0;  // carrier cycles travelled, from the phase
  double envelope = 0.0;
  bool signal = false;
  bool positionValid = false;
  int64_t position = 0;  // carrier cycles from the start of the code
};

struct TimecodeCounters {
  uint64_t steps = 0;
  uint64_t skippedQuadrants = 0;
  uint64_t bits = 0;
  uint64_t codeErrors = 0;
  uint64_t rejectedBits = 0;
  uint64_t positionJumps = 0;
  uint64_t signalLosses = 0;
  uint64_t popsBridged = 0;  // samples
};

class TimecodeDecoder {
 public:
  static constexpr double kMinSamplesPerCycle = 8.0;
  // A carrier slower than this could not be on a record, and its speed (phase
  // times samples per cycle) would overflow.
  static constexpr double kMaxSamplesPerCycle = 1 << 20;
  static constexpr double kSignThreshold = 0.12;  // of the envelope
  static constexpr double kAttackSeconds = 0.001;
  static constexpr double kReleaseSeconds = 0.020;
  // The shortest span the speed is measured over.
  static constexpr double kSpeedWindowSeconds = 0.002;
  // The phase at each end of that span is the mean of this long a stretch,
  // which calms noise.
  static constexpr double kPhaseAverageSeconds = 0.0003;
  static constexpr double kMaxWindowRate = 768000.0;
  // A sample below this fraction of the envelope is a dropout...
  static constexpr double kGapFraction = 0.25;
  // ...bridged at the last speed for at most this long.
  static constexpr double kMaxGapSeconds = 0.010;
  // A sample louder than this many times the envelope is a pop (a code's 1
  // after a run of 0s, at 40 %, stands up to 2.5 times over it)...
  static constexpr double kSpikeFactor = 3.0;
  // ...and so is one whose phase lands this far (in cycles) from the last
  // phase moved on at the last speed: a speed change of 6 within one call at
  // 48 kHz.
  static constexpr double kMaxPhaseJumpCycles = 0.125;
  // Pops are bridged for at most this long (a change that lasts is the
  // signal)...
  static constexpr double kMaxSpikeSeconds = 0.003;
  // ...and only once the envelope has settled on the tone.
  static constexpr double kSpikeSettleSeconds = 0.005;
  static constexpr double kPeakDecay = 0.999;  // per bit
  static constexpr int32_t kNearPositions = 2;
  static constexpr int32_t kJumpReadings = 4;

  // `table` may be null (no position code). Usable only with a valid
  // configuration and at least 8 samples per carrier cycle at a finite rate.
  TimecodeDecoder(const TimecodeConfig& config, std::shared_ptr<const TimecodePositionTable> table,
                  double sampleRate);

  // Everything but the configuration, table and rate back to the start.
  void reset();
  // Audio thread. Interleaved stereo, or two arrays; `frames` frames. Nothing
  // happens unless usable. A non-finite sample counts as 0.
  void process(const float* interleaved, int32_t frames);
  void processSeparate(const float* left, const float* right, int32_t frames);

  TimecodeDecoderState state() const;
  bool usable() const { return usable_; }
  double sampleRate() const { return sampleRate_; }
  const TimecodeConfig& config() const { return config_; }
  const TimecodeCounters& counters() const { return run_.counters; }
  int64_t quarterSteps() const { return run_.quarterSteps; }

 private:
  // Where the phase stood as a call began, for the speed over the call.
  struct CallStart {
    bool known = false;
    double phase = 0.0;
  };
  CallStart beginCall() const;
  void finishCall(int32_t frames, const CallStart& start);
  void frame(double left, double right);
  bool isSpike(double left, double right, double amplitude);
  void bridgeGap();
  void runOn();
  double readPhase(double left, double right) const;
  void trackPhase(double left, double right);
  void pushPhase();
  double phaseBack(int64_t back) const;  // the mean phase `back` samples ago
  void loseSignal();
  void takeQuadrant(int quadrant, bool leftChanged, double amplitude);
  void step(int direction);
  void decideBit(int direction);
  void shiftIn(int bit, int direction);
  void readPosition(int direction);
  void considerJump(int64_t found, int direction);
  void miss(int direction);
  int64_t advance(int64_t position, int direction) const;
  bool near(int64_t a, int64_t b) const;

  TimecodeConfig config_;
  std::shared_ptr<const TimecodePositionTable> table_;
  double sampleRate_;
  bool usable_ = false;
  bool hasCode_ = false;
  uint32_t codeMask_ = 0;
  int64_t codeLength_ = 0;
  double samplesPerCycle_ = 0.0;
  double attack_ = 0.0;
  double release_ = 0.0;
  int32_t speedWindow_ = 0;  // samples
  int32_t averageSamples_ = 0;
  int64_t maxGapSamples_ = 0;
  int64_t maxSpikeSamples_ = 0;
  int64_t spikeSettleSamples_ = 0;
  // The unwrapped phase of the last speedWindow_ + averageSamples_ samples.
  std::vector<double> phaseHistory_;

  // What reset() puts back to the start.
  struct Running {
    double envelope = 0.0;
    int leftSign = 1;
    int rightSign = 1;
    bool hasPhase = false;
    int quadrant = 0;
    int lastDirection = 0;
    double speed = 0.0;
    double phase = 0.0;        // unwrapped, in carrier cycles the way the record turns
    double realPhase = 0.0;    // the last phase read from the signal, not bridged
    int64_t phaseSamples = 0;  // samples in the history since the phase was taken
    size_t historyNext = 0;
    int64_t gapSamples = 0;
    int64_t spikeSamples = 0;   // pops bridged in a row
    int64_t signalSamples = 0;  // since the signal came
    int64_t quarterSteps = 0;
    bool bitPending = false;
    double bitPeak = 0.0;
    int bitDirection = 0;
    double runningPeak = 0.0;
    uint32_t codeRegister = 0;
    int32_t bitsCollected = 0;
    bool positionValid = false;
    int64_t position = 0;
    int32_t misses = 0;
    int64_t jumpCandidate = 0;
    int32_t jumpCount = 0;
    bool signal = false;
    TimecodeCounters counters;
  };
  Running run_;
};

}  // namespace zel
