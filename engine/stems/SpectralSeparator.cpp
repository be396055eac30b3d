/*
 * Splits a track into drums, bass, vocals and a remainder by masking overlapping spectra. Each hop
 * is analysed into a ring of recent spectra; once the ring is full, its middle frame is compared
 * with its neighbours in time and frequency. The resulting masks shape one spectrum per stem,
 * which is transformed back and overlap-added. Finished blocks are rounded to 16 bits, and the
 * remainder is what the three stems leave of the input. The ring, accumulators and output position
 * advance together, so the order of steps in run() and produce() matters.
 */
#include "engine/stems/SpectralSeparator.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "engine/stems/Fft.h"

namespace zel {

namespace {

constexpr int32_t kFrameSize = 2048;
// Wraps positions with a bitwise and, which works only while the frame size is a power of two.
constexpr int32_t kRingMask = kFrameSize - 1;
constexpr int32_t kHop = 512;
constexpr int32_t kBins = kFrameSize / 2 + 1;
constexpr int32_t kSeparated = 3;  // drums, bass, vocals; other is what is left
constexpr int32_t kProgressHops = 64;
// Four hops span one frame, so this many blocks empty the accumulators.
constexpr int32_t kTailBlocks = 4;
constexpr float kFromInt16 = 1.0f / 32768.0f;
constexpr float kToInt16 = 32768.0f;
// Keeps the mask ratios finite in silent bins, where the divisor would otherwise be 0.
constexpr float kMaskFloor = 1e-9f;

double raisedRamp(double x) {
  if (x <= 0.0) return 0.0;
  if (x >= 1.0) return 1.0;
  return 0.5 - 0.5 * std::cos(std::numbers::pi * x);
}

int16_t clampToInt16(int32_t v) {
  return static_cast<int16_t>(std::clamp(v, -32768, 32767));
}

// Rounds halves away from zero: 2.5 becomes 3 and -2.5 becomes -3. The limits are tested before
// the cast, since converting an out-of-range float to an integer is undefined.
int16_t roundToInt16(float v) {
  v += v >= 0.0f ? 0.5f : -0.5f;
  if (v > 32767.0f) return 32767;
  if (v < -32768.0f) return -32768;
  return static_cast<int16_t>(v);
}

float magnitude(float re, float im) {
  return std::sqrt(re * re + im * im);
}

// The working storage and steps of one separate() call.
class SeparationRun {
 public:
  SeparationRun(const int16_t* samples, int64_t frames, double sampleRate, StemBuffers& out);

  float windowGain() const { return gain_; }
  bool run(const StemProgress& progress);

 private:
  void analyse(int64_t hop, int32_t slot);
  void splitSpectra(int32_t slot, bool ringFull);
  void estimate(int32_t centre);
  void resynthesise(int32_t centre, int32_t stem);
  void finishBlock();
  void overlapAdd(int32_t stem);
  void produce(int32_t centre, int64_t inputStart, bool first);

