/*
 * Plays a stereo master on one output pair at once and on another after a delay read from a ring
 * of stereo frames. Setters move only target_; process() fades from current_ to next_ and picks up
 * a new target between fades. Emptying the ring means setting fill_ to 0: old samples stay in
 * memory but are never read. configure() must run first, as it sizes the ring and the fade.
 */
#include "engine/device/PaDelayLine.h"

#include <algorithm>
#include <cmath>

namespace zel {

namespace {

bool inDelayRange(double ms) {
  return std::isfinite(ms) && ms >= 0.0 && ms <= PaDelayLine::kMaxDelayMs;
}

}  // namespace

void PaDelayLine::configure(uint32_t outputChannels, double sampleRate) {
  outputChannels_ = outputChannels;
  sampleRate_ = sampleRate;
  available_ = outputChannels >= 2 && outputChannels <= 256 && std::isfinite(sampleRate) &&
               sampleRate >= 1.0 && sampleRate <= 768000.0;
  // The extra frame lets the longest delay fit: at 48,000 Hz the ring holds 48,001 frames, so a
  // delay of 48,000 still reaches the oldest one.
  capacity_ = available_ ? static_cast<int64_t>(std::ceil(sampleRate)) + 1 : 0;
  ring_.assign(static_cast<std::size_t>(capacity_) * 2, 0.0f);
  rampLength_ = available_
                    ? std::max<uint32_t>(
                          1, static_cast<uint32_t>(std::lround(sampleRate * kCrossFadeSeconds)))
                    : 1;
  resetRouting();
}

void PaDelayLine::resetRouting() {
  enabled_ = false;
  paPair_ = 0;
  boothPair_ = 1;
  delayMs_ = 0;
  target_ = current_ = next_ = 0;
  writeIndex_ = fill_ = 0;
  trailingSilence_ = capacity_;
  rampLeft_ = 0;
}

bool PaDelayLine::acceptPairs(bool enabled, uint32_t paPair, uint32_t boothPair) {
  if (enabled) {
    const uint32_t pairs = outputChannels_ / 2;
    if (outputChannels_ < 4 || outputChannels_ > 256 || paPair >= pairs || boothPair >= pairs ||
        paPair == boothPair)
      return false;
  }
  // Returning early keeps the ring and a running fade; clearing them for the same routing would
  // interrupt the delayed sound.
  if (enabled == enabled_ && paPair == paPair_ && boothPair == boothPair_) return true;
  enabled_ = enabled;
  paPair_ = paPair;
  boothPair_ = boothPair;
  writeIndex_ = fill_ = 0;
  rampLeft_ = 0;
  trailingSilence_ = capacity_;
  current_ = next_ = target_;
  return true;
}

bool PaDelayLine::setDelay(double delayMs) {
  if (!inDelayRange(delayMs)) return false;
  delayMs_ = delayMs;
  target_ = std::min<int64_t>(std::llround(delayMs * sampleRate_ / 1000.0),
                              std::max<int64_t>(capacity_ - 1, 0));
  return true;
}

void PaDelayLine::restart(double delayMs) {
  writeIndex_ = fill_ = 0;
  trailingSilence_ = capacity_;
  current_ = next_ = target_;
  rampLeft_ = 0;
  if (setDelay(delayMs)) current_ = next_ = target_;
}

void PaDelayLine::follow(double delayMs) {
  setDelay(delayMs);
  // An empty ring holds nothing to fade from, so the new delay applies at once.
  if (fill_ == 0) {
    current_ = next_ = target_;
    rampLeft_ = 0;
  }
}

float PaDelayLine::delayedSample(int64_t delay, int channel) const {
  // process() counts the frame just written in fill_, so delay 0 reads that frame, and a delay not
  // yet filled gives silence.
  if (delay >= fill_) return 0.0f;
  int64_t index = writeIndex_ - delay;
  if (index < 0) index += capacity_;
  return ring_[static_cast<std::size_t>(index) * 2 + channel];
}

void PaDelayLine::process(const float* master, uint32_t frames, float* routed) {
  if (capacity_ == 0) return;
  const uint32_t width = outputChannels_;
  const uint32_t booth = boothPair_ * 2;
  const uint32_t pa = paPair_ * 2;
  for (uint32_t f = 0; f < frames; ++f) {
    float* out = routed + static_cast<std::size_t>(f) * width;
    std::fill(out, out + width, 0.0f);
    const float left = master[2 * f];
    const float right = master[2 * f + 1];
    ring_[static_cast<std::size_t>(writeIndex_) * 2] = left;
    ring_[static_cast<std::size_t>(writeIndex_) * 2 + 1] = right;
    // Counts silent frames since the last sounding one, capped at capacity_, which is still above
    // the longest delay, so draining() can end.
    trailingSilence_ =
        (left == 0.0f && right == 0.0f) ? std::min(capacity_, trailingSilence_ + 1) : 0;
    fill_ = std::min(capacity_, fill_ + 1);
    // A target that changes during a fade waits for its end, as next_ must stay put while it is
    // being faded in.
    if (rampLeft_ == 0 && target_ != current_) {
      next_ = target_;
      rampLeft_ = rampLength_;
    }
    // Runs from 1/rampLength_ to exactly 1: with 960 frames, rampLeft_ 960 gives 1/960 and
    // rampLeft_ 1 gives 960/960, so switching current_ to next_ afterwards makes no step.
    const float fade =
        rampLeft_ > 0 ? static_cast<float>(rampLength_ - rampLeft_ + 1) / rampLength_ : 0.0f;
    for (int c = 0; c < 2; ++c) {
      out[booth + c] = master[2 * f + c];
      const float from = delayedSample(current_, c);
      out[pa + c] = rampLeft_ > 0 ? from + (delayedSample(next_, c) - from) * fade : from;
    }
    if (rampLeft_ > 0 && --rampLeft_ == 0) current_ = next_;
    writeIndex_ = (writeIndex_ + 1) % capacity_;
  }
}

bool PaDelayLine::draining() const {
  // The longest of the three delays counts, since a fade may still read the older tap. At 480
  // frames this holds through 480 silent frames and ends at the 481st.
  return enabled_ && fill_ > 0 && trailingSilence_ <= std::max({target_, current_, next_});
}

}  // namespace zel
