#pragma once

// An output unit on a JACK client of its own (opened and closed through
// JackClients), for a default device that PortAudio lists under JACK. PortAudio's own JACK stream
// cannot be stopped or closed for ten minutes once its server died, and keeps PortAudio (and so the
// dead server) that long; this client closes at once and says when the server went away. Output and
// input are one JACK port per channel, connected to the device's ports in order. Set-up, start and
// stop on the main thread; the render callback and pullInput run on JACK's process thread.

#include <jack/jack.h>

#include <atomic>
#include <optional>
#include <vector>

#include "platform/audio/DeviceBoundUnit.h"

namespace zel::platform {

class JackOutputUnit final : public DeviceBoundUnit {
 public:
  JackOutputUnit() = default;
  ~JackOutputUnit() override;
  JackOutputUnit(const JackOutputUnit&) = delete;
  JackOutputUnit& operator=(const JackOutputUnit&) = delete;

  AudioStatus setDevice(AudioDeviceId device) override;
  // kAudioRateRefused when the server runs at another rate than the list
  // of devices said.
  AudioStatus initialize() override;
  void uninitialize() override;
  AudioStatus readFormats(AudioStreamFormat& output, AudioStreamFormat& input) override;
  double refusedSampleRate() const override { return refusedRate_; }
  AudioStatus start() override;
  AudioStatus stop() override;
  // JACK's shutdown callback came: the server went away.
  bool streamLost() const override;
  // Real-time safe: copies from this cycle's input port buffers.
  AudioStatus pullInput(uint32_t offset, uint32_t frames, AudioBufferList& input) override;

 private:
  bool opened() const override { return client_ != nullptr; }
  static int processTrampoline(jack_nframes_t frames, void* unit);
  static void shutdownTrampoline(void* unit);
  void process(jack_nframes_t frames);
  void silence(jack_nframes_t frames);
  void spreadInterleaved(jack_nframes_t frames);
  bool registerPorts();
  bool connectPorts();
  void closeClient();

  jack_client_t* client_ = nullptr;
  std::vector<jack_port_t*> outputPorts_;
  std::vector<jack_port_t*> inputPorts_;
  bool active_ = false;
  double refusedRate_ = 0;
  std::atomic<bool> shutDown_{false};

  // Sized by initialize(); rewritten by each cycle.
  std::vector<AudioBuffer> outputBuffers_;
  AudioBufferList outputList_;
  std::vector<float> interleaved_;  // interleaved output only
  std::vector<const float*> cycleInputs_;
  uint32_t cycleFrames_ = 0;
};

}  // namespace zel::platform
