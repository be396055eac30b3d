#pragma once

// The audio system over PortAudio: the default output device of the chosen
// host API (ALSA, which reaches PipeWire and PulseAudio through its plug-ins,
// or JACK) and output units that stream to it. Main thread.

#include "platform/audio/AudioSystem.h"
#include "platform/audio/PortAudioLibrary.h"

namespace zel::platform {

enum class PortAudioHost {
  Default,  // PortAudio's default output device (the first host API that has one)
  Alsa,
  Jack,
};

class PortAudioSystem final : public AudioSystem {
 public:
  explicit PortAudioSystem(PortAudioHost host = PortAudioHost::Default);

  std::string backendName(AudioDeviceId device) const override;
  // Takes a fresh device list (except on the first call after construction)
  // when no unit holds PortAudio.
  AudioStatus defaultOutputDevice(AudioDeviceId& device) override;
  AudioStatus outputStreamCount(AudioDeviceId device, uint32_t& streams) override;
  AudioStatus outputStreamChannels(AudioDeviceId device,
                                   std::vector<uint32_t>& channelsPerStream) override;
  AudioStatus nominalSampleRate(AudioDeviceId device, double& rate) override;
  AudioStatus bufferFrameSize(AudioDeviceId device, uint32_t& frames) override;
  AudioStatus latencyFrames(AudioDeviceId device, uint32_t& frames) override;
  AudioStatus safetyOffsetFrames(AudioDeviceId device, uint32_t& frames) override;
  AudioStatus deviceName(AudioDeviceId device, std::string& name) override;
  AudioStatus deviceUid(AudioDeviceId device, std::string& uid) override;
  std::unique_ptr<AudioOutputUnit> createOutputUnit(AudioStatus& status) override;

 private:
  int defaultDeviceIndex() const;

  PortAudioHost host_;
  PortAudioLibrary library_;
  bool unusedList_ = true;
};

}  // namespace zel::platform
