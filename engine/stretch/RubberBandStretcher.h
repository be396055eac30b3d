#pragma once

// The normal time-stretcher of a deck: a wrapper over Rubber Band in real-time
// mode. The first process after a reset asks for the library's start pad and
// start delay worth of extra input, so output starts at once with the
// material at the start of that input rather than with start-up silence.
// Rubber Band's own time ratio (output per input) is the inverse of ours.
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

 private:
  bool build(int32_t maxFrames, double sampleRate);
  int32_t primingFrames() const;
  void prime(const float* input, int32_t inputFrames);
  void applyRatio();
  void feed(const float* input, int32_t frames);
  void feedMirrored(const float* input, int32_t inputFrames, int32_t frames);
  void pump();
  void drain();
  void emit(const float* const planar[2], int32_t frames);
  int32_t takeQueued(float* output, int32_t outputFrames);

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
};

}  // namespace zel
