#pragma once

// A stand-in time-stretcher for deck and engine tests. It keeps whole input
// frames (no interpolation) and plays them out at its ratio after a fixed
// latency, so a source whose samples encode their frame index tells from the
// output exactly which source frame is heard. Allocates only in prepare.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "engine/stretch/ITimeStretcher.h"

namespace zel::test {

class TestStretcher : public ITimeStretcher {
 public:
  static constexpr int32_t kDefaultLatency = 64;

  explicit TestStretcher(int32_t latency = kDefaultLatency) : latency_(latency) {}

  bool prepare(int32_t maxFrames, int32_t, double) override {
    capacity_ = 8 * (static_cast<int64_t>(std::max(maxFrames, 1)) * 4 + latency_) + 64;
    fifo_.assign(2 * static_cast<size_t>(capacity_), 0.0f);
    reset();
    return true;
  }

  void reset() override {
    size_ = 0;
    readPosition_ = 0.0;
    primed_ = false;
    ++resets;
  }

  void setRatio(double ratio) override {
    if (!std::isnan(ratio)) ratio_ = std::clamp(ratio, kMinRatio, kMaxRatio);
  }
  double ratio() const override { return ratio_; }

  int32_t inputFramesFor(int32_t outputFrames) const override {
    if (outputFrames <= 0) return 0;
    // Enough to keep `latency_` frames queued beyond what this block plays.
    const double wanted = static_cast<double>(latency_) + outputFrames * ratio_;
    const double held = static_cast<double>(size_) - readPosition_;
    return std::max(0, static_cast<int32_t>(std::ceil(wanted - held)));
  }

  void process(const float* input, int32_t inputFrames, float* output,
               int32_t outputFrames) override {
    if (output == nullptr || outputFrames <= 0) return;
    compact();
    const int64_t take = std::clamp<int64_t>(inputFrames, 0, capacity_ - size_);
    if (input != nullptr && take > 0) {
      std::memcpy(fifo_.data() + 2 * size_, input, sizeof(float) * 2 * take);
      size_ += take;
    }
    if (!primed_ && size_ >= latency_) primed_ = true;
    for (int32_t i = 0; i < outputFrames; ++i) {
      const auto at = static_cast<int64_t>(readPosition_);
      const bool have = primed_ && at < size_;
      output[2 * i] = have ? fifo_[2 * at] : 0.0f;
      output[2 * i + 1] = have ? fifo_[2 * at + 1] : 0.0f;
      if (have) readPosition_ += ratio_;
    }
  }

  int32_t latencyFrames() const override { return latency_; }
  double buffered() const override {
    return std::max(0.0, static_cast<double>(size_) - readPosition_);
  }
  const char* name() const override { return "test"; }

  int resets = 0;

 private:
  void compact() {
    const auto consumed = std::min(static_cast<int64_t>(readPosition_), size_);
    if (consumed == 0) return;
    std::memmove(fifo_.data(), fifo_.data() + 2 * consumed,
                 sizeof(float) * 2 * static_cast<size_t>(size_ - consumed));
    size_ -= consumed;
    readPosition_ -= static_cast<double>(consumed);
  }

  int32_t latency_;
  double ratio_ = 1.0;
  std::vector<float> fifo_;
  int64_t capacity_ = 0;
  int64_t size_ = 0;
  double readPosition_ = 0.0;
  bool primed_ = false;
};

inline std::unique_ptr<ITimeStretcher> makeTestStretcher() {
  return std::make_unique<TestStretcher>();
}

inline std::unique_ptr<ITimeStretcher> makeThrowingStretcher() {
  throw std::runtime_error("no stretcher here");
}

}  // namespace zel::test
