#pragma once

// The HID system of the machine: hidapi over hidraw enumerates, opens, reads
// and writes; sysfs gives the report sizes and USB location hidapi does not;
// a udev monitor thread reports hidraw nodes as they come and go. Each open
// device has a reader thread. These threads only post to the owner's loop.

#include <filesystem>
#include <memory>

#include "platform/hid/HidSystem.h"

namespace zel::platform {

class HidapiSystem final : public HidSystem {
 public:
  explicit HidapiSystem(std::filesystem::path sysRoot = "/sys") : sysRoot_(std::move(sysRoot)) {}

  const char* name() const override { return "hidapi"; }
  const char* createCall() const override { return "hid_init"; }
  const char* openCall() const override { return "udev_monitor_enable_receiving"; }
  std::unique_ptr<HidManager> createManager(HidStatus& status) override;

 private:
  std::filesystem::path sysRoot_;
};

}  // namespace zel::platform
