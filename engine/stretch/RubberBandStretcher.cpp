#include "engine/stretch/RubberBandStretcher.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/stretch/StretchRatio.h"

namespace zel {
namespace {

using Kit = RubberBand::RubberBandStretcher;

// The library would otherwise write warnings to stderr from the audio thread.
class SilentLogger final : public Kit::Logger {
 public:
  void log(const char*) override {}
  void log(const char*, double) override {}
  void log(const char*, double, double) override {}
};

Kit::Options kitOptions(RubberBandStretcher::Engine engine) {
  // One thread per deck: the engine already renders decks on its own thread.
  Kit::Options options =
      Kit::OptionProcessRealTime | Kit::OptionThreadingNever | Kit::OptionChannelsTogether;
  switch (engine) {
    case RubberBandStretcher::Engine::Faster:
      return options | Kit::OptionEngineFaster;
    case RubberBandStretcher::Engine::Finer:
      return options | Kit::OptionEngineFiner;
    case RubberBandStretcher::Engine::FinerShort:
      return options | Kit::OptionEngineFiner | Kit::OptionWindowShort;
  }
  return options;
}

void interleave(const float* const planar[2], int32_t frames, float* out) {
  for (int32_t i = 0; i < frames; ++i) {
    out[2 * i] = planar[0][i];
    out[2 * i + 1] = planar[1][i];
  }
}

}  // namespace

RubberBandStretcher::RubberBandStretcher(Engine engine) : engine_(engine) {}

RubberBandStretcher::~RubberBandStretcher() = default;

bool RubberBandStretcher::prepare(int32_t maxFrames, int32_t, double sampleRate) {
  // The library has no seed: the same input gives the same output on every deck.
  const double rate = sampleRate > 0 ? sampleRate : 48000;
  kit_.reset();
  bool built = false;
  if (rate >= kMinSampleRate && rate <= kMaxSampleRate) {
    try {
      built = build(maxFrames > 0 ? maxFrames : 2048, rate);
    } catch (...) {
      kit_.reset();
    }
  }
  if (!built) inputLatency_ = outputLatency_ = totalLatency_ = 0;
  reset();
  return built;
}

bool RubberBandStretcher::build(int32_t maxFrames, double sampleRate) {
  kit_ = std::make_unique<Kit>(static_cast<size_t>(std::lround(sampleRate)), 2,
                               std::make_shared<SilentLogger>(), kitOptions(engine_));
  kit_->setMaxProcessSize(kChunkFrames);
  // R2 grows its buffers the first time it meets a ratio; meet both extremes
  // now rather than on the audio thread.
  kit_->setTimeRatio(1.0 / kMaxRatio);
  kit_->setTimeRatio(1.0 / kMinRatio);
  kit_->setTimeRatio(1.0);
  kitRatio_ = 1.0;
  inputLatency_ = static_cast<int32_t>(kit_->getPreferredStartPad());
  outputLatency_ = static_cast<int32_t>(kit_->getStartDelay());
  totalLatency_ = inputLatency_ + outputLatency_;
  planarIn_.assign(2 * kChunkFrames, 0.0f);
  planarOut_.assign(2 * kChunkFrames, 0.0f);
  // Beyond the block asked for, the library can hold its look-ahead and one
  // chunk, all stretched by up to the smallest ratio.
  const double maxPriming = kMaxRatio * outputLatency_ + inputLatency_;
  const double excess = (maxPriming + inputLatency_ + 2.0 * kChunkFrames) / kMinRatio;
  queueCapacity_ = static_cast<int32_t>(std::ceil(excess)) + 2 * maxFrames;
  queue_.assign(2 * static_cast<size_t>(queueCapacity_), 0.0f);
  return true;
}

void RubberBandStretcher::reset() {
  if (kit_) kit_->reset();
  primed_ = false;
  inputCarry_ = 0;
  bufferedFrames_ = 0;
  queueFill_ = 0;
  discardFrames_ = 0;
}

void RubberBandStretcher::setRatio(double ratio) {
  stretchRatio_ = nextStretchRatio(stretchRatio_, ratio);
}

int32_t RubberBandStretcher::primingFrames() const {
  return static_cast<int32_t>(static_cast<float>(outputLatency_) *
                                  static_cast<float>(stretchRatio_) +
                              static_cast<float>(inputLatency_));
}

int32_t RubberBandStretcher::inputFramesFor(int32_t outputFrames) const {
  if (outputFrames <= 0) return 0;
  if (!kit_) return outputFrames;
  double frames = std::floor(outputFrames * stretchRatio_ + inputCarry_ + 0.5);
  if (!primed_) frames += primingFrames();
  if (frames <= 0) return 0;
  return static_cast<int32_t>(std::min<double>(frames, std::numeric_limits<int32_t>::max()));
}

void RubberBandStretcher::process(const float* input, int32_t inputFrames, float* output,
                                  int32_t outputFrames) {
  if (!output || outputFrames <= 0) return;
  const size_t outputSamples = 2 * static_cast<size_t>(outputFrames);
  if (!input || inputFrames <= 0 || !kit_) {
    std::memset(output, 0, outputSamples * sizeof(float));
    return;
  }
  int32_t seekFrames = 0;
  if (!primed_) {
    seekFrames = primingFrames();
    if (inputFrames < seekFrames) {
      std::memset(output, 0, outputSamples * sizeof(float));
      return;
    }
    prime(input, inputFrames);
  }
  applyRatio();
  target_ = output;
  targetFrames_ = outputFrames;
  targetFill_ = takeQueued(output, outputFrames);
  feed(input, inputFrames);
  std::fill(output + 2 * static_cast<size_t>(targetFill_), output + outputSamples, 0.0f);
  target_ = nullptr;
  inputCarry_ += outputFrames * stretchRatio_ - (inputFrames - seekFrames);
  bufferedFrames_ = std::max(0.0, bufferedFrames_ + inputFrames - outputFrames * stretchRatio_);
}

// Starts the library afresh. Its start pad is filled with the input's first
// frames mirrored, so its windows see material at full level rather than
// silence, and the output it makes for the pad (its start delay) is dropped:
// the first frame heard is the first frame of the input, at once at full level.
void RubberBandStretcher::prime(const float* input, int32_t inputFrames) {
  kit_->reset();
  queueFill_ = 0;
  applyRatio();
  discardFrames_ = static_cast<int32_t>(kit_->getStartDelay());
  feedMirrored(input, inputFrames, static_cast<int32_t>(kit_->getPreferredStartPad()));
  primed_ = true;
}

void RubberBandStretcher::applyRatio() {
  if (kitRatio_ == stretchRatio_) return;
  kit_->setTimeRatio(1.0 / stretchRatio_);
  kitRatio_ = stretchRatio_;
}

void RubberBandStretcher::feed(const float* input, int32_t frames) {
  float* planar[2] = {planarIn_.data(), planarIn_.data() + kChunkFrames};
  for (int32_t done = 0; done < frames;) {
    const int32_t chunk = std::min(kChunkFrames, frames - done);
    const float* in = input + 2 * static_cast<size_t>(done);
    for (int32_t i = 0; i < chunk; ++i) {
      planar[0][i] = in[2 * i];
      planar[1][i] = in[2 * i + 1];
    }
    kit_->process(planar, static_cast<size_t>(chunk), false);
    pump();
    done += chunk;
  }
}

// Feeds `frames` frames that end just before input frame 0: the input's
// frames 1, 2, ... in reverse order, silence where the input is too short.
void RubberBandStretcher::feedMirrored(const float* input, int32_t inputFrames, int32_t frames) {
  float* planar[2] = {planarIn_.data(), planarIn_.data() + kChunkFrames};
  for (int32_t done = 0; done < frames;) {
    const int32_t chunk = std::min(kChunkFrames, frames - done);
    for (int32_t i = 0; i < chunk; ++i) {
      const int32_t source = frames - (done + i);
      const bool inside = source < inputFrames;
      planar[0][i] = inside ? input[2 * source] : 0.0f;
      planar[1][i] = inside ? input[2 * source + 1] : 0.0f;
    }
    kit_->process(planar, static_cast<size_t>(chunk), false);
    pump();
    done += chunk;
  }
}

// R2 works through one window per process call in real-time mode; empty calls
// let it finish what the input already allows, so output keeps pace with input.
void RubberBandStretcher::pump() {
  const float* none[2] = {planarIn_.data(), planarIn_.data()};
  drain();
  for (int32_t round = 0; round < kMaxPumpRounds; ++round) {
    kit_->process(none, 0, false);
    if (kit_->available() <= 0) return;
    drain();
  }
}

// Takes what the library has finished, so its own buffers never fill up.
void RubberBandStretcher::drain() {
  float* planar[2] = {planarOut_.data(), planarOut_.data() + kChunkFrames};
  const float* const read[2] = {planar[0], planar[1]};
  for (int available = kit_->available(); available > 0; available = kit_->available()) {
    const auto want = static_cast<size_t>(std::min(available, kChunkFrames));
    const auto got = static_cast<int32_t>(kit_->retrieve(planar, want));
    if (got <= 0) return;
    const int32_t dropped = std::min(discardFrames_, got);
    discardFrames_ -= dropped;
    const float* const kept[2] = {read[0] + dropped, read[1] + dropped};
    emit(kept, got - dropped);
  }
}

// Finished output fills the caller's block first, then queues for the next.
void RubberBandStretcher::emit(const float* const planar[2], int32_t frames) {
  int32_t used = 0;
  if (target_ && queueFill_ == 0) {
    used = std::min(frames, targetFrames_ - targetFill_);
    interleave(planar, used, target_ + 2 * static_cast<size_t>(targetFill_));
    targetFill_ += used;
  }
  // A full queue drops output rather than growing; the sizes above prevent it.
  const int32_t queued = std::min(frames - used, queueCapacity_ - queueFill_);
  const float* const rest[2] = {planar[0] + used, planar[1] + used};
  interleave(rest, queued, queue_.data() + 2 * static_cast<size_t>(queueFill_));
  queueFill_ += queued;
}

int32_t RubberBandStretcher::takeQueued(float* output, int32_t outputFrames) {
  const int32_t taken = std::min(queueFill_, outputFrames);
  if (taken == 0) return 0;
  const size_t takenSamples = 2 * static_cast<size_t>(taken);
  std::copy(queue_.begin(), queue_.begin() + takenSamples, output);
  std::copy(queue_.begin() + takenSamples, queue_.begin() + 2 * static_cast<size_t>(queueFill_),
            queue_.begin());
  queueFill_ -= taken;
  return taken;
}

}  // namespace zel
