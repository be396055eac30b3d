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
  firstBurstFrames_ = static_cast<int32_t>(kit_->getSamplesRequired());
  planarIn_.assign(2 * kChunkFrames, 0.0f);
  planarOut_.assign(2 * kChunkFrames, 0.0f);
  // Beyond the block asked for, the library can hold the output of what it
  // is given ahead and one chunk, all stretched by up to the smallest ratio.
  const double maxHeld =
      kMaxRatio * outputLatency_ + inputLatency_ + kMarginFrames + staggerFrames_;
  const double excess = (maxHeld + 2.0 * kChunkFrames) / kMinRatio;
  queueCapacity_ = static_cast<int32_t>(std::ceil(excess)) + 2 * maxFrames;
  queue_.assign(2 * static_cast<size_t>(queueCapacity_), 0.0f);
  // The most a block is handed: its input at the largest ratio, the held
  // input's target, and what the library may ask for beyond (see
  // libraryNeedFor), all at once.
  const double mostBursts = std::ceil((outputLatency_ + maxFrames) / burstOutputAtLeast(kMaxRatio));
  reserveCapacity_ = static_cast<int32_t>(std::ceil(kMaxRatio * maxFrames + maxHeld +
                                                    mostBursts * burstInputAtMost(kMaxRatio))) +
                     kChunkFrames;
  reserve_.assign(2 * static_cast<size_t>(reserveCapacity_), 0.0f);
  return true;
}

// The library itself is reset when it next starts (startLibrary), so that a
// reset costs nothing in the block of the command.
void RubberBandStretcher::reset() {
  started_ = false;
  bufferedFrames_ = 0;
  queueFill_ = 0;
  discardFrames_ = 0;
  reserveStart_ = reserveFill_ = 0;
}

void RubberBandStretcher::setRatio(double ratio) {
  stretchRatio_ = nextStretchRatio(stretchRatio_, ratio);
}

// Input the library needs beyond an output frame before it makes it.
int32_t RubberBandStretcher::primingFrames() const {
  return static_cast<int32_t>(static_cast<float>(outputLatency_) *
                                  static_cast<float>(stretchRatio_) +
                              static_cast<float>(inputLatency_));
}

// Input held once a block has played: the library's need, the margin, and
// this deck's stagger, which moves its bursts against other decks' blocks.
double RubberBandStretcher::heldTarget() const {
  return primingFrames() + kMarginFrames + staggerFrames_;
}

// The block at the ratio and what the held input lacks of its target (the
// whole look-ahead after a reset); never less than the library itself may
// need to fill the block. What the library does not need yet waits in the
// reserve at no cost.
int32_t RubberBandStretcher::inputFramesFor(int32_t outputFrames) const {
  if (outputFrames <= 0) return 0;
  if (!kit_) return outputFrames;
  const double frames =
      std::max(std::floor(outputFrames * stretchRatio_ + heldTarget() - bufferedFrames_ + 0.5),
               libraryNeedFor(outputFrames));
  if (frames <= 0) return 0;
  return static_cast<int32_t>(std::min<double>(frames, std::numeric_limits<int32_t>::max()));
}

// Beyond the reserve, what the library asks for before its next burst and at
// most a burst's input for each further burst the block may need, when the
// output it has made cannot fill the block: the held input only follows the
// ratio, and the library's own need drifts from it while the ratio changes.
double RubberBandStretcher::libraryNeedFor(int32_t outputFrames) const {
  if (!started_) return 0;
  const double missing = outputFrames + discardFrames_ - queueFill_;
  if (missing <= 0) return 0;
  const double bursts = std::ceil(missing / burstOutputAtLeast(stretchRatio_));
  const double need = static_cast<double>(kit_->getSamplesRequired()) +
                      (bursts - 1) * burstInputAtMost(stretchRatio_);
  return need - reserveFill_;
}

// The library's bursts (R3, short window, real time): 512 output frames at
// ratios up to 1, fewer above (337 at 2, 256 at 4), for the output at the
// ratio in input; bounds on either side.
double RubberBandStretcher::burstOutputAtLeast(double ratio) {
  return kBurstFrames / std::pow(std::max(ratio, 1.0), 0.75);
}

