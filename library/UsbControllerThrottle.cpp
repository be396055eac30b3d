/*
 * Answers whether a stick and a USB audio interface hang off one host controller, by following the
 * path to its mount, block device and controller. Once an audio interface is found, doubt counts
 * as shared. The location id helpers are a separate test on the numbers alone.
 */
#include "library/UsbControllerThrottle.h"

#include "library/StickStaging.h"
#include "platform/volumes/Volumes.h"

namespace zel {
namespace {

// Clears the lowest non-zero hex digit: 0x14230000 gives 0x14200000. Each step removes a digit, so
// walks up the tree end at 0.
uint32_t usbParentLocation(uint32_t location) {
  for (int nibble = 0; nibble < 8; ++nibble) {
    const uint32_t mask = 0xFu << (nibble * 4);
    if (location & mask) return location & ~mask;
  }
  return 0;
}

bool isSelfOrAncestor(uint32_t candidate, uint32_t location) {
  for (uint32_t walk = location; walk != 0; walk = usbParentLocation(walk)) {
    if (walk == candidate) return true;
  }
  return false;
}

std::string stickController(const platform::VolumeRoots& roots, const std::string& path) {
  const std::optional<platform::MountEntry> mount = platform::mountOf(roots, path);
  if (!mount) return {};
  const std::string device = platform::blockDeviceFolder(roots, *mount);
  return device.empty() ? std::string() : platform::usbHostController(device);
}

}  // namespace

bool stickSharesAudioController(const std::string& path) {
  if (!isRemovableVolumePath(path)) return false;
  const platform::VolumeRoots roots = platform::volumeRoots();
  const platform::UsbAudioControllers audio = platform::usbAudioControllers(roots);
  if (!audio.found) return false;
  const std::string stick = stickController(roots, path);
  // An unknown controller might be the shared one, so the copy is paced.
  if (stick.empty()) return true;
  if (audio.controllers.count(stick) != 0) return true;
  return audio.unknown;
}

bool usbLocationsRelated(uint32_t a, uint32_t b) {
  if (a == b || a == 0 || b == 0) return true;
  if (isSelfOrAncestor(a, b) || isSelfOrAncestor(b, a)) return true;
  const uint32_t parentA = usbParentLocation(a);
  // Ids with a single digit have parent 0, which is no common hub: 0x10000000 and 0x20000000 are
  // unrelated.
  return parentA != 0 && parentA == usbParentLocation(b);
}

}  // namespace zel