  const int16_t* samples_;
  int64_t frames_;
  StemBuffers& out_;
  SpectralWindows windows_;
  Fft fft_{kFrameSize};
  std::vector<float> window_ = hannWindow(kFrameSize);
  float gain_ = 0.0f;
  std::vector<float> bassBand_ = std::vector<float>(kBins);
  std::vector<float> vocalBand_ = std::vector<float>(kBins);
  // One row per ring slot. The real part carries the left channel and the imaginary part the
  // right, so one transform serves both.
  std::vector<float> ringRe_, ringIm_;
  std::vector<float> magSum_, mid_, side_;
  // Per-bin total of the magSum_ rows now in the ring, updated as rows are replaced.
  std::vector<float> timeSum_ = std::vector<float>(kBins);
  std::vector<float> harmonic_ = std::vector<float>(kBins);
  std::vector<float> percussive_ = std::vector<float>(kBins);
  std::vector<float> mask_ = std::vector<float>(kFrameSize);
  std::vector<float> synthRe_ = std::vector<float>(kFrameSize);
  std::vector<float> synthIm_ = std::vector<float>(kFrameSize);
  // One circular frame per separated stem, laid end to end; all of them share writePos_.
  std::vector<float> accLeft_ = std::vector<float>(kSeparated * kFrameSize);
  std::vector<float> accRight_ = std::vector<float>(kSeparated * kFrameSize);
  int32_t writePos_ = 0;
  int64_t outputFrame_ = 0;  // J: the output frame at the write position
};

SeparationRun::SeparationRun(const int16_t* samples, int64_t frames, double sampleRate,
                             StemBuffers& out)
    : samples_(samples),
      frames_(frames),
      out_(out),
      windows_(SpectralSeparator::windowsFor(sampleRate)) {
  double squares = 0.0;
  for (float w : window_) squares += static_cast<double>(w) * w;
  // The window is applied before analysis and again after synthesis, so overlapping frames add up
  // its squares. The factor is 1/kHop: for this Hann window the squares total 768, and 768 / 512
  // gives a gain of 1.5.
  gain_ = static_cast<float>(squares * 0.001953125);
  for (int32_t k = 0; k < kBins; ++k) {
    // The factor is 1/kFrameSize, turning a bin number into hertz: bin 10 at 44100 Hz lies near
    // 215 Hz.
    const double hz = k * sampleRate * 0.00048828125;
    // Bass passes fully up to 180 Hz and fades out by 280 Hz. The vocal band rises from 200 to 380
    // Hz and falls from 6000 to 9500 Hz.
    bassBand_[k] = static_cast<float>(1.0 - raisedRamp((hz - 180.0) / 100.0));
    vocalBand_[k] = static_cast<float>(raisedRamp((hz - 200.0) / 180.0) *
                                       (1.0 - raisedRamp((hz - 6000.0) / 3500.0)));
  }
  const size_t ring = static_cast<size_t>(windows_.ringFrames);
  ringRe_.resize(ring * kFrameSize);
  ringIm_.resize(ring * kFrameSize);
  magSum_.resize(ring * kBins);
  mid_.resize(ring * kBins);
  side_.resize(ring * kBins);
}

void SeparationRun::analyse(int64_t hop, int32_t slot) {
  // Hops begin well before the track so that the ring holds silent history when the first real
  // frames reach its middle.
  const int64_t start = kHop * hop - kFrameSize - int64_t{kHop} * windows_.halfHops;
  float* re = ringRe_.data() + static_cast<size_t>(slot) * kFrameSize;
  float* im = ringIm_.data() + static_cast<size_t>(slot) * kFrameSize;
  for (int32_t n = 0; n < kFrameSize; ++n) {
    const int64_t frame = start + n;
    const bool inside = frame >= 0 && frame < frames_;
    re[n] = inside ? samples_[2 * frame] * kFromInt16 * window_[n] : 0.0f;
    im[n] = inside ? samples_[2 * frame + 1] * kFromInt16 * window_[n] : 0.0f;
  }
  fft_.forward(re, im);
}

// Both channels went through one complex transform; pull them apart by symmetry.
void SeparationRun::splitSpectra(int32_t slot, bool ringFull) {
  const float* re = ringRe_.data() + static_cast<size_t>(slot) * kFrameSize;
  const float* im = ringIm_.data() + static_cast<size_t>(slot) * kFrameSize;
  const size_t row = static_cast<size_t>(slot) * kBins;
  for (int32_t k = 0; k < kBins; ++k) {
    // Bins 0 and kBins - 1 are their own mirrors; for bin 0 the general formula would index one
    // past the frame.
    const int32_t m = (k == 0 || k == kBins - 1) ? k : kFrameSize - k;
    const float aRe = (re[k] + re[m]) * 0.5f;
    const float aIm = (im[k] - im[m]) * 0.5f;
    const float bRe = (im[k] + im[m]) * 0.5f;
    const float bIm = (re[m] - re[k]) * 0.5f;
    // The old row must leave the running sum before it is overwritten, or the sum would no longer
    // match the ring.
    if (ringFull) timeSum_[k] -= magSum_[row + k];
    magSum_[row + k] = magnitude(aRe, aIm) + magnitude(bRe, bIm);
    // Identical channels give a side of 0, while sound in one channel alone gives equal mid and
    // side.
    mid_[row + k] = magnitude(aRe + bRe, aIm + bIm);
    side_[row + k] = magnitude(aRe - bRe, aIm - bIm);
    timeSum_[k] += magSum_[row + k];
  }
}

// Averages each bin over the ring's time span and over nearby bins of the centre frame. A steady
// tone raises the first average, a click the second; their ratio drives the masks.
void SeparationRun::estimate(int32_t centre) {
  const float* sums = magSum_.data() + static_cast<size_t>(centre) * kBins;
  const float inverseFrames = 1.0f / static_cast<float>(windows_.ringFrames);
  const int32_t w = windows_.halfBins;
  float sliding = 0.0f;
  for (int32_t k = 0; k <= std::min(w, kBins - 1); ++k) sliding += sums[k];
  for (int32_t k = 0; k < kBins; ++k) {
    const int32_t low = std::max(k - w, 0);
    const int32_t high = std::min(k + w, kBins - 1);
    harmonic_[k] = timeSum_[k] * inverseFrames;
    // The window shrinks at the spectrum's edges, so the divisor follows it: with w = 12, bin 0
    // averages 13 bins and bin 12 averages 25.
    percussive_[k] = sliding / static_cast<float>(high - low + 1);
    if (k + w + 1 < kBins) sliding += sums[k + w + 1];
    if (k - w >= 0) sliding -= sums[k - w];
  }
}

void SeparationRun::resynthesise(int32_t centre, int32_t stem) {
  const size_t row = static_cast<size_t>(centre) * kBins;
  for (int32_t k = 0; k < kBins; ++k) {
    const float h = harmonic_[k];
    const float p = percussive_[k];
    // Squaring favours the stronger estimate: h = 3 and p = 1 give about 0.9, leaving 0.1 for
    // drums.
    const float base = h * h / (p * p + h * h + kMaskFloor);
    if (stem == 0) {
      mask_[k] = 1.0f - base;
    } else if (stem == 1) {
      mask_[k] = base * bassBand_[k];
    } else {
      const float mid = mid_[row + k];
      // Maps the mid share from 0.55..0.9 to 0..1. Identical channels score 1; sound in one
      // channel alone has a share of 0.5 and scores 0.
      const float centred =
          std::clamp((mid / (side_[row + k] + mid + kMaskFloor) - 0.55f) / 0.35f, 0.0f, 1.0f);
      // The bass share is taken out first, so bins where the two bands overlap are not counted
      // twice.
      mask_[k] = base * (1.0f - bassBand_[k]) * vocalBand_[k] * centred;
    }
  }
  // Mirrored bins need equal gains; otherwise left and right would leak into each other after the
  // inverse transform.
  for (int32_t k = 1; k < kBins - 1; ++k) mask_[kFrameSize - k] = mask_[k];
  const float* re = ringRe_.data() + static_cast<size_t>(centre) * kFrameSize;
  const float* im = ringIm_.data() + static_cast<size_t>(centre) * kFrameSize;
  for (int32_t n = 0; n < kFrameSize; ++n) {
    synthRe_[n] = re[n] * mask_[n];
    synthIm_[n] = im[n] * mask_[n];
  }
  fft_.inverse(synthRe_.data(), synthIm_.data());
}

void SeparationRun::finishBlock() {
  for (int32_t j = 0; j < kHop; ++j) {
    // These are the oldest positions in the accumulators; frames added later start at or after the
    // next block.
    const int32_t pos = (writePos_ + j) & kRingMask;
    const int64_t frame = outputFrame_ + j;
    if (frame >= 0 && frame < frames_) {
      for (int32_t channel = 0; channel < 2; ++channel) {
        const std::vector<float>& acc = channel == 0 ? accLeft_ : accRight_;
        const size_t at = static_cast<size_t>(2 * frame + channel);
        int32_t rest = samples_[at];
        for (int32_t stem = 0; stem < kSeparated; ++stem) {
          const int16_t value = roundToInt16(acc[stem * kFrameSize + pos] / gain_ * kToInt16);
          out_.stems[stem][at] = value;
          // Subtracting the rounded values makes the four stems add up to the input exactly,
          // unless the remainder is clamped. A sample of 1000 with stems 300, 200 and 100 leaves
          // 400.
          rest -= value;
        }
        out_.stems[kSeparated][at] = clampToInt16(rest);
      }
    }
    for (int32_t stem = 0; stem < kSeparated; ++stem) {
      // Cleared even outside the track, because the next frame's tail reuses these positions.
      accLeft_[stem * kFrameSize + pos] = 0.0f;
      accRight_[stem * kFrameSize + pos] = 0.0f;
    }
  }
  writePos_ = (writePos_ + kHop) & kRingMask;
  outputFrame_ += kHop;
}

void SeparationRun::overlapAdd(int32_t stem) {
  float* left = accLeft_.data() + stem * kFrameSize;
  float* right = accRight_.data() + stem * kFrameSize;
  for (int32_t n = 0; n < kFrameSize; ++n) {
    const int32_t pos = (writePos_ + n) & kRingMask;
    left[pos] += synthRe_[n] * window_[n];
    right[pos] += synthIm_[n] * window_[n];
  }
}

void SeparationRun::produce(int32_t centre, int64_t inputStart, bool first) {
  estimate(centre);
  if (first) {
    outputFrame_ = inputStart;
  } else {
    // The earlier block is written out first, which moves the write position to where the new
    // frame starts. The first frame has no earlier block and only sets the output position.
    finishBlock();
  }
  for (int32_t stem = 0; stem < kSeparated; ++stem) {
    resynthesise(centre, stem);
    // Each stem must be added before the next one overwrites the shared synthesis buffers.
    overlapAdd(stem);
  }
}

bool SeparationRun::run(const StemProgress& progress) {
  const int32_t k = windows_.halfHops;
  const int32_t t = windows_.ringFrames;
  // Runs until the centre frame starts beyond the track's end, so the last real samples also
  // receive all their overlapping windows.
  const int64_t lastHop = (frames_ + 1024 * int64_t{k} + 4096) / kHop;
  int32_t next = 0;
  int32_t filled = 0;
  int64_t reported = 0;
  bool first = true;
  for (int64_t hop = 0; hop <= lastHop; ++hop) {
    analyse(hop, next);
    // Tested before the count grows: only from the hop after the ring fills does a new row replace
    // an old one.
    splitSpectra(next, filled == t);
    next = (next + 1) % t;
    filled = std::min(filled + 1, t);
    if (filled < t) continue;
    // After the step, next is the oldest slot, so k slots on lies the middle. With k = 8 the first
    // output comes at hop 16, from slot 8, and starts at frame -2048.
    produce((k + next) % t, kHop * hop - 1024 * int64_t{k} - kFrameSize, first);
    first = false;
    if (progress && hop - reported >= kProgressHops) {
      reported = hop;
      const float done = std::min(1.0f, static_cast<float>(hop) / static_cast<float>(lastHop + 1));
      if (!progress(done)) return false;
    }
  }
  for (int32_t block = 0; block < kTailBlocks; ++block) finishBlock();
  // The work is complete here, so the answer is ignored.
  if (progress) progress(1.0f);
  return true;
}

// Capped in double first: extreme rates must not overflow the integer cast.
int32_t windowCount(double value, int32_t cap) {
  const auto count = static_cast<int32_t>(std::min(value + 0.5, static_cast<double>(cap)));
  return count < 2 ? 1 : count;
}

}  // namespace

SpectralWindows SpectralSeparator::windowsFor(double sampleRate) {
  SpectralWindows windows;
  // Covers about 0.09 seconds on each side: at 44100 Hz that is 7.75 hops, rounded to 8, for a
  // ring of 17.
  windows.halfHops = windowCount(0.09 / (512.0 / sampleRate), 32);
  windows.ringFrames = 2 * windows.halfHops + 1;
  // About 250 Hz on each side; at 44100 Hz, 11.6 bins round to 12.
  windows.halfBins = windowCount(512000.0 / sampleRate, 1024);
  return windows;
}

bool SpectralSeparator::separate(const int16_t* samples, int64_t frames, double sampleRate,
                                 StemBuffers& out, const StemProgress& progress) {
  // Written as a negation so that a NaN rate is refused too.
  if (samples == nullptr || frames < 1 || !(sampleRate > 0.0)) return false;
  SeparationRun run(samples, frames, sampleRate, out);
  if (!(run.windowGain() > 0.0f)) return false;
  // Sized only after the checks above, so a refusal leaves the output untouched. The run already
  // holds a reference to it and writes into these buffers by index.
  for (std::vector<int16_t>& stem : out.stems) stem.assign(static_cast<size_t>(frames) * 2, 0);
  out.frames = frames;
  out.sampleRate = sampleRate;
  out.quality = 0;
  out.label.clear();
  return run.run(progress);
}

std::unique_ptr<IStemSeparator> makeSpectralSeparator() {
  return std::make_unique<SpectralSeparator>();
}

}  // namespace zel
