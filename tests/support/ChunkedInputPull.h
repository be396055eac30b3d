#pragma once

// A render callback that pulls a cycle's stereo input in chunks of at most
// kChunkFrames, each at its own offset, the way the device renders a long
// cycle, and keeps every left sample it was given in order.

#include <algorithm>
#include <array>
#include <vector>

#include "platform/audio/AudioSystem.h"

namespace zel::test {

struct ChunkedInputPull {
  static constexpr uint32_t kChunkFrames = 2048;

  static void render(void* context, uint32_t frames, platform::AudioBufferList*) {
    auto* self = static_cast<ChunkedInputPull*>(context);
    for (uint32_t offset = 0; offset < frames; offset += kChunkFrames) {
      const uint32_t chunk = std::min(frames - offset, kChunkFrames);
      platform::AudioBuffer buffer{2, kChunkFrames, self->pair.data()};
      platform::AudioBufferList list{1, &buffer};
      if (self->unit->pullInput(offset, chunk, list) != platform::kAudioOk) ++self->failures;
      for (uint32_t f = 0; f < chunk; ++f) self->left.push_back(self->pair[2 * f]);
    }
  }

  // Interleaved stereo whose left sample is its own frame index.
  static std::vector<float> countingPair(std::size_t frames) {
    std::vector<float> out(2 * frames);
    for (std::size_t f = 0; f < frames; ++f) out[2 * f] = static_cast<float>(f);
    return out;
  }
  // What the left channel reads when every frame 0..frames-1 came once, in order.
  static std::vector<float> counting(std::size_t frames) {
    std::vector<float> out(frames);
    for (std::size_t f = 0; f < frames; ++f) out[f] = static_cast<float>(f);
    return out;
  }

  platform::AudioOutputUnit* unit = nullptr;
  std::array<float, 2 * kChunkFrames> pair{};
  std::vector<float> left;
  int failures = 0;
};

}  // namespace zel::test
