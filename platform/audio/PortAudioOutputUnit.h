#pragma once

// An output unit over one PortAudio stream: output to the bound device and,
// when enabled, input from the same device in the same callback. The stream
// is opened by initialize() with the formats set before. Set-up, start and
// stop on the main thread; the render callback and pullInput run on
// PortAudio's I/O thread.

#include <atomic>
#include <optional>
#include <vector>

#include "platform/audio/DeviceBoundUnit.h"
#include "platform/audio/PortAudioLibrary.h"

namespace zel::platform {

class PortAudioOutputUnit final : public DeviceBoundUnit {
 public:
  PortAudioOutputUnit() = default;
  ~PortAudioOutputUnit() override;

  AudioStatus setDevice(AudioDeviceId device) override;
  AudioStatus initialize() override;
  void uninitialize() override;
  AudioStatus readFormats(AudioStreamFormat& output, AudioStreamFormat& input) override;
  AudioStatus start() override;
  AudioStatus stop() override;
  AudioStatus abort() override;
  // A stream PortAudio finished by itself (its finished callback while
  // running) or no longer reports active.
  bool streamLost() const override;
  // Real-time safe: copies from the input PortAudio handed to this callback.
  AudioStatus pullInput(uint32_t offset, uint32_t frames, AudioBufferList& input) override;

  // PortAudio's callback; public for the C trampoline only. False once the
  // render callback is cut: the stream then aborts, silent.
  bool process(const void* input, void* output, unsigned long frames);
  // PortAudio's stream-finished callback (its I/O thread); one that comes
  // after the cut is the stop's own.
  void finished();

 private:
  bool opened() const override { return stream_ != nullptr; }
  void silence(void* output, uint32_t frames) const;
  float inputSample(uint32_t deviceChannel, uint32_t frame) const;

  PortAudioLibrary library_;
  void* stream_ = nullptr;  // PaStream
  bool active_ = false;
  std::atomic<bool> finishedUnasked_{false};

  // Sized by initialize(); rewritten by each callback.
  std::vector<AudioBuffer> outputBuffers_;
  AudioBufferList outputList_;
  const void* cycleInput_ = nullptr;
  uint32_t cycleFrames_ = 0;
};

}  // namespace zel::platform
