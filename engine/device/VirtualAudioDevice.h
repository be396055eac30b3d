#pragma once

// The audio device of a machine without a sound card, and of the tests: the
// desktop device over the virtual audio backend, whose rate, buffer size and
// channel counts are set in code and which is paced by a thread of its own or
// stepped by hand. Main thread, as every device.

#include <cstdint>
#include <memory>
#include <string>

#include "engine/device/AudioDevice.h"
#include "engine/device/IAudioDevice.h"
#include "platform/audio/VirtualAudioBackend.h"

namespace zel {

class VirtualAudioDevice final : public IAudioDevice {
 public:
  explicit VirtualAudioDevice(platform::VirtualAudioConfig config = {});

  bool open(DesktopSession& session) override { return device_->open(session); }
  void close() override { device_->close(); }
  bool start() override { return device_->start(); }
  bool stop() override { return device_->stop(); }
  bool isRunning() const override { return device_->isRunning(); }
  bool streamLost() override { return device_->streamLost(); }
  AudioDeviceInfo info() const override { return device_->info(); }
  int64_t outputLatencyFrames() const override { return device_->outputLatencyFrames(); }
  std::string lastError() const override { return device_->lastError(); }

  // The device name as the virtual system reports it (it says so).
  std::string name() const { return device_->deviceName(); }
  // The backend, to set its configuration and input signal and to step an
  // unpaced device by hand.
  platform::VirtualAudioBackend& backend() { return *backend_; }
  // The device itself, for routing and timecode settings.
  AudioDevice& device() { return *device_; }

 private:
  platform::VirtualAudioBackend* backend_ = nullptr;  // owned by device_
  std::unique_ptr<AudioDevice> device_;
};

// The device the session should own: the hardware device when the machine has
// one, else a paced virtual device.
std::unique_ptr<IAudioDevice> withVirtualFallback(std::unique_ptr<IAudioDevice> hardware);

}  // namespace zel
