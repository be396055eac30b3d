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

// Offsets in slot order 0, 8, 4, 12, 2, ...: any run of consecutive decks
// spreads its bursts evenly over the burst interval.
int32_t staggerFor(int32_t variant) {
  int32_t slot = 0;
  for (int32_t bit = 0; bit < 4; ++bit) slot |= ((variant >> bit) & 1) << (3 - bit);
  return slot * RubberBandStretcher::kBurstFrames / RubberBandStretcher::kStaggerSlots;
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

bool RubberBandStretcher::prepare(int32_t maxFrames, int32_t variant, double sampleRate) {
  // The library has no seed: the same input gives the same output on every
  // deck. The variant sets where the deck's work bursts fall.
  const double rate = sampleRate > 0 ? sampleRate : 48000;
  staggerFrames_ = staggerFor(variant);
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
  const double excess =
      (maxPriming + inputLatency_ + staggerFrames_ + 2.0 * kChunkFrames) / kMinRatio;
  queueCapacity_ = static_cast<int32_t>(std::ceil(excess)) + 2 * maxFrames;
  queue_.assign(2 * static_cast<size_t>(queueCapacity_), 0.0f);
  // Warm-up keeps all it receives: the first request and a block per step,
  // each read at up to the largest ratio.
  const double maxLead = (kMaxRatio - 1) * maxFrames + kFadeFrames + kBurstFrames;
  warmCapacity_ = static_cast<int32_t>(std::ceil(maxPriming + maxLead +
                                                 kMaxRatio * maxFrames * (kMaxWarmUpBlocks + 2))) +
                  kMaxWarmUpBlocks + 2 + kFadeFrames;
  warmInput_.assign(2 * static_cast<size_t>(warmCapacity_), 0.0f);
  return true;
}

// The library itself is reset by the warm-up, a block later (see warmUpBlock).
void RubberBandStretcher::reset() {
  primed_ = false;
  warming_ = false;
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

// Beyond the priming, what warm-up needs ahead of the input it plays through:
// the faster tempo of the library's first block, the cross-fade, and one
// burst's worth so the library's output is there when it takes over.
int32_t RubberBandStretcher::warmLeadFrames(int32_t outputFrames) const {
  const double faster = std::max(stretchRatio_ - 1.0, 0.0) * outputFrames;
  return static_cast<int32_t>(std::ceil(faster)) + kFadeFrames + kBurstFrames;
}

// After a reset: the block played through at the ratio, the priming and the
// lead; while warming up: the block played through at the ratio; then the
// block at the ratio with the carry.
int32_t RubberBandStretcher::inputFramesFor(int32_t outputFrames) const {
  if (outputFrames <= 0) return 0;
  if (!kit_) return outputFrames;
  double frames = 0;
  const double throughFrames = std::ceil(outputFrames * stretchRatio_);
  if (!primed_) {
    frames = throughFrames + primingFrames() + warmLeadFrames(outputFrames);
  } else if (warming_) {
    frames = throughFrames;
  } else {
    // Input owed back after warm-up lowers a request by half a block at most.
    const double block = outputFrames * stretchRatio_;
    frames = std::max(std::floor(block + inputCarry_ + 0.5), std::ceil(block / 2));
  }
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
  if (!primed_) {
    if (inputFrames < primingFrames() + outputFrames) {
      std::memset(output, 0, outputSamples * sizeof(float));
      return;
    }
    startWarmUp(input, inputFrames);
  } else if (warming_) {
    keepWarmInput(input, inputFrames);
  } else {
    processSteady(input, inputFrames, output, outputFrames);
    return;
  }
  warmUpBlock(output, outputFrames);
}

void RubberBandStretcher::processSteady(const float* input, int32_t inputFrames, float* output,
                                        int32_t outputFrames) {
  applyRatio();
  target_ = output;
  targetFrames_ = outputFrames;
  targetFill_ = takeQueued(output, outputFrames);
  feed(input, inputFrames);
  std::fill(output + 2 * static_cast<size_t>(targetFill_),
            output + 2 * static_cast<size_t>(outputFrames), 0.0f);
  target_ = nullptr;
  inputCarry_ += outputFrames * stretchRatio_ - inputFrames;
  bufferedFrames_ = std::max(0.0, bufferedFrames_ + inputFrames - outputFrames * stretchRatio_);
}

// ---- Warm-up after a reset ----------------------------------------------------

// Starts the warm-up: the block played through keeps what it receives; the
// library is started afresh in the next block (startLibrary), so the reset
// block costs no library work at all.
void RubberBandStretcher::startWarmUp(const float* input, int32_t inputFrames) {
  primed_ = true;
  warming_ = true;
  libraryStarted_ = false;
  received_ = warmBlocks_ = warmBursts_ = 0;
  warmCredit_ = static_cast<double>(staggerFrames_) / kBurstFrames;
  passed_ = 0;
  throughEnd_ = 0;
  keepWarmInput(input, inputFrames);
}

// The library's start pad is filled with the input's first frames mirrored,
// so its windows see material at full level rather than silence; the deck's
// stagger lengthens the pad, which moves its bursts. The pad is fed like the
// input, within the block's burst budget. The output made for the pad (the
// start delay) is dropped, so the library's output frames line up with the
// input from its first frame on.
void RubberBandStretcher::startLibrary() {
  kit_->reset();
  applyRatio();
  queueFill_ = 0;
  discardFrames_ = static_cast<int32_t>(kit_->getStartDelay());
  outputPosition_ = -staggerFrames_;
  fed_ = -(static_cast<int32_t>(kit_->getPreferredStartPad()) + staggerFrames_);
  libraryStarted_ = true;
}

void RubberBandStretcher::keepWarmInput(const float* input, int32_t inputFrames) {
  const int32_t kept = std::min(inputFrames, warmCapacity_ - received_);
  std::copy(input, input + 2 * static_cast<size_t>(kept),
            warmInput_.begin() + 2 * static_cast<ptrdiff_t>(received_));
  received_ += kept;
}

void RubberBandStretcher::warmUpBlock(float* output, int32_t outputFrames) {
  if (warmBlocks_ > 0) {
    if (!libraryStarted_) startLibrary();
    applyRatio();
    dropOutputAlreadyPlayed();
    feedWarmInput(outputFrames);
    dropOutputAlreadyPlayed();
    if (fed_ == received_ && queueFill_ >= outputFrames + kFadeFrames) {
      finishWarmUp(output, outputFrames);
      return;
    }
  }
  playThrough(output, outputFrames);
  passed_ += outputFrames * stretchRatio_;
  ++warmBlocks_;
  bufferedFrames_ = std::max(0.0, received_ - passed_);
}

// Hands the library the start pad and then the input it has not had yet, a
// step at a time, until it has done its bursts for the block (a burst costs
// a few hundred microseconds, a step without one next to nothing). After
// kMaxWarmUpBlocks it takes all, so a warm-up that cannot catch up at that
// pace still ends.
void RubberBandStretcher::feedWarmInput(int32_t outputFrames) {
  const bool all = warmBlocks_ >= kMaxWarmUpBlocks;
  warmCredit_ += warmBurstsPerBlock(outputFrames);
  const auto budget = static_cast<int32_t>(warmCredit_);
  int32_t bursts = 0;
  while (fed_ < received_ && (all || bursts < budget)) {
    const int32_t step = std::min(kWarmStepFrames, received_ - fed_);
    if (feedWarm(fed_, step) > 0) ++bursts;
    fed_ += step;
  }
  warmBursts_ = bursts;
  // Only the fraction carries over: credit left unused for want of input is
  // not saved up for one block.
  warmCredit_ -= std::floor(warmCredit_);
}

// Bursts a block may do on average: the block's input at the ratio, as much
// again and a block more, and at least one: the library gains on the input by
// more than a block a block, and by more at the higher ratios whose start
// needs more input; a warm-up block at small sizes does one burst, as a
// steady block. The credit that carries the fraction over starts at the
// deck's stagger, so decks started together burst in turns.
double RubberBandStretcher::warmBurstsPerBlock(int32_t outputFrames) const {
  return std::max(1.0, (2.0 * stretchRatio_ + 1.0) * outputFrames / kBurstFrames);
}

// The library's output for input already played through is not wanted.
void RubberBandStretcher::dropOutputAlreadyPlayed() {
  const double behind = passed_ - outputPosition_;
  if (behind <= 0 || queueFill_ == 0) return;
  const auto stale =
      static_cast<int32_t>(std::min<double>(std::ceil(behind / stretchRatio_), queueFill_));
  dropQueued(stale);
  outputPosition_ += stale * stretchRatio_;
}

// Each grain plays a stretch of input at its own pitch from where the ratio
// has brought the timeline, so what is heard is where the deck is from the
// first block; away from ratio 1 a grain starts with a jump, which fades in
// over what the last grain would have played next.
void RubberBandStretcher::playThrough(float* output, int32_t outputFrames) {
  for (int32_t done = 0; done < outputFrames; done += kThroughGrainFrames) {
    const int32_t frames = std::min(kThroughGrainFrames, outputFrames - done);
    float* grain = output + 2 * static_cast<size_t>(done);
    const auto start = static_cast<int32_t>(std::lround(passed_ + done * stretchRatio_));
    const int32_t available = std::clamp(received_ - start, 0, frames);
    const auto from = warmInput_.begin() + 2 * static_cast<ptrdiff_t>(start);
    std::copy(from, from + 2 * static_cast<ptrdiff_t>(available), grain);
    std::fill(grain + 2 * static_cast<size_t>(available), grain + 2 * static_cast<size_t>(frames),
              0.0f);
    if ((warmBlocks_ > 0 || done > 0) && start != throughEnd_) fadeInOverThrough(grain, frames);
    throughEnd_ = start + frames;
  }
}

// Cross-fades the first frames of `output` in over the input that continues
// the last grain played through.
void RubberBandStretcher::fadeInOverThrough(float* output, int32_t frames) const {
  for (int32_t i = 0; i < std::min(kFadeFrames, frames) && throughEnd_ + i < received_; ++i) {
    const float in = (static_cast<float>(i) + 0.5f) / kFadeFrames;
    for (int ch = 0; ch < 2; ++ch) {
      const float through = warmInput_[2 * static_cast<size_t>(throughEnd_ + i) + ch];
      float& out = output[2 * i + ch];
      out = through + (out - through) * in;
    }
  }
}

// The library's output takes over, faded in over the input played through.
// The input it holds beyond its natural latency is owed back through the
// carry, so the next blocks ask for less until it is back at the latency.
void RubberBandStretcher::finishWarmUp(float* output, int32_t outputFrames) {
  const int32_t taken = takeQueued(output, outputFrames);
  fadeInOverThrough(output, outputFrames);
  outputPosition_ += taken * stretchRatio_;
  warming_ = false;
  bufferedFrames_ = std::max(0.0, received_ - outputPosition_);
  inputCarry_ = std::min(0.0, primingFrames() - bufferedFrames_);
}

void RubberBandStretcher::applyRatio() {
  if (kitRatio_ == stretchRatio_) return;
  kit_->setTimeRatio(1.0 / stretchRatio_);
  kitRatio_ = stretchRatio_;
}

// Returns the output frames the library finished meanwhile.
int32_t RubberBandStretcher::feed(const float* input, int32_t frames) {
  float* planar[2] = {planarIn_.data(), planarIn_.data() + kChunkFrames};
  int32_t finished = 0;
  for (int32_t done = 0; done < frames;) {
    const int32_t chunk = std::min(kChunkFrames, frames - done);
    const float* in = input + 2 * static_cast<size_t>(done);
    for (int32_t i = 0; i < chunk; ++i) {
      planar[0][i] = in[2 * i];
      planar[1][i] = in[2 * i + 1];
    }
    kit_->process(planar, static_cast<size_t>(chunk), false);
    finished += pump();
    done += chunk;
  }
  return finished;
}

// Feeds the warm-up stream from `position`: the input kept since the reset
// from 0 on, and before 0 its frames 1, 2, ... in reverse order (silence where
// the input is too short). Returns the output frames the library finished.
int32_t RubberBandStretcher::feedWarm(int32_t position, int32_t frames) {
  if (position >= 0) return feed(warmInput_.data() + 2 * static_cast<size_t>(position), frames);
  float* planar[2] = {planarIn_.data(), planarIn_.data() + kChunkFrames};
  for (int32_t i = 0; i < frames; ++i) {
    const int32_t source = std::abs(position + i);
    const bool inside = source < received_;
    planar[0][i] = inside ? warmInput_[2 * static_cast<size_t>(source)] : 0.0f;
    planar[1][i] = inside ? warmInput_[2 * static_cast<size_t>(source) + 1] : 0.0f;
  }
  kit_->process(planar, static_cast<size_t>(frames), false);
  return pump();
}

// R2 works through one window per process call in real-time mode; empty calls
// let it finish what the input already allows, so output keeps pace with input.
int32_t RubberBandStretcher::pump() {
  const float* none[2] = {planarIn_.data(), planarIn_.data()};
  int32_t finished = drain();
  for (int32_t round = 0; round < kMaxPumpRounds; ++round) {
    kit_->process(none, 0, false);
    if (kit_->available() <= 0) break;
    finished += drain();
  }
  return finished;
}

// Takes what the library has finished, so its own buffers never fill up.
int32_t RubberBandStretcher::drain() {
  float* planar[2] = {planarOut_.data(), planarOut_.data() + kChunkFrames};
  const float* const read[2] = {planar[0], planar[1]};
  int32_t finished = 0;
  for (int available = kit_->available(); available > 0; available = kit_->available()) {
    const auto want = static_cast<size_t>(std::min(available, kChunkFrames));
    const auto got = static_cast<int32_t>(kit_->retrieve(planar, want));
    if (got <= 0) break;
    finished += got;
    const int32_t dropped = std::min(discardFrames_, got);
    discardFrames_ -= dropped;
    const float* const kept[2] = {read[0] + dropped, read[1] + dropped};
    emit(kept, got - dropped);
  }
  return finished;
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
  std::copy(queue_.begin(), queue_.begin() + 2 * static_cast<size_t>(taken), output);
  dropQueued(taken);
  return taken;
}

void RubberBandStretcher::dropQueued(int32_t frames) {
  const size_t samples = 2 * static_cast<size_t>(frames);
  std::copy(queue_.begin() + samples, queue_.begin() + 2 * static_cast<size_t>(queueFill_),
            queue_.begin());
  queueFill_ -= frames;
}

}  // namespace zel
