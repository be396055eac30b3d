#pragma once

// The normal time-stretcher of a deck: a wrapper over Rubber Band in real-time
// mode. Rubber Band's own time ratio (output per input) is the inverse of ours.
//
// The library does its FFT work in bursts, one per ~512 frames of input, and
// needs several bursts after a reset before its first output frame. So that a
// reset (seek, play from stop, load) costs a block no library work at all and
// the blocks after it few bursts each, the first blocks after a reset play
// the input through at its own pitch, in short grains each from where the
// ratio has brought the timeline (right material, pitch and position at
// once), while the library is fed the same input (after a mirrored start pad)
// from the second block on, no more bursts per block than it needs to catch
// up (one at small blocks near ratio 1, as a steady block); once it has
// caught up, its output takes over with a short cross-fade. The first process
// after a reset also asks for the library's start pad and start delay worth
// of extra input.
//
// Each deck's stretcher starts its bursts at its own offset (from the
// variant), so decks started together do not burst in the same block; their
// warm-ups take their bursts in turns too.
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
  // Input frames between two of the library's work bursts, roughly.
  static constexpr int32_t kBurstFrames = 512;
  // Decks' bursts are spread over this many offsets within kBurstFrames.
  static constexpr int32_t kStaggerSlots = 16;
  // Warm-up after a reset: input handed to the library per step, the
  // cross-fade into its output, and the blocks after which it may take all
  // the input it is owed at once (a small block's warm-up takes about ten).
  static constexpr int32_t kWarmStepFrames = 128;
  static constexpr int32_t kFadeFrames = 64;
  // Warm-up plays the input through in grains this long, each from where
  // the ratio has brought the timeline.
  static constexpr int32_t kThroughGrainFrames = 128;
  static constexpr int32_t kMaxWarmUpBlocks = 16;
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

  // Audio thread: the output still plays the input through after a reset.
  bool warmingUp() const { return warming_; }
  // Audio thread: the library's work bursts in the last warm-up block.
  int32_t warmBursts() const { return warmBursts_; }
  // Extra input frames before the start pad that set this deck's burst offset.
  int32_t staggerFrames() const { return staggerFrames_; }

 private:
  bool build(int32_t maxFrames, double sampleRate);
  int32_t primingFrames() const;
  int32_t warmLeadFrames(int32_t outputFrames) const;
  void applyRatio();
  int32_t feed(const float* input, int32_t frames);
  int32_t feedWarm(int32_t position, int32_t frames);
  int32_t pump();
  int32_t drain();
  void emit(const float* const planar[2], int32_t frames);
  int32_t takeQueued(float* output, int32_t outputFrames);
  void dropQueued(int32_t frames);

  // Steady processing once the library is primed.
  void processSteady(const float* input, int32_t inputFrames, float* output, int32_t outputFrames);
  // Warm-up after a reset.
  void startWarmUp(const float* input, int32_t inputFrames);
  void startLibrary();
  void keepWarmInput(const float* input, int32_t inputFrames);
  void warmUpBlock(float* output, int32_t outputFrames);
  void feedWarmInput(int32_t outputFrames);
  double warmBurstsPerBlock(int32_t outputFrames) const;
  void dropOutputAlreadyPlayed();
  void playThrough(float* output, int32_t outputFrames);
  void fadeInOverThrough(float* output, int32_t frames) const;
  void finishWarmUp(float* output, int32_t outputFrames);

  Engine engine_;
  std::unique_ptr<RubberBand::RubberBandStretcher> kit_;
  double stretchRatio_ = 1.0;
  double kitRatio_ = 1.0;  // our ratio as last handed to the library
  double inputCarry_ = 0;
  double bufferedFrames_ = 0;
  int32_t inputLatency_ = 0;   // the library's preferred start pad
  int32_t outputLatency_ = 0;  // the library's start delay
  int32_t totalLatency_ = 0;
  bool primed_ = false;

  // Planar scratch for one chunk in and out, left then right.
  std::vector<float> planarIn_;
  std::vector<float> planarOut_;
  // Output frames still to drop after priming (the library's start delay).
  int32_t discardFrames_ = 0;
  // Where drained output goes: first the caller's block, then the queue.
  float* target_ = nullptr;
  int32_t targetFrames_ = 0;
  int32_t targetFill_ = 0;
  // Interleaved output the library made beyond the block asked for.
  std::vector<float> queue_;
  int32_t queueCapacity_ = 0;
  int32_t queueFill_ = 0;

  int32_t staggerFrames_ = 0;
  // Warm-up: the input received since the reset, interleaved; how far the
  // timeline has passed through it (at the ratio) and where the last block
  // played through ended; how much was fed to the library; blocks played
  // through (fed_ starts below 0, at the mirrored start pad); and the input
  // frame (from the reset) that the library's next output frame plays.
  bool warming_ = false;
  bool libraryStarted_ = false;
  std::vector<float> warmInput_;
  int32_t warmCapacity_ = 0;
  int32_t received_ = 0;
  double passed_ = 0;
  int32_t throughEnd_ = 0;
  int32_t fed_ = 0;
  int32_t warmBlocks_ = 0;
  int32_t warmBursts_ = 0;
  double warmCredit_ = 0;  // bursts the warm-up may still do, with its fraction
  double outputPosition_ = 0;
};

}  // namespace zel
