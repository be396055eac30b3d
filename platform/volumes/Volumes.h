#pragma once

// What the system says about mounted volumes and USB wiring: the mount that
// holds a path (from mountinfo), whether its block device is removable or sits
// on USB, and which USB host controller a sysfs device hangs from. The roots
// of mountinfo and sysfs can be pointed at a fake tree for tests. Any thread.

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace zel::platform {

struct VolumeRoots {
  std::string mountinfo = "/proc/self/mountinfo";
  std::string sysfs = "/sys";
};

// Any thread. A copy of the roots in use.
VolumeRoots volumeRoots();

// Installs other roots (tests); an empty field restores the system's.
void setVolumeRoots(VolumeRoots roots);

struct MountEntry {
  std::string mountPoint;  // unescaped
  std::string fsType;
  std::string source;
  uint32_t major = 0;
  uint32_t minor = 0;
};

// The mount that holds the path: the longest mount point that contains it (the
// last listed wins among equal ones). The path is made absolute and its links
// resolved as far as it exists. Empty when mountinfo cannot be read.
std::optional<MountEntry> mountOf(const VolumeRoots& roots, const std::string& path);

// One mountinfo line; empty when the line is malformed.
std::optional<MountEntry> parseMountinfoLine(const std::string& line);

// The sysfs folder of the mount's block device (a partition or a whole disk),
// links resolved; empty for mounts without one (tmpfs, network, btrfs subvolumes).
std::string blockDeviceFolder(const VolumeRoots& roots, const MountEntry& mount);

// The block device's whole disk carries the removable flag, or the device sits
// below a USB host controller.
bool isRemovableMount(const VolumeRoots& roots, const MountEntry& mount);

// The USB host controller above a sysfs device folder: the parent of the USB
// root hub ("usbN") met first walking upward. Empty when there is none.
std::string usbHostController(const std::string& deviceFolder);

// Every USB device with an audio-class interface (bInterfaceClass 01).
struct UsbAudioControllers {
  bool found = false;    // at least one audio interface exists
  bool unknown = false;  // at least one of them has no host controller
  std::set<std::string> controllers;
};
UsbAudioControllers usbAudioControllers(const VolumeRoots& roots);

}  // namespace zel::platform
