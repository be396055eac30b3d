#pragma once

// A HID system of scripted devices for tests and machines without hidraw:
// the test adds and removes devices, plays input reports (from any thread,
// as a reader thread would), reads back the reports written and makes
// creation, opening or writes fail on demand.

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/hid/HidSystem.h"

namespace zel::platform {

class VirtualHidSystem final : public HidSystem {
 public:
  VirtualHidSystem();
  ~VirtualHidSystem() override;

  const char* name() const override { return "virtual"; }
  const char* createCall() const override { return "hid_init"; }
  const char* openCall() const override { return "udev_monitor_enable_receiving"; }
  std::unique_ptr<HidManager> createManager(HidStatus& status) override;

  // Test thread. A device arrives when a manager is open (now or later).
  HidDeviceId addDevice(HidDeviceInfo info);
  void removeDevice(HidDeviceId id);
  // Any thread: delivered while the device is open.
  void playInput(HidDeviceId id, const std::vector<uint8_t>& report);

  // Reports written to the device, in order.
  std::vector<std::vector<uint8_t>> written(HidDeviceId id) const;
  // When each of those reports was written, on the system's clock.
  std::vector<std::chrono::steady_clock::time_point> writeTimes(HidDeviceId id) const;
  // The clock writes are timed on (the monotonic clock until set).
  void setClock(SteadyClock clock);
  // Writes tried so far, failed ones included.
  size_t writeAttempts(HidDeviceId id) const;
  // Writes to the device fail with `status` until it is set back to kHidOk.
  void failWrites(HidDeviceId id, HidStatus status);
  // Opening the device fails with `status` (ENODEV, or EACCES as for a
  // hidraw node the user may not open).
  void failOpen(HidDeviceId id, bool fail, HidStatus status = ENODEV);
  void failCreate(HidStatus status);
  void failManagerOpen(HidStatus status);
  // How many devices are open now.
  size_t openDevices() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zel::platform
