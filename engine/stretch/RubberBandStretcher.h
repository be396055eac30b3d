#pragma once

// The normal time-stretcher of a deck: a wrapper over Rubber Band in real-time
// mode. Rubber Band's own time ratio (output per input) is the inverse of ours.
//
// The library does its FFT work in bursts, one per ~512 frames of input, and
// its output fades in from silence over its start delay. So that the first
// frame after a reset is already the steady stretched signal (right pitch and
// level), the library is started on pre-roll: the audio just before the new
// position, as its start pad, whose output is dropped. It then needs its
// look-ahead before the first output frame: a few bursts, which a deck that
// stands still hands in ahead of time (a burst at a time), and which a deck
// that jumps while playing pays in the block after the jump.
//
// Input is held a margin beyond what the library needs for the next block, in
// a reserve the library takes from when it needs it: a block is never left
// short while input remains, and the look-ahead a jump while playing takes at
// once costs only the bursts its first block needs, the rest paid a burst a
// block after.
//
// Each deck's stretcher holds its own offset (from the variant) more input,
// so decks started together do not burst in the same block.
//
// prepare runs on the main thread; every other operation on the audio thread,
// real-time safe after prepare (no allocation, lock or blocking call).

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/stretch/ITimeStretcher.h"

namespace RubberBand {
class RubberBandStretcher;
}

namespace zel {

class RubberBandStretcher final : public ITimeStretcher {
 public:
  // Library set-ups: R2 ("faster"), R3 ("finer") with its standard window and
  // R3 with its short window. Decks use kDefaultEngine; the others are kept
  // for measurement (bench/StretcherBench.cpp).
  enum class Engine { Faster, Finer, FinerShort };
  static constexpr Engine kDefaultEngine = Engine::FinerShort;
  // Largest block handed to the library at once; fixed so it never resizes.
  static constexpr int32_t kChunkFrames = 512;
  // Bound on the empty process calls that let the library catch up.
  static constexpr int32_t kMaxPumpRounds = 64;
  // Input frames between two of the library's work bursts at ratio 1, and
  // how much their count wanders around it.
  static constexpr int32_t kBurstFrames = 512;
  static constexpr int32_t kBurstSlackFrames = 16;
  // Decks' bursts are spread over this many offsets within kBurstFrames.
  static constexpr int32_t kStaggerSlots = 16;
  // Input held beyond what the library needs for the next block.
  static constexpr int32_t kMarginFrames = 256;
  // Rates the library supports.
  static constexpr double kMinSampleRate = 8000;
  static constexpr double kMaxSampleRate = 192000;

  explicit RubberBandStretcher(Engine engine = kDefaultEngine);
  ~RubberBandStretcher() override;

  bool prepare(int32_t maxFrames, int32_t variant, double sampleRate) override;
  void reset() override;
  void setRatio(double ratio) override;
  double ratio() const override { return stretchRatio_; }
  int32_t inputFramesFor(int32_t outputFrames) const override;
  void process(const float* input, int32_t inputFrames, float* output,
               int32_t outputFrames) override;
  int32_t latencyFrames() const override { return totalLatency_; }
  double buffered() const override { return bufferedFrames_; }
  const char* name() const override { return "rubberband"; }
  int32_t preRollFrames() const override;
  void preRoll(const float* input, int32_t frames) override;
  int32_t aheadFramesWanted() const override;
  void feedAhead(const float* input, int32_t frames) override;
  bool skip(double inputFrames) override;
  int32_t expectedBursts(int32_t outputFrames) const override;

  // Extra input frames held that set this deck's burst offset.
  int32_t staggerFrames() const { return staggerFrames_; }

 private:
  bool build(int32_t maxFrames, double sampleRate);
  int32_t primingFrames() const;
  double heldTarget() const;
  double libraryNeedFor(int32_t outputFrames) const;
  static double burstOutputAtLeast(double ratio);
  static double burstInputAtMost(double ratio);
  void startLibrary(const float* preRoll, int32_t frames);
  void applyRatio();
  void keep(const float* input, int32_t frames);
  bool fillFromReserve();
  void payBackOneBurst();
  void feedReserve(int32_t frames);
  int32_t feed(const float* input, int32_t frames);
  int32_t feedSilence(int32_t frames);
  int32_t processPlanar(int32_t frames);
  int32_t pump();
  int32_t drain();
  void emit(const float* const planar[2], int32_t frames);
  int32_t takeQueued(float* output, int32_t outputFrames);
  void dropQueued(int32_t frames);

  Engine engine_;
  std::unique_ptr<RubberBand::RubberBandStretcher> kit_;
  double stretchRatio_ = 1.0;
  double kitRatio_ = 1.0;  // our ratio as last handed to the library
  double bufferedFrames_ = 0;
  int32_t inputLatency_ = 0;   // the library's preferred start pad
  int32_t outputLatency_ = 0;  // the library's start delay
  int32_t totalLatency_ = 0;
  int32_t firstBurstFrames_ = 0;  // input a fresh library takes before its first burst
  int32_t staggerFrames_ = 0;
  bool started_ = false;  // the library has had its pre-roll since the last reset

  // Planar scratch for one chunk in and out, left then right.
  std::vector<float> planarIn_;
  std::vector<float> planarOut_;
  // Output frames still to drop: what the library made of the pre-roll.
  int32_t discardFrames_ = 0;
  // Where drained output goes: first the caller's block, then the queue.
  float* target_ = nullptr;
  int32_t targetFrames_ = 0;
  int32_t targetFill_ = 0;
  // Interleaved output the library made beyond the block asked for.
  std::vector<float> queue_;
  int32_t queueCapacity_ = 0;
  int32_t queueFill_ = 0;
  // Interleaved input received and not yet handed to the library, from
  // reserveStart_ on.
  std::vector<float> reserve_;
  int32_t reserveCapacity_ = 0;
  int32_t reserveStart_ = 0;
  int32_t reserveFill_ = 0;
};

}  // namespace zel
