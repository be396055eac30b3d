#pragma once

// The engine's own waveform-similarity overlap-add stretcher: the deck's
// fallback when the Rubber Band stretcher cannot be built. Segments of one
// window are taken from the input at the analysis position, each shifted
// within a search radius to best continue the previous one, and overlap-added
// half a window apart. The window length varies with the deck (18 ms to
// 21.92 ms) so that decks do not share artefacts.
//
// prepare runs on the main thread; every other operation on the audio thread,
// real-time safe after prepare (no allocation, lock or blocking call). Input
// that does not fit is dropped rather than growing a buffer.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/stretch/ITimeStretcher.h"

namespace zel {

class WsolaStretcher final : public ITimeStretcher {
 public:
  bool prepare(int32_t maxFrames, int32_t variant, double sampleRate) override;
  void reset() override;
  void setRatio(double ratio) override;
  double ratio() const override { return stretchRatio_; }
  int32_t inputFramesFor(int32_t outputFrames) const override;
  void process(const float* input, int32_t inputFrames, float* output,
               int32_t outputFrames) override;
  int32_t latencyFrames() const override { return windowFrames_; }
  double buffered() const override;
  const char* name() const override { return "wsola"; }

  // Any thread: the geometry prepare chose.
  int32_t windowFrames() const { return windowFrames_; }
  int32_t hopFrames() const { return hopFrames_; }
  int32_t searchRadius() const { return searchRadius_; }

 private:
  int32_t inputCapacity() const;
  int32_t outputCapacity() const;
  void append(const float* input, int32_t inputFrames);
  bool canWriteSegment(int32_t outputFrames) const;
  void writeSegment();
  int32_t bestOffset(int32_t position) const;
  float score(int32_t start, double continuationEnergy) const;
  void deliver(float* output, int32_t outputFrames);
  void dropConsumedInput();
  float* inputAt(int32_t frame) {
    return inputBuffer_.data() + 2 * static_cast<std::size_t>(frame);
  }
  const float* inputAt(int32_t frame) const {
    return inputBuffer_.data() + 2 * static_cast<std::size_t>(frame);
  }

  double sampleRate_ = 48000;
  double stretchRatio_ = 1.0;
  int32_t windowFrames_ = 0;
  int32_t hopFrames_ = 0;
  int32_t searchRadius_ = 0;
  int32_t maxFrames_ = 0;
  std::vector<float> window_;
  std::vector<float> inputBuffer_;   // interleaved stereo
  std::vector<float> outputBuffer_;  // interleaved stereo
  std::vector<float> continuation_;  // interleaved stereo, hopFrames_ frames
  int32_t inputFill_ = 0;
  int32_t outputFill_ = 0;
  double analysisPos_ = 0;
  bool started_ = false;
};

}  // namespace zel