double RubberBandStretcher::burstInputAtMost(double ratio) {
  return kBurstFrames * std::max(ratio, 1.0) + kBurstSlackFrames;
}

int32_t RubberBandStretcher::preRollFrames() const {
  return kit_ && !started_ ? inputLatency_ : 0;
}

void RubberBandStretcher::preRoll(const float* input, int32_t frames) {
  if (!kit_ || started_) return;
  startLibrary(input, input ? std::max(frames, 0) : 0);
}

// At most what brings the library to its next burst, and no more than the
// held input lacks of its target.
int32_t RubberBandStretcher::aheadFramesWanted() const {
  if (!kit_ || !started_) return 0;
  const double missing = std::ceil(heldTarget() - bufferedFrames_);
  if (missing <= 0) return 0;
  const auto required = static_cast<double>(kit_->getSamplesRequired());
  return static_cast<int32_t>(std::clamp(required, 1.0, missing));
}

void RubberBandStretcher::feedAhead(const float* input, int32_t frames) {
  if (!kit_ || !input || frames <= 0) return;
  if (!started_) startLibrary(nullptr, 0);
  applyRatio();
  if (reserveFill_ > 0) feedReserve(reserveFill_);
  feed(input, frames);
  bufferedFrames_ += frames;
}

// The output already made is dropped from the queue, the rest as the library
// makes it.
bool RubberBandStretcher::skip(double inputFrames) {
  if (!kit_ || !started_ || !(inputFrames >= 0.0) || inputFrames > bufferedFrames_) return false;
  const auto outputFrames = static_cast<int32_t>(std::lround(inputFrames / stretchRatio_));
  const int32_t queued = std::min(queueFill_, outputFrames);
  dropQueued(queued);
  discardFrames_ += outputFrames - queued;
  bufferedFrames_ -= inputFrames;
  return true;
}

// The bursts that make the output the block lacks (the start delay after a
// reset too), else the one burst the reserve may pay back.
int32_t RubberBandStretcher::expectedBursts(int32_t outputFrames) const {
  if (!kit_) return 0;
  const double perBurst = burstOutputAtLeast(stretchRatio_);
  if (!started_) return static_cast<int32_t>(std::ceil((outputLatency_ + outputFrames) / perBurst));
  const double missing = outputFrames + discardFrames_ - queueFill_;
  if (missing > 0) return static_cast<int32_t>(std::ceil(missing / perBurst));
  const double input = reserveFill_ + inputFramesFor(outputFrames);
  return input >= static_cast<double>(kit_->getSamplesRequired()) ? 1 : 0;
}

void RubberBandStretcher::process(const float* input, int32_t inputFrames, float* output,
                                  int32_t outputFrames) {
  if (!output || outputFrames <= 0) return;
  if (!kit_) {
    std::memset(output, 0, 2 * static_cast<size_t>(outputFrames) * sizeof(float));
    return;
  }
  if (!started_) startLibrary(nullptr, 0);
  const int32_t received = input ? std::max(inputFrames, 0) : 0;
  applyRatio();
  keep(input, received);
  target_ = output;
  targetFrames_ = outputFrames;
  targetFill_ = takeQueued(output, outputFrames);
  if (!fillFromReserve()) payBackOneBurst();
  std::fill(output + 2 * static_cast<size_t>(targetFill_),
            output + 2 * static_cast<size_t>(outputFrames), 0.0f);
  target_ = nullptr;
  bufferedFrames_ = std::max(0.0, bufferedFrames_ + received - outputFrames * stretchRatio_);
}

// Input waits in the reserve until the library needs it; a reserve too full
// for it hands its oldest input to the library now rather than drop any.
void RubberBandStretcher::keep(const float* input, int32_t frames) {
  if (frames <= 0) return;
  const int32_t over = reserveFill_ + frames - reserveCapacity_;
  if (over > 0) feedReserve(std::min(over, reserveFill_));
  if (reserveStart_ + reserveFill_ + frames > reserveCapacity_) {
    const auto from = reserve_.begin() + 2 * static_cast<ptrdiff_t>(reserveStart_);
    std::copy(from, from + 2 * static_cast<ptrdiff_t>(reserveFill_), reserve_.begin());
    reserveStart_ = 0;
  }
  const int32_t early = std::max(0, reserveFill_ + frames - reserveCapacity_);
  if (early > 0) feed(input, early);
  std::copy(input + 2 * static_cast<size_t>(early), input + 2 * static_cast<size_t>(frames),
            reserve_.begin() + 2 * static_cast<ptrdiff_t>(reserveStart_ + reserveFill_));
  reserveFill_ += frames - early;
}

