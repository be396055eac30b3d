#pragma once

// The one object through which the program owns the audio engine: the engine
// state, the track loader's place and the audio device, started and stopped in
// a fixed order. One block on the heap, 64-byte aligned (the ring indices sit
// on their own cache lines), never moved. Main thread only.

#include <cstdint>
#include <memory>

#include "engine/Engine.h"
#include "engine/device/IAudioDevice.h"
#include "engine/loader/TrackLoader.h"

namespace zel {

class alignas(64) DesktopSession {
 public:
  // Main thread. The engine at its defaults, the loader's producer index (0)
  // and the user-interface producer (1) acquired, stopped.
  static std::unique_ptr<DesktopSession> create(std::unique_ptr<IAudioDevice> device);
  ~DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  // Opens and starts the device, then the loader. True when running (also
  // when it already was); false, with the device's last error kept, when the
  // device cannot be opened or started.
  bool start();
  // Only when running: the loader, then the device (stopped and closed).
  void stop();

  Engine& engine() { return engine_; }
  const Engine& engine() const { return engine_; }
  IAudioDevice* device() { return device_.get(); }
  int userInterfaceProducer() const { return userInterfaceProducer_; }
  // The producer index kept for the track loader's commands.
  int loaderProducer() const { return loaderProducer_; }
  TrackLoader& loader() { return loader_; }
  const TrackLoader& loader() const { return loader_; }
  bool running() const { return running_; }

 private:
  explicit DesktopSession(std::unique_ptr<IAudioDevice> device);

  // The track loader's worker starts after the device and stops before it.
  void startLoader() { loader_.start(1); }
  void stopLoader() { loader_.stop(); }

  Engine engine_;  // first in the block
  int32_t loaderProducer_ = -1;
  TrackLoader loader_;  // after the engine: it frees the assets the engine still holds
  std::unique_ptr<IAudioDevice> device_;
  int32_t userInterfaceProducer_ = -1;
  bool running_ = false;
};

}  // namespace zel
