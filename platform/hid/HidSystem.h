#pragma once

// USB HID devices as the controller code sees them: a manager that reports
// matching devices as they arrive and leave, opened devices that deliver
// input reports and take output reports. Backends: hidapi over hidraw with a
// udev monitor for users, a virtual system with scripted devices for tests.
//
// Arrivals, removals and input reports reach the callbacks only through the
// owner's MainThreadQueue, so they run on the thread that drives it; the
// backend's own threads never call them. Calls return kHidOk or the
// backend's error number.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/MainThreadQueue.h"
#include "platform/hid/HidDeviceInfo.h"

namespace zel::platform {

using HidStatus = int32_t;
constexpr HidStatus kHidOk = 0;

// Owner's thread; never called after the manager closed.
struct HidCallbacks {
  std::function<void(const HidDeviceInfo&)> arrived;
  std::function<void(HidDeviceId)> removed;
  std::function<void(HidDeviceId, const uint8_t* report, size_t length)> input;
};

// An opened device. Input reports flow from open until close; `write` may
// run on any one thread at a time, also after close (it then fails).
class HidDevice {
 public:
  virtual ~HidDevice() = default;
  // Sends an output report with report ID 0 (the ID byte is not in `report`).
  virtual HidStatus write(const uint8_t* report, size_t length) = 0;
  // Owner's thread: stops input reports; no callback for this device runs after.
  virtual void close() = 0;
};

// Owner's thread.
class HidManager {
 public:
  virtual ~HidManager() = default;
  // Starts reporting: devices present now and later that match arrive
  // through `loop` (once the owner runs it).
  virtual HidStatus open(const std::vector<HidMatch>& matches, MainThreadQueue& loop,
                         HidCallbacks callbacks) = 0;
  // Stops reporting; queued callbacks are dropped. Safe when not open.
  virtual void close() = 0;
  // Opens an arrived device for input reports of up to `inputBytes`.
  // A failed open reports EACCES when the user may not open the device.
  virtual std::shared_ptr<HidDevice> openDevice(HidDeviceId id, size_t inputBytes,
                                                HidStatus& status) = 0;
  // The device's node ("/dev/hidraw3"), empty when unknown.
  virtual std::string devicePath(HidDeviceId id) = 0;
};

class HidSystem {
 public:
  virtual ~HidSystem() = default;
  // "hidapi" or "virtual".
  virtual const char* name() const = 0;
  // The platform calls that create and open the manager, for failure texts.
  virtual const char* createCall() const = 0;
  virtual const char* openCall() const = 0;
  virtual std::unique_ptr<HidManager> createManager(HidStatus& status) = 0;
};

// Whether a device with these ids is one the matches ask for.
bool hidMatches(const std::vector<HidMatch>& matches, uint32_t vendorId, uint32_t productId);

}  // namespace zel::platform
