#pragma once

// An output unit over one PortAudio stream: output to the bound device and,
// when enabled, input from the same device in the same callback. The stream
// is opened by initialize() with the formats set before. Set-up, start and
// stop on the main thread; the render callback and pullInput run on
// PortAudio's I/O thread.

#include <vector>

#include "platform/audio/AudioSystem.h"
#include "platform/audio/PortAudioDevice.h"
#include "platform/audio/PortAudioLibrary.h"

namespace zel::platform {

class PortAudioOutputUnit final : public AudioOutputUnit {
 public:
  PortAudioOutputUnit() = default;
  ~PortAudioOutputUnit() override;

  AudioStatus enableOutput(bool enable) override;
  AudioStatus enableInput(bool enable) override;
  AudioStatus setDevice(AudioDeviceId device) override;
  AudioStatus setMaximumFramesPerSlice(uint32_t frames) override;
  AudioStatus setRenderCallback(AudioRenderCallback callback, void* context) override;
  AudioStatus hardwareInputChannels(uint32_t& channels) override;
  AudioStatus setFormats(const AudioStreamFormat& output, const AudioStreamFormat& input,
                         std::span<const int32_t> inputMap) override;
  AudioStatus initialize() override;
  void uninitialize() override;
  AudioStatus readFormats(AudioStreamFormat& output, AudioStreamFormat& input) override;
  AudioStatus start() override;
  AudioStatus stop() override;
  // Real-time safe: copies from the input PortAudio handed to this callback.
  AudioStatus pullInput(uint32_t offset, uint32_t frames, AudioBufferList& input) override;

  // PortAudio's callback; public for the C trampoline only.
  void process(const void* input, void* output, unsigned long frames);

 private:
  uint32_t openedInputChannels() const;
  float inputSample(uint32_t deviceChannel, uint32_t frame) const;

  PortAudioLibrary library_;
  bool outputEnabled_ = true;
  bool inputEnabled_ = false;
  std::optional<PortAudioDevice> device_;
  AudioRenderCallback callback_ = nullptr;
  void* context_ = nullptr;
  AudioStreamFormat output_;
  AudioStreamFormat input_;
  std::vector<int32_t> inputMap_;
  void* stream_ = nullptr;  // PaStream
  bool active_ = false;

  // Sized by initialize(); rewritten by each callback.
  std::vector<AudioBuffer> outputBuffers_;
  AudioBufferList outputList_;
  const void* cycleInput_ = nullptr;
  uint32_t cycleFrames_ = 0;
};

}  // namespace zel::platform