// Hands the library what it asks for before each burst, until the block is
// filled (after the start delay is dropped) or the reserve is empty. True
// when the block needed the library.
bool RubberBandStretcher::fillFromReserve() {
  bool needed = false;
  while (targetFill_ < targetFrames_ && reserveFill_ > 0) {
    needed = true;
    const auto required = static_cast<int32_t>(kit_->getSamplesRequired());
    feedReserve(std::min(reserveFill_, std::max(required, 1)));
  }
  if (targetFill_ < targetFrames_) pump();
  return needed;
}

// A block whose output was already made takes at most one burst more from
// the reserve: the input a reset took at once is paid back a burst a block,
// and in steady play the bursts come where the input reaches them.
void RubberBandStretcher::payBackOneBurst() {
  const auto required = static_cast<int32_t>(kit_->getSamplesRequired());
  if (required > 0 && reserveFill_ >= required) feedReserve(required);
}

void RubberBandStretcher::feedReserve(int32_t frames) {
  feed(reserve_.data() + 2 * static_cast<size_t>(reserveStart_), frames);
  reserveStart_ += frames;
  reserveFill_ -= frames;
  if (reserveFill_ == 0) reserveStart_ = 0;
}

// The library starts afresh on the pre-roll (silence where it is short,
// before it): the audio before the new position fills its start pad, so its
// windows see the material at full level rather than silence, and the output
// made for the pad (its start delay) is dropped: the next output frame plays
// the new position, in phase with the input there, so it meets plain play
// seamlessly: the library anchors its phases at the end of its start pad
// when it is reset at unity ratio (reset at another, it starts out of
// phase by what that ratio would have drifted over the pad).
void RubberBandStretcher::startLibrary(const float* preRoll, int32_t frames) {
  kit_->setTimeRatio(1.0);
  kitRatio_ = 1.0;
  kit_->reset();
  applyRatio();
  queueFill_ = 0;
  reserveStart_ = reserveFill_ = 0;
  const int32_t pad = inputLatency_;
  const int32_t given = std::min(frames, pad);
  discardFrames_ = static_cast<int32_t>(kit_->getStartDelay());
  feedSilence(pad - given);
  if (given > 0) feed(preRoll + 2 * static_cast<size_t>(frames - given), given);
  started_ = true;
  bufferedFrames_ = 0;
}

void RubberBandStretcher::applyRatio() {
  if (kitRatio_ == stretchRatio_) return;
  kit_->setTimeRatio(1.0 / stretchRatio_);
  kitRatio_ = stretchRatio_;
}

// Returns the output frames the library finished meanwhile.
int32_t RubberBandStretcher::feed(const float* input, int32_t frames) {
  int32_t finished = 0;
  for (int32_t done = 0; done < frames;) {
    const int32_t chunk = std::min(kChunkFrames, frames - done);
    const float* in = input + 2 * static_cast<size_t>(done);
    for (int32_t i = 0; i < chunk; ++i) {
      planarIn_[i] = in[2 * i];
      planarIn_[kChunkFrames + i] = in[2 * i + 1];
    }
    finished += processPlanar(chunk);
    done += chunk;
  }
  return finished;
}

int32_t RubberBandStretcher::feedSilence(int32_t frames) {
  std::fill(planarIn_.begin(), planarIn_.end(), 0.0f);
  int32_t finished = 0;
  for (int32_t done = 0; done < frames; done += kChunkFrames) {
    finished += processPlanar(std::min(kChunkFrames, frames - done));
  }
  return finished;
}

// Hands the library the first `frames` frames of the planar scratch.
int32_t RubberBandStretcher::processPlanar(int32_t frames) {
  const float* const planar[2] = {planarIn_.data(), planarIn_.data() + kChunkFrames};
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
