#pragma once

// The audio system as the device code sees it: the default output device's
// properties and an output unit bound to that device. Two backends implement
// it: PortAudio (ALSA, JACK, and PipeWire or PulseAudio through ALSA) for
// users, and a virtual device for tests and machines without a sound card.
//
// Every call returns a status: kAudioOk, or the backend's own error number,
// which the device code appends to its error texts.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/audio/CallbackGate.h"

namespace zel::platform {

using AudioStatus = int32_t;
constexpr AudioStatus kAudioOk = 0;
// The backend has no component that can play audio (createOutputUnit).
constexpr AudioStatus kAudioNoComponent = -1;
// A generic failure for backends without error numbers of their own.
constexpr AudioStatus kAudioFailed = -2;
// The device runs at another sample rate than the formats ask for
// (initialize); the unit's refusedSampleRate() says which.
constexpr AudioStatus kAudioRateRefused = -3;

// 0 names no device.
using AudioDeviceId = uint32_t;

// One buffer of the device's I/O: `channels` interleaved channels of
// `frameCapacity` frames (one channel per buffer when non-interleaved).
struct AudioBuffer {
  uint32_t channels = 0;
  uint32_t frameCapacity = 0;
  float* data = nullptr;
};

struct AudioBufferList {
  uint32_t count = 0;
  AudioBuffer* buffers = nullptr;
};

// Called on the backend's I/O thread for each cycle with the frame count and
// the output buffers to fill. Must not block, lock or allocate.
using AudioRenderCallback = void (*)(void* context, uint32_t frames, AudioBufferList* output);

// 32-bit float linear PCM, packed. channels 0 means "no stream".
struct AudioStreamFormat {
  double sampleRate = 0;
  uint32_t channels = 0;
  bool nonInterleaved = false;
  bool float32 = true;
};

// The output unit: one stream to the device, optionally with input.
// Set-up calls run on the main thread before initialize(); start and stop on
// the main thread; pullInput only inside the render callback.
class AudioOutputUnit {
 public:
  virtual ~AudioOutputUnit() = default;

  virtual AudioStatus enableOutput(bool enable) = 0;
  virtual AudioStatus enableInput(bool enable) = 0;
  virtual AudioStatus setDevice(AudioDeviceId device) = 0;
  // The largest frame count the render callback will be asked for.
  virtual AudioStatus setMaximumFramesPerSlice(uint32_t frames) = 0;
  virtual AudioStatus setRenderCallback(AudioRenderCallback callback, void* context) = 0;
  // The bound device's input channels (0 for an output-only device).
  virtual AudioStatus hardwareInputChannels(uint32_t& channels) = 0;

  // `output` is what the render callback writes; `input` is what pullInput
  // delivers (channels 0: no input). `inputMap` names the device channel of
  // each delivered input channel; empty takes the device channels in order.
  virtual AudioStatus setFormats(const AudioStreamFormat& output, const AudioStreamFormat& input,
                                 std::span<const int32_t> inputMap) = 0;
  // Acquires the device with the formats set; fails when it refuses them.
  virtual AudioStatus initialize() = 0;
  virtual void uninitialize() = 0;
  // The formats the device granted (after initialize).
  virtual AudioStatus readFormats(AudioStreamFormat& output, AudioStreamFormat& input) = 0;
  // After initialize() returned kAudioRateRefused: the rate the device runs at.
  virtual double refusedSampleRate() const { return 0; }

  virtual AudioStatus start() = 0;
  virtual AudioStatus stop() = 0;
  // Stops without waiting for queued buffers: for a stream that is lost.
  virtual AudioStatus abort() { return stop(); }

  // Main thread: the stream ended without being asked to (the audio server
  // shut down, the device went away, the backend reported an error).
  virtual bool streamLost() const { return false; }
  // Whether the backend calls the render callback by itself while started
  // (false for a device that a test steps by hand).
  virtual bool callsBackByItself() const { return true; }
  // Main thread, before stopping: waits out a render callback in flight;
  // none runs again until the next start. From then on the unit's threads
  // touch only the unit, so a unit whose stop does not return can be left
  // to finish alone while its owner goes on.
  void cutRenderCallback() { renderGate_.close(); }

  // Render callback only: copies this cycle's input from frame `offset` on
  // (at most `frames`, never past the cycle's end) into `input`, laid out as
  // the input format says. A caller that renders a long cycle in chunks pulls
  // each chunk at its own offset. Real-time safe.
  virtual AudioStatus pullInput(uint32_t offset, uint32_t frames, AudioBufferList& input) = 0;

 protected:
  // Every call of the render callback passes through it; start() opens it.
  CallbackGate renderGate_;
};

// The system's default output device and its properties. Main thread.
class AudioSystem {
 public:
  virtual ~AudioSystem() = default;

  // Which backend serves the device: "PortAudio/ALSA", "PortAudio/JACK", "Virtual".
  virtual std::string backendName(AudioDeviceId device) const = 0;

  // Device 0 with kAudioOk: the system has no default output device.
  virtual AudioStatus defaultOutputDevice(AudioDeviceId& device) = 0;
  // The output streams of the device and the channels of each.
  virtual AudioStatus outputStreamCount(AudioDeviceId device, uint32_t& streams) = 0;
  virtual AudioStatus outputStreamChannels(AudioDeviceId device,
                                           std::vector<uint32_t>& channelsPerStream) = 0;
  virtual AudioStatus nominalSampleRate(AudioDeviceId device, double& rate) = 0;
  virtual AudioStatus bufferFrameSize(AudioDeviceId device, uint32_t& frames) = 0;
  virtual AudioStatus latencyFrames(AudioDeviceId device, uint32_t& frames) = 0;
  virtual AudioStatus safetyOffsetFrames(AudioDeviceId device, uint32_t& frames) = 0;
  // UTF-8.
  virtual AudioStatus deviceName(AudioDeviceId device, std::string& name) = 0;
  // Stable for one physical device across restarts.
  virtual AudioStatus deviceUid(AudioDeviceId device, std::string& uid) = 0;

  // A new unit; null with kAudioNoComponent when the backend cannot play
  // audio at all, null with another status when creating it failed.
  virtual std::unique_ptr<AudioOutputUnit> createOutputUnit(AudioStatus& status) = 0;
};

}  // namespace zel::platform
