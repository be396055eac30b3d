#pragma once

// A stretcher that passes audio through unchanged: what a deck would hear
// without time-stretching. Offered by the engine; no deck builds it. Every
// operation except prepare runs on the audio thread and is real-time safe.

#include <cstdint>

#include "engine/stretch/ITimeStretcher.h"

namespace zel {

class BypassStretcher final : public ITimeStretcher {
 public:
  bool prepare(int32_t, int32_t, double) override { return true; }
  void reset() override {}
  // Stored as given: nothing here depends on it.
  void setRatio(double ratio) override { ratio_ = ratio; }
  double ratio() const override { return ratio_; }
  int32_t inputFramesFor(int32_t outputFrames) const override { return outputFrames; }
  void process(const float* input, int32_t inputFrames, float* output,
               int32_t outputFrames) override;
  int32_t latencyFrames() const override { return 0; }
  double buffered() const override { return 0; }
  const char* name() const override { return "bypass"; }

 private:
  double ratio_ = 1.0;
};

}  // namespace zel
