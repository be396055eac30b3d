#pragma once

// The session's engine as the audio device's render target.

#include "engine/Engine.h"
#include "engine/device/AudioRenderTarget.h"

namespace zel {

class EngineRenderTarget final : public AudioRenderTarget {
 public:
  explicit EngineRenderTarget(Engine& engine) : engine_(engine) {}

  void prepare(double sampleRate, int maxFrames) override {
    engine_.prepare(sampleRate, maxFrames);
  }
  void renderStereo(float* master, int frames) override { engine_.renderStereo(master, frames); }
  void renderChannels(float* master, float* channels, int channelCount, int frames) override {
    engine_.renderChannels(master, channels, channelCount, frames);
  }
  bool isIdleForRouting() const override { return engine_.isIdleForRouting(); }
  double deckAudibleSeconds(int deck) const override { return engine_.deckAudibleSeconds(deck); }
  // The deck's jog input is driven by the timecode follower, which arrives
  // with the control-vinyl decoder; until then the stage reports no motion
  // and there is nothing to hand on.
  void timecodeJog(int, const TimecodeMotion&) override {}
  void releaseJog(int) override {}
  int pendingCommands() const override { return engine_.pendingCommands(); }
  bool readSnapshot(EngineSnapshot& out) const override { return engine_.readSnapshot(out); }

 private:
  Engine& engine_;
};

}  // namespace zel
