/*
 * Each sample goes through its side's combs, whose outputs are summed, and then through that
 * side's all-passes one after another. Interleaved samples alternate between the two sides, which
 * share nothing but the settings. The delay lines are sized in prepare, and process does nothing
 * before that. Room size and damping take effect twice: as comb feedback and low-pass in process,
 * and through the input gain, which is worked out again whenever either one changes.
 */
#include "engine/effects/Reverb.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zel {

namespace {

constexpr double kDefaultRate = 48000.0;
constexpr double kTuningRate = 44100.0;
constexpr std::array<int, Reverb::kCombs> kCombFrames = {1116, 1188, 1277, 1356,
                                                         1422, 1491, 1557, 1617};
constexpr std::array<int, Reverb::kAllPasses> kAllPassFrames = {556, 441, 341, 225};
constexpr size_t kRightCombSpread = 23;
constexpr size_t kRightAllPassSpread = 11;
constexpr float kAllPassGain = 0.5f;
constexpr double kTwoPi = 2.0 * std::numbers::pi;
// The octaves music fills, sampled evenly on a log scale (pink weighting).
constexpr double kLowestHz = 20.0;
constexpr double kHighestHz = 20000.0;
constexpr int kLoudnessPoints = 48;
constexpr double kModelRate = 48000.0;

// Runs from 0.5 to 0.92; staying below 1 is what makes the combs die away.
float combFeedback(float roomSize) {
  return roomSize * 0.42f + 0.5f;
}

float combDamping(float damping) {
  return damping * 0.75f + 0.2f;
}

// Energy gain of one damped comb with unit input gain, averaged over the
// audible octaves: 1 / (1 - (feedback x |damping low-pass|)^2) at each point.
double combEnergy(double feedback, double damp) {
  double sum = 0.0;
  for (int i = 0; i < kLoudnessPoints; ++i) {
    const double hz = kLowestHz * std::pow(kHighestHz / kLowestHz, (i + 0.5) / kLoudnessPoints);
    const double w = kTwoPi * hz / kModelRate;
    // Squared magnitude of the one-pole low-pass in the comb's loop. It is 1 at 0 Hz and falls as
    // the frequency rises, so the lows ring longest.
    const double lowPass =
        (1.0 - damp) * (1.0 - damp) / (1.0 - 2.0 * damp * std::cos(w) + damp * damp);
    sum += 1.0 / (1.0 - feedback * feedback * lowPass);
  }
  return sum / kLoudnessPoints;
}

// The comb input gain that leaves the wet about as loud as the dry on
// music-like input: the combs' summed energy, and a correction (dB) measured
// on pink noise for what the all-passes add.
float normalisedInputGain(float roomSize, float damping) {
  // Each call evaluates all the loudness points, so it belongs in prepare and the setters, not in
  // the sample loop.
  const double correctionDb = 15.79 - 1.46 * roomSize + 0.28 * damping + 0.45 * roomSize * damping;
  const double energy = Reverb::kCombs * combEnergy(combFeedback(roomSize), combDamping(damping)) *
                        std::pow(10.0, correctionDb / 10.0);
  // The square root turns an energy ratio into an amplitude gain.
  return static_cast<float>(1.0 / std::sqrt(energy));
}

size_t scaledFrames(int frames, double scale) {
  const auto scaled = static_cast<size_t>(frames * scale);
  // At least two frames, so that even a very low sample rate leaves no line empty.
  return scaled < 3 ? 2 : scaled;
}

template <typename Line>
void clearLine(Line& line) {
  std::fill(line.buffer.begin(), line.buffer.end(), 0.0f);
  line.index = 0;
}

template <typename Line>
float& current(Line& line) {
  return line.buffer[line.index];
}

template <typename Line>
void advance(Line& line) {
  // Wraps at the line's own length, so a full turn of the index is the delay.
  if (++line.index == line.buffer.size()) line.index = 0;
}

}  // namespace

void Reverb::prepare(double sampleRate) {
  sampleRate_ = sampleRate > 0.0 ? sampleRate : kDefaultRate;
  inputGain_ = normalisedInputGain(roomSize_, damping_);
  const double scale = sampleRate_ / kTuningRate;
  for (int side = 0; side < 2; ++side) {
    for (int i = 0; i < kCombs; ++i) {
      // The spread is added after scaling, so it stays 23 frames at any rate: at 48000 Hz the
      // first comb is 1214 frames on the left and 1237 on the right.
      const size_t frames =
          scaledFrames(kCombFrames[i], scale) + (side == 1 ? kRightCombSpread : 0);
      sides_[side].combs[i].buffer.assign(frames, 0.0f);
    }
    for (int i = 0; i < kAllPasses; ++i) {
      const size_t frames =
          scaledFrames(kAllPassFrames[i], scale) + (side == 1 ? kRightAllPassSpread : 0);
      sides_[side].allPasses[i].buffer.assign(frames, 0.0f);
    }
  }
  // Needed after resizing: an index left from a longer line could lie past the end of a shorter
  // one.
  reset();
}

void Reverb::reset() {
  for (Side& side : sides_) {
    for (Comb& comb : side.combs) {
      clearLine(comb);
      comb.memory = 0.0f;
    }
    for (AllPass& allPass : side.allPasses) clearLine(allPass);
  }
  tail_.reset();
}

void Reverb::setRoomSize(float roomSize) {
  if (std::isnan(roomSize)) return;
  roomSize_ = std::clamp(roomSize, 0.0f, 1.0f);
  inputGain_ = normalisedInputGain(roomSize_, damping_);
}

void Reverb::setDamping(float damping) {
  if (std::isnan(damping)) return;
  damping_ = std::clamp(damping, 0.0f, 1.0f);
  inputGain_ = normalisedInputGain(roomSize_, damping_);
}

float Reverb::processFrame(Side& side, float x, float feedback, float damp) const {
  float sum = 0.0f;
  for (Comb& comb : side.combs) {
    float& slot = current(comb);
    // The oldest sample must be read before its slot is overwritten; that reuse of the slot is the
    // delay.
    const float o = slot;
    // The low-pass sits inside the feedback loop, so every pass round the comb loses more treble.
    comb.memory = o * (1.0f - damp) + comb.memory * damp;
    slot = comb.memory * feedback + x * inputGain_;
    advance(comb);
    sum += o;
  }
  float in = sum;
  for (AllPass& allPass : side.allPasses) {
    float& slot = current(allPass);
    const float v = slot;
    // Stores the stage's input, so this must come before in becomes the stage's output.
    slot = v * kAllPassGain + in;
    in = v - in;
    advance(allPass);
  }
  return in;
}

void Reverb::process(float* buffer, int32_t frames) {
  if (buffer == nullptr || frames <= 0 || sides_[0].combs[0].buffer.empty()) return;
  const float feedback = combFeedback(roomSize_);
  const float damp = combDamping(damping_);
  float peak = 0.0f;
  for (int32_t i = 0; i < 2 * frames; ++i) {
    const float x = buffer[i];
    const float y = processFrame(sides_[i % 2], x, feedback, damp);
    // Counts the output as well as the input, so the tail's silent frames start only once both are
    // quiet.
    peak = std::max({peak, std::fabs(x), std::fabs(y)});
    buffer[i] = y;
  }
  tail_.endBlock(peak, frames);
}

}  // namespace zel
