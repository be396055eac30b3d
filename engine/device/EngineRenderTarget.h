/*
 * Hands each call made on the render target straight to one Engine held by reference, keeping no
 * state and adding no locks or checks, so the engine's own threading rules apply unchanged.
 */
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
  // The timecode deck's position, and its platter input driven by the follower.
  double deckAudibleSeconds(int deck) const override { return engine_.deckAudibleSeconds(deck); }
  // The state code goes on unmapped, so setJog receives TimecodeMotion's own 0..3 numbering.
  void timecodeJog(int deck, const TimecodeMotion& motion) override {
    engine_.setJog(deck, motion.state, motion.speed);
  }
  void releaseJog(int deck) override { engine_.releaseJog(deck); }
  int pendingCommands() const override { return engine_.pendingCommands(); }
  bool readSnapshot(EngineSnapshot& out) const override { return engine_.readSnapshot(out); }

 private:
  // Not owned: the engine must outlive this object, since the methods go through this reference.
  Engine& engine_;
};

}  // namespace zel
