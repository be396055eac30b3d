/*
 * Plays stereo audio at a changed tempo without changing its pitch, by overlap-adding windowed
 * pieces of the input. prepare fixes the geometry and sizes the buffers; until it succeeds
 * windowFrames_ is 0 and process writes silence. A caller asks inputFramesFor, then hands that
 * input to process, which appends it, writes segments while input and output room last, delivers
 * the finished frames and discards input that lies behind the search range. The order matters
 * because each stage moves the fill counts that the next one reads. analysisPos_ counts input
 * frames, outputFill_ finished output frames.
 */
#include "engine/stretch/WsolaStretcher.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numbers>

#include "engine/stretch/StretchRatio.h"

namespace zel {
namespace {

constexpr int32_t kMinWindowFrames = 128;
constexpr int32_t kDefaultMaxFrames = 2048;
constexpr int32_t kSlackFrames = 16;
constexpr int32_t kCoarseStep = 4;
// One less than kCoarseStep, so the fine pass reaches every offset between the best coarse point
// and its neighbours.
constexpr int32_t kFineReach = 3;
constexpr double kSilentEnergy = 1e-12;
constexpr float kNoMatch = -1e30f;
// Small preference for the offset nearest the natural position, so equal
// matches do not wander.
constexpr double kOffsetPenalty = 0.001;

size_t samples(int32_t frames) {
  return 2 * static_cast<size_t>(frames);
}

int32_t windowFor(int32_t variant, double sampleRate) {
  // The low three bits give eight lengths, so variant 8 gets the same window as variant 0. At 48
  // kHz variant 0 gives 864 frames.
  const double seconds = ((variant & 7) * 0.028 + 0.9) * 0.02;
  const auto frames = static_cast<int64_t>(seconds * sampleRate);
  const auto even = std::max<int64_t>(frames, kMinWindowFrames);
  // Rounded up to even, for example 917 to 918, so that two hops fill the window exactly; the
  // buffer copies rely on that.
  return static_cast<int32_t>(std::min<int64_t>(even + (even & 1), 1 << 24));
}

double energy(const float* frames, int32_t count) {
  double sum = 0;
  for (size_t i = 0; i < samples(count); ++i) sum += double(frames[i]) * frames[i];
  return sum;
}

}  // namespace

bool WsolaStretcher::prepare(int32_t maxFrames, int32_t variant, double sampleRate) {
  sampleRate_ = sampleRate > 0 ? sampleRate : 48000;
  maxFrames_ = maxFrames > 0 ? maxFrames : kDefaultMaxFrames;
  windowFrames_ = windowFor(variant, sampleRate_);
  hopFrames_ = windowFrames_ / 2;
  // The added one makes the radius even, so twice the radius is a multiple of kCoarseStep and the
  // coarse pass ends exactly on the far edge. A window of 864 gives 108.
  searchRadius_ = windowFrames_ / 8 + ((windowFrames_ & 8) ? 1 : 0);
  try {
    window_.resize(static_cast<size_t>(windowFrames_));
    const double step = 2 * std::numbers::pi / (windowFrames_ - 1);
    for (int32_t i = 0; i < windowFrames_; ++i) {
      // The rising and falling halves, laid over each other one hop apart, add up to about one, so
      // no gain correction is needed afterwards.
      window_[i] = 0.5f - 0.5f * std::cos(static_cast<float>(step * i));
    }
    inputBuffer_.assign(samples(inputCapacity()), 0.0f);
    outputBuffer_.assign(samples(outputCapacity()), 0.0f);
    continuation_.assign(samples(hopFrames_), 0.0f);
  } catch (...) {
    // Zero geometry marks the stretcher as unusable; process and inputFramesFor test for it.
    windowFrames_ = hopFrames_ = searchRadius_ = 0;
    reset();
    return false;
  }
  reset();
  return true;
}

// Room for what inputFramesFor can ask at the largest ratio for the largest
// block: up to one extra hop of output, stretched by 4, beyond the window,
// the search radius and the analysis position.
int32_t WsolaStretcher::inputCapacity() const {
  return 4 * searchRadius_ + 4 * windowFrames_ +
         static_cast<int32_t>(std::ceil(kMaxRatio * maxFrames_)) + kSlackFrames;
}

int32_t WsolaStretcher::outputCapacity() const {
  return maxFrames_ + 2 * windowFrames_ + kSlackFrames;
}

void WsolaStretcher::reset() {
  inputFill_ = 0;
  outputFill_ = 0;
  // Starting one radius in keeps the leftmost search offset at or above input frame 0.
  analysisPos_ = searchRadius_;
  started_ = false;
  std::fill(outputBuffer_.begin(), outputBuffer_.end(), 0.0f);
  std::fill(continuation_.begin(), continuation_.end(), 0.0f);
}

void WsolaStretcher::setRatio(double ratio) {
  stretchRatio_ = nextStretchRatio(stretchRatio_, ratio);
}

// Counts the hops still owed, rounded up, and asks for input up to the position after the last of
// them. Freshly prepared with an 864-frame window at ratio 1, 512 output frames need two hops: 864
// + 108 + (864 + 108) - 0 + 1 = 1945.
int32_t WsolaStretcher::inputFramesFor(int32_t outputFrames) const {
  if (windowFrames_ == 0) return outputFrames;
  const int64_t owed = int64_t(outputFrames) - outputFill_;
  const int64_t hops = owed > 0 ? (owed + hopFrames_ - 1) / hopFrames_ : 0;
  const double reach = std::ceil(double(hopFrames_) * hops * stretchRatio_ + analysisPos_);
  const double frames = windowFrames_ + searchRadius_ + reach - inputFill_ + 1;
  return static_cast<int32_t>(std::clamp<double>(frames, 0, std::numeric_limits<int32_t>::max()));
}

double WsolaStretcher::buffered() const {
  // Measured in input frames, so the finished output is scaled by the ratio.
  return std::max(0.0, inputFill_ - analysisPos_ + outputFill_ * stretchRatio_);
}

void WsolaStretcher::process(const float* input, int32_t inputFrames, float* output,
                             int32_t outputFrames) {
  if (!output || outputFrames <= 0) return;
  if (windowFrames_ == 0) {
    std::memset(output, 0, samples(outputFrames) * sizeof(float));
    return;
  }
  if (input && inputFrames > 0) append(input, inputFrames);
  while (canWriteSegment(outputFrames)) writeSegment();
  deliver(output, outputFrames);
  dropConsumedInput();
}

void WsolaStretcher::append(const float* input, int32_t inputFrames) {
  const int32_t room = std::max(0, inputCapacity() - windowFrames_ - inputFill_);
  const int32_t taken = std::min(inputFrames, room);
  std::copy(input, input + samples(taken), inputAt(inputFill_));
  inputFill_ += taken;
}

// Requires the whole search range plus a window in the buffer, so that even the largest offset
// reads real input, and room for a full window of output.
bool WsolaStretcher::canWriteSegment(int32_t outputFrames) const {
  const auto position = static_cast<int64_t>(std::floor(analysisPos_));
  return outputFill_ < outputFrames && inputFill_ >= position + windowFrames_ + searchRadius_ &&
         outputFill_ + hopFrames_ <= outputCapacity() - windowFrames_;
}

void WsolaStretcher::writeSegment() {
  const auto position = static_cast<int32_t>(std::floor(analysisPos_));
  int32_t start = std::max(0, position + bestOffset(position));
  if (start + windowFrames_ > inputFill_) start = std::max(0, inputFill_ - windowFrames_);
  const float* in = inputAt(start);
  float* out = outputBuffer_.data() + samples(outputFill_);
  // The first hop holds the previous segment's tail and is added to; the second may still hold
  // samples left behind by deliver's move and must be cleared first.
  std::fill(out + samples(hopFrames_), out + samples(windowFrames_), 0.0f);
  int32_t first = 0;
  if (!started_) {
    // The first segment after a reset starts at full level, not with a fade-in.
    std::copy(in, in + samples(hopFrames_), out);
    first = hopFrames_;
    started_ = true;
  }
  for (int32_t i = first; i < windowFrames_; ++i) {
    out[2 * i] += in[2 * i] * window_[i];
    out[2 * i + 1] += in[2 * i + 1] * window_[i];
  }
  // Kept without the window applied: this is what would follow if the input simply played on, and
  // the next search matches against it.
  if (inputFill_ >= start + 2 * hopFrames_) {
    std::copy(in + samples(hopFrames_), in + samples(2 * hopFrames_), continuation_.begin());
  }
  outputFill_ += hopFrames_;
  // Advances from the nominal position, not from the shifted start, so search offsets do not add
  // up to a tempo drift. The fraction of a frame is carried along too.
  analysisPos_ += hopFrames_ * stretchRatio_;
}

// The offset within the search radius whose input best continues the last
// segment: a coarse pass every few frames, then a fine pass around the best.
int32_t WsolaStretcher::bestOffset(int32_t position) const {
  if (!started_ || hopFrames_ <= 0) return 0;
  const double continuationEnergy = energy(continuation_.data(), hopFrames_);
  if (continuationEnergy <= kSilentEnergy) return 0;
  const auto penalised = [&](int32_t offset) {
    const double penalty =
        searchRadius_ > 0 ? kOffsetPenalty * std::abs(offset) / searchRadius_ : 0.0;
    return score(position + offset, continuationEnergy) - penalty;
  };
  int32_t best = 0;
  // Offset 0 is scored first and only a strictly better score replaces it, so it wins ties and
  // stays when no candidate can be scored.
  double bestScore = penalised(0);
  for (int32_t offset = -searchRadius_; offset <= searchRadius_; offset += kCoarseStep) {
    const double s = penalised(offset);
    if (s > bestScore) best = offset, bestScore = s;
  }
  const int32_t centre = best;
  for (int32_t offset = centre - kFineReach; offset <= centre + kFineReach; ++offset) {
    if (std::abs(offset) > searchRadius_) continue;
    const double s = penalised(offset);
    if (s > bestScore) best = offset, bestScore = s;
  }
  return best;
}

// Normalised cross-correlation of the hop starting at input frame `start`
// with the continuation of the last segment.
float WsolaStretcher::score(int32_t start, double continuationEnergy) const {
  if (start < 0 || start + hopFrames_ > inputFill_) return kNoMatch;
  const float* x = inputAt(start);
  const float* t = continuation_.data();
  double correlation = 0;
  double norm = 0;
  // Both channels go into one sum, so left and right get the same shift and stay aligned with each
  // other.
  for (size_t i = 0; i < samples(hopFrames_); ++i) {
    correlation += double(x[i]) * t[i];
    norm += double(x[i]) * x[i];
  }
  if (norm <= kSilentEnergy) return kNoMatch;
  return static_cast<float>(correlation / std::sqrt(norm * continuationEnergy));
}

// Hands out the finished frames; what remains, with the last segment's tail,
// moves to the front of the output buffer.
void WsolaStretcher::deliver(float* output, int32_t outputFrames) {
  const int32_t taken = std::min(outputFill_, outputFrames);
  std::copy(outputBuffer_.begin(), outputBuffer_.begin() + samples(taken), output);
  std::fill(output + samples(taken), output + samples(outputFrames), 0.0f);
  if (taken == 0) return;
  // The extra hop is the unfinished tail that the next segment adds to. With 864 finished frames,
  // a hop of 432 and 512 taken, 352 + 432 frames move and outputFill_ becomes 352.
  const int32_t kept = outputFill_ - taken + hopFrames_;
  std::copy(outputBuffer_.begin() + samples(taken), outputBuffer_.begin() + samples(taken + kept),
            outputBuffer_.begin());
  outputFill_ -= taken;
}

void WsolaStretcher::dropConsumedInput() {
  // One radius plus a frame stays in front of the position for the next leftward search. At
  // position 972 with radius 108, 863 frames go and the position becomes 109.
  const auto excess = static_cast<int32_t>(std::floor(analysisPos_)) - searchRadius_ - 1;
  if (excess <= 0) return;
  const int32_t dropped = std::min(excess, inputFill_);
  std::copy(inputBuffer_.begin() + samples(dropped), inputBuffer_.begin() + samples(inputFill_),
            inputBuffer_.begin());
  inputFill_ -= dropped;
  analysisPos_ = std::max(0.0, analysisPos_ - excess);
}

}  // namespace zel
