#pragma once

// The show routing's delay line: spreads the engine's stereo master onto a
// booth pair (at once) and a PA pair (delayed 0..1000 ms), and moves between
// two delays with a 20 ms cross-fade so a delay change never clicks.
// configure() runs on the main thread with the device stopped (it allocates);
// everything else on the audio thread, real-time safe.

#include <cstdint>
#include <vector>

namespace zel {

class PaDelayLine {
 public:
  static constexpr double kMaxDelayMs = 1000.0;
  static constexpr double kCrossFadeSeconds = 0.02;

  // Main thread. Sizes the ring for one second at `sampleRate` and returns to
  // the default routing (disabled, PA pair 0, booth pair 1, no delay).
  void configure(uint32_t outputChannels, double sampleRate);
  // Back to the defaults without touching the ring's size.
  void resetRouting();

  // 2..256 output channels and a finite rate within 1..768,000 Hz.
  bool available() const { return available_; }
  bool enabled() const { return enabled_; }
  uint32_t paPair() const { return paPair_; }
  uint32_t boothPair() const { return boothPair_; }
  double delayMs() const { return delayMs_; }
  int64_t targetFrames() const { return target_; }
  uint32_t rampLength() const { return rampLength_; }

  // Takes the pairs when the device can carry them; an unchanged routing is
  // kept as it plays. False leaves everything as it was.
  bool acceptPairs(bool enabled, uint32_t paPair, uint32_t boothPair);
  // A routing change is applied: the ring restarts empty at `delayMs`
  // (ignored outside 0..1000).
  void restart(double delayMs);
  // Each callback while active: the target follows the PA delay; an empty
  // ring jumps to it at once.
  void follow(double delayMs);

  // Writes `frames` frames of routed output, `outputChannels` wide and
  // interleaved, from the interleaved stereo `master`.
  void process(const float* master, uint32_t frames, float* routed);

  // The PA pair may still sound audio the booth has already played.
  bool draining() const;

 private:
  bool setDelay(double delayMs);
  float delayedSample(int64_t delay, int channel) const;

  std::vector<float> ring_;  // stereo frames
  int64_t capacity_ = 0;
  double sampleRate_ = 0;
  uint32_t outputChannels_ = 0;
  bool available_ = false;
  bool enabled_ = false;
  uint32_t paPair_ = 0;
  uint32_t boothPair_ = 1;
  double delayMs_ = 0;
  int64_t target_ = 0;
  int64_t current_ = 0;
  int64_t next_ = 0;
  int64_t writeIndex_ = 0;
  int64_t fill_ = 0;
  int64_t trailingSilence_ = 0;
  uint32_t rampLength_ = 1;
  uint32_t rampLeft_ = 0;
};

}  // namespace zel
