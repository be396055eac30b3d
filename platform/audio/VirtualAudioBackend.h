#pragma once

// The audio system of a machine without a sound card, and of every test: one
// virtual output device whose rate, buffer size and channel counts are set in
// code. Its output unit calls the render callback from a thread of its own at
// the device rate, or, unpaced, only when a test steps it by hand so that every
// cycle is deterministic. It can feed a stereo signal to the unit's input.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/AudioSystem.h"

namespace zel::platform {

struct VirtualAudioConfig {
  double sampleRate = 48000.0;
  uint32_t bufferFrames = 512;
  uint32_t outputChannels = 2;
  uint32_t inputChannels = 0;
  uint32_t latencyFrames = 0;
  uint32_t safetyOffsetFrames = 0;
  std::string name = "Virtual audio device (no sound card)";
  std::string uid = "zel-virtual-output";
  // Paced: a thread runs one cycle per buffer duration while started.
  // Unpaced: cycles run only through VirtualAudioBackend::step.
  bool paced = true;
  // Scripted failures of the unit's start and stop.
  AudioStatus startStatus = kAudioOk;
  AudioStatus stopStatus = kAudioOk;
};

class VirtualOutputUnit;

class VirtualAudioBackend final : public AudioSystem {
 public:
  static constexpr AudioDeviceId kDeviceId = 1;
  // The largest cycle step() runs; buffers are sized for it.
  static constexpr uint32_t kMaxCycleFrames = 8192;

  explicit VirtualAudioBackend(VirtualAudioConfig config = {});
  ~VirtualAudioBackend() override;

  // Main thread, while no unit is initialised: used by the next unit.
  void setConfig(const VirtualAudioConfig& config);
  const VirtualAudioConfig& config() const { return config_; }
  // Main thread, while no unit runs: interleaved stereo frames delivered on
  // input channels 0 and 1, repeated from the start when they run out.
  void setInputSignal(std::vector<float> stereoFrames);

  // The stepping thread, while an unpaced unit is started: runs `cycles`
  // render cycles of `frames` frames (0: the buffer size, at most
  // kMaxCycleFrames). Returns the cycles run (0 when no unit can run).
  int step(int cycles = 1, uint32_t frames = 0);
  // The stepping thread: the last cycle's output, interleaved.
  std::vector<float> lastOutput() const;
  // Any thread: cycles run since the backend was made.
  uint64_t cyclesRendered() const { return cycles_.load(); }

  // AudioSystem.
  std::string backendName(AudioDeviceId device) const override;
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
  friend class VirtualOutputUnit;
  void attach(VirtualOutputUnit* unit);
  void detach(VirtualOutputUnit* unit);
  void countCycle() { cycles_.fetch_add(1); }

  VirtualAudioConfig config_;
  std::vector<float> inputSignal_;
  VirtualOutputUnit* unit_ = nullptr;
  std::atomic<uint64_t> cycles_{0};
};

}  // namespace zel::platform
