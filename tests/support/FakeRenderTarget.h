#pragma once

// A render target that stands in for the engine in device tests: its master
// carries a signal the test chooses (frame index in, sample out), its
// per-deck outputs carry the deck number, and it records every call.

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/device/AudioRenderTarget.h"

namespace zel::test {

struct FakeRenderTarget final : AudioRenderTarget {
  // Room for the releases of any test, so recording one on the I/O thread
  // allocates nothing.
  FakeRenderTarget() { released.reserve(64); }

  void prepare(double sampleRate, int maxFrames) override {
    ++prepares;
    preparedRate = sampleRate;
    preparedFrames = maxFrames;
  }
  void renderStereo(float* master, int frames) override {
    ++stereoCalls;
    lastFrames = frames;
    for (int f = 0; f < frames; ++f) master[2 * f] = master[2 * f + 1] = signal(frame + f);
    frame += frames;
  }
  // Deck d sounds d + 1 on its pair; the master sounds 99.
  void renderChannels(float* master, float* channels, int channelCount, int frames) override {
    ++channelCalls;
    lastFrames = frames;
    lastChannelCount = channelCount;
    for (int f = 0; f < frames; ++f) {
      master[2 * f] = master[2 * f + 1] = 99.0f;
      for (int c = 0; c < channelCount; ++c)
        channels[f * channelCount + c] = static_cast<float>(c / 2 + 1);
    }
    frame += frames;
  }
  bool isIdleForRouting() const override { return idle; }
  double deckAudibleSeconds(int) const override { return 0.0; }
  void timecodeJog(int deck, const TimecodeMotion& motion) override {
    ++jogSlices;
    lastJogDeck = deck;
    lastMotion = motion;
  }
  void releaseJog(int deck) override { released.push_back(deck); }
  int pendingCommands() const override { return pending; }
  bool readSnapshot(EngineSnapshot& out) const override {
    if (!snapshotReadable) return false;
    out = snapshot;
    return true;
  }

  std::function<float(int64_t)> signal = [](int64_t) { return 0.25f; };
  int64_t frame = 0;
  int prepares = 0;
  double preparedRate = 0;
  int preparedFrames = 0;
  int stereoCalls = 0;
  int channelCalls = 0;
  int lastFrames = 0;
  int lastChannelCount = 0;
  int jogSlices = 0;
  int lastJogDeck = -1;
  TimecodeMotion lastMotion;
  std::vector<int> released;
  bool idle = true;
  int pending = 0;
  bool snapshotReadable = true;
  EngineSnapshot snapshot;
};

}  // namespace zel::test
