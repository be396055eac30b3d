#pragma once

// What the PortAudio and the JACK output units share: the set-up the device
// code makes before initialize() (device, callback, formats, input map) and
// the copy of a cycle's input through the input map. Set-up on the main
// thread; copyInput inside the render callback, real-time safe.

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/audio/AudioSystem.h"
#include "platform/audio/PortAudioDevice.h"

namespace zel::platform {

class DeviceBoundUnit : public AudioOutputUnit {
 public:
  AudioStatus enableOutput(bool enable) override;
  AudioStatus enableInput(bool enable) override;
  // Callbacks come at the device's buffer size, whatever it is; the caller
  // renders a larger one in slices of its own.
  AudioStatus setMaximumFramesPerSlice(uint32_t frames) override;
  AudioStatus setRenderCallback(AudioRenderCallback callback, void* context) override;
  AudioStatus hardwareInputChannels(uint32_t& channels) override;
  // Refused while the stream is open.
  AudioStatus setFormats(const AudioStreamFormat& output, const AudioStreamFormat& input,
                         std::span<const int32_t> inputMap) override;

 protected:
  virtual bool opened() const = 0;
  // Input is opened wide enough to reach every mapped device channel.
  uint32_t openedInputChannels() const;
  // Copies frames from `offset` of a cycle of `cycleFrames` into `input`;
  // `sample(deviceChannel, frame)` reads the cycle's input. False when the
  // list asks for more channels than the input format has.
  template <typename Sample>
  bool copyInput(uint32_t offset, uint32_t frames, uint32_t cycleFrames, AudioBufferList& input,
                 const Sample& sample) const {
    const uint32_t n = std::min(frames, cycleFrames - offset);
    uint32_t channel = 0;
    for (uint32_t b = 0; b < input.count; ++b) {
      AudioBuffer& buffer = input.buffers[b];
      const uint32_t width = buffer.channels;
      const uint32_t fill = std::min(n, buffer.frameCapacity);
      for (uint32_t c = 0; c < width; ++c, ++channel) {
        if (channel >= input_.channels) return false;
        const uint32_t source =
            inputMap_.empty() ? channel : static_cast<uint32_t>(inputMap_[channel]);
        for (uint32_t f = 0; f < fill; ++f) buffer.data[f * width + c] = sample(source, offset + f);
      }
    }
    return true;
  }

  bool outputEnabled_ = true;
  bool inputEnabled_ = false;
  std::optional<PortAudioDevice> device_;
  AudioRenderCallback callback_ = nullptr;
  void* context_ = nullptr;
  AudioStreamFormat output_;
  AudioStreamFormat input_;
  std::vector<int32_t> inputMap_;
};

}  // namespace zel::platform
