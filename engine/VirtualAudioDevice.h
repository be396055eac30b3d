#pragma once

// The audio device of a machine without a sound card, and of the tests: the
// session's engine rendered by the virtual audio backend at the rate, buffer
// size and channel counts set in code, paced by a thread of its own or stepped
// by hand.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/IAudioDevice.h"
#include "platform/audio/VirtualAudioBackend.h"

namespace zel {

class VirtualAudioDevice final : public IAudioDevice {
 public:
  static constexpr int32_t kSliceFrames = 2048;
  static constexpr uint32_t kMaxChannels = 32;
  static constexpr uint32_t kPerDeckOutputChannels = 8;  // from here on each deck gets a pair

  explicit VirtualAudioDevice(platform::VirtualAudioConfig config = {});
  ~VirtualAudioDevice() override;

  bool open(DesktopSession& session) override;
  void close() override;
  bool start() override;
  bool stop() override;
  bool isRunning() const override { return running_.load(std::memory_order_relaxed); }
  AudioDeviceInfo info() const override;
  int64_t outputLatencyFrames() const override;
  std::string lastError() const override { return lastError_; }

  // Main thread: the device name as the system reports it.
  std::string name() const { return name_; }
  // Main thread: the backend, to set its configuration and input signal and
  // to step an unpaced device by hand.
  platform::VirtualAudioBackend& backend() { return backend_; }
  // The stepping thread: the stereo input pair of the last cycle.
  const std::vector<float>& inputPair() const { return inputPair_; }

 private:
  bool readDevice();
  bool buildUnit(DesktopSession& session);
  bool fail(std::string text);
  bool failStatus(const char* step, platform::AudioStatus status);
  void prepareEngine(DesktopSession& session);

  static void renderCallback(void* context, uint32_t frames, platform::AudioBufferList* output);
  // I/O thread. Real-time safe: every buffer is sized by open().
  void render(uint32_t frames, platform::AudioBufferList& output);
  void pullInputPair(int32_t frames);
  void renderChunk(platform::AudioBufferList& output, uint32_t offset, int32_t frames);

  platform::VirtualAudioBackend backend_;
  std::unique_ptr<platform::AudioOutputUnit> unit_;
  DesktopSession* session_ = nullptr;
  std::atomic<bool> running_{false};
  std::string lastError_;
  std::string name_;
  double sampleRate_ = 0.0;
  uint32_t bufferFrames_ = 0;
  uint32_t outputChannels_ = 0;
  uint32_t latencyFrames_ = 0;
  bool duplex_ = false;
  double lastPreparedRate_ = 0.0;
  std::vector<float> masterScratch_;
  std::vector<float> channelScratch_;
  std::vector<float> inputPair_;
};

// The device the session should own: the hardware device when the machine has
// one, else a paced virtual device.
std::unique_ptr<IAudioDevice> withVirtualFallback(std::unique_ptr<IAudioDevice> hardware);

}  // namespace zel
