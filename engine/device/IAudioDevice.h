#pragma once

// The audio output device as the desktop session owns it: the hardware device
// of the platform, or the virtual device that stands in when the machine has
// no sound card. A device drives the session's engine from its own I/O thread.

#include <cstdint>
#include <string>

namespace zel {

class DesktopSession;

struct AudioDeviceInfo {
  double sampleRate = 0.0;
  uint32_t deviceFramesPerBuffer = 0;
  uint32_t framesPerBuffer = 0;
  uint32_t deviceOutputChannels = 0;
  uint32_t outputChannels = 0;
  bool smallBuffer = false;  // the buffer is 1..512 frames
  std::string backend;
};

// Every operation except isRunning is main thread only; isRunning may be read
// from any thread.
class IAudioDevice {
 public:
  virtual ~IAudioDevice() = default;

  // Acquires and configures the device and binds it to the session's engine,
  // preparing the engine when the device rate differs from the one it last
  // prepared. True when a device is open afterwards; else lastError() says why.
  virtual bool open(DesktopSession& session) = 0;
  // Releases the device and unbinds the session.
  virtual void close() = 0;
  // Starts rendering; false with lastError() set when it cannot.
  virtual bool start() = 0;
  // Stops rendering; true when nothing is open.
  virtual bool stop() = 0;
  virtual bool isRunning() const = 0;
  // Main thread: a running device whose stream died (the audio server went
  // away, the device was removed, or callbacks stopped coming). Stop and
  // close it, then open again when the server is back.
  virtual bool streamLost() { return false; }
  virtual AudioDeviceInfo info() const = 0;
  // Buffer frames plus the device's own latency and safety offset.
  virtual int64_t outputLatencyFrames() const = 0;
  // The sentence describing the last failure; empty after a successful open.
  virtual std::string lastError() const = 0;
};

}  // namespace zel
