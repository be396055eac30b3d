#pragma once

// Turns the stereo tone of a control record into a signed speed, the distance
// travelled and, with a position code, the position on the record.
// Construct and reset on any thread before use; process on the audio thread,
// real-time safe: no allocation, lock or blocking call.

#include <cstdint>
#include <memory>

#include "engine/timecode/TimecodeConfig.h"
#include "engine/timecode/TimecodePositionTable.h"

namespace zel {

// What the follower reads of the decoder.
struct TimecodeDecoderState {
  double speed = 0.0;   // 1.0: the carrier at nominal speed; negative backwards
  double cycles = 0.0;  // carrier cycles travelled (quarter steps / 4)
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
};

class TimecodeDecoder {
 public:
  static constexpr double kMinSamplesPerCycle = 8.0;
  static constexpr double kSignThreshold = 0.12;  // of the envelope
  static constexpr double kAttackSeconds = 0.001;
  static constexpr double kReleaseSeconds = 0.020;
  static constexpr double kSpeedSeconds = 0.015;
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
  void frame(double left, double right);
  void loseSignal();
  void takeQuadrant(int quadrant, bool leftChanged, double amplitude);
  void step(int direction);
  void boundSpeed();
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
  double speedTimeConstant_ = 0.0;

  // What reset() puts back to the start.
  struct Running {
    double envelope = 0.0;
    int leftSign = 1;
    int rightSign = 1;
    bool hasPhase = false;
    int quadrant = 0;
    int lastDirection = 0;
    int64_t samplesSinceStep = 0;
    double speed = 0.0;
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
