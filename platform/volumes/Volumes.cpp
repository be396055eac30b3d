/*
 * Answers from the kernel's mount table and sysfs which mount holds a path, whether its disk is
 * removable and which USB host controllers carry audio devices. `mountOf` finds the mount entry,
 * whose device numbers lead `blockDeviceFolder` to the sysfs folder that `isRemovableMount` and
 * `usbHostController` examine. Folders are resolved through their links first, so a disk's
 * controller and an audio device's controller can be compared as text. The queries take their
 * roots as an argument; the installed roots are shared state behind a mutex.
 */
#include "platform/volumes/Volumes.h"

#include "platform/files/FirstLine.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace zel::platform {
namespace {

namespace fs = std::filesystem;

std::mutex rootsMutex;
VolumeRoots installedRoots;

// Mount points escape space, tab, newline and backslash as \ooo.
std::string unescapeOctal(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // The first digit ends at 3 so that the value fits a byte (\377 is 255). A backslash without
    // three such digits after it is copied as it stands.
    const bool octal = text[i] == '\\' && i + 3 < text.size() && text[i + 1] >= '0' &&
                       text[i + 1] <= '3' && text[i + 2] >= '0' && text[i + 2] <= '7' &&
                       text[i + 3] >= '0' && text[i + 3] <= '7';
    if (!octal) {
      out += text[i];
      continue;
    }
    // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a space.
    out +=
        static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
    i += 3;
  }
  return out;
}

// "8:1" gives 8 and 1. Both parts must be digits to their end; on false the outputs may already be
// partly written, so they must not be used.
bool parseDeviceNumbers(const std::string& field, uint32_t& major, uint32_t& minor) {
  const size_t colon = field.find(':');
  if (colon == std::string::npos) return false;
  const char* begin = field.data();
  const char* end = begin + field.size();
  auto [afterMajor, majorError] = std::from_chars(begin, begin + colon, major);
  auto [afterMinor, minorError] = std::from_chars(begin + colon + 1, end, minor);
  return majorError == std::errc() && minorError == std::errc() && afterMajor == begin + colon &&
         afterMinor == end;
}

// True when `path` lies in `mountPoint` (component-wise prefix).
bool contains(const std::string& mountPoint, const std::string& path) {
  // The root ends in a slash itself, so the test for a slash after the prefix would refuse
  // "/home".
  if (mountPoint == "/") return !path.empty() && path[0] == '/';
  if (path.compare(0, mountPoint.size(), mountPoint) != 0) return false;
  // Keeps "/media/usb" from claiming "/media/usb2/a", while "/media/usb/a" passes.
  return path.size() == mountPoint.size() || path[mountPoint.size()] == '/';
}

std::string canonicalOrEmpty(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::canonical(path, error);
  return error ? std::string() : resolved.string();
}

bool isRootHubName(const std::string& name) {
  // "usb1" passes; "usb" is too short and "usbmon" has no number.
  if (name.size() < 4 || name.compare(0, 3, "usb") != 0) return false;
  return name.find_first_not_of("0123456789", 3) == std::string::npos;
}

}  // namespace

VolumeRoots volumeRoots() {
  std::lock_guard lock(rootsMutex);
  return installedRoots;
}

void setVolumeRoots(VolumeRoots roots) {
  const VolumeRoots system;
  // An empty field falls back to its default, so a caller can replace just one of the two roots.
  if (roots.mountinfo.empty()) roots.mountinfo = system.mountinfo;
  if (roots.sysfs.empty()) roots.sysfs = system.sysfs;
  std::lock_guard lock(rootsMutex);
  installedRoots = std::move(roots);
}

std::optional<MountEntry> parseMountinfoLine(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> fields;
  // Splitting at white space works because spaces inside paths are still escaped here; they are
  // unescaped only once the fields are apart.
  for (std::string field; in >> field;) fields.push_back(std::move(field));
  // id, parent, major:minor, root, mount point, options, optional fields..., "-", type, source
  size_t separator = 6;
  while (separator < fields.size() && fields[separator] != "-") ++separator;
  // The number of optional fields varies, so type and source are found from the "-" and both must
  // be there.
  if (separator + 2 >= fields.size()) return std::nullopt;
  MountEntry entry;
  if (!parseDeviceNumbers(fields[2], entry.major, entry.minor)) return std::nullopt;
  entry.mountPoint = unescapeOctal(fields[4]);
  entry.fsType = fields[separator + 1];
  entry.source = unescapeOctal(fields[separator + 2]);
  if (entry.mountPoint.empty() || entry.mountPoint[0] != '/') return std::nullopt;
  return entry;
}

std::optional<MountEntry> mountOf(const VolumeRoots& roots, const std::string& path) {
  if (path.empty()) return std::nullopt;
  std::error_code error;
  // The path need not exist: the part that does has its links resolved, the rest is appended.
  const std::string resolved = fs::weakly_canonical(fs::absolute(path, error), error).string();
  if (error) return std::nullopt;
  std::ifstream in(roots.mountinfo);
  if (!in) return std::nullopt;
  std::optional<MountEntry> best;
  for (std::string line; std::getline(in, line);) {
    std::optional<MountEntry> entry = parseMountinfoLine(line);
    if (!entry || !contains(entry->mountPoint, resolved)) continue;
    // The deepest mount point wins: for "/media/a/x", "/media/a" beats "/". Of equal ones the
    // later line wins, since a later mount covers the earlier one.
    if (!best || entry->mountPoint.size() >= best->mountPoint.size()) best = std::move(entry);
  }
  return best;
}

std::string blockDeviceFolder(const VolumeRoots& roots, const MountEntry& mount) {
  // Major 0 marks file systems without a block device of their own, such as tmpfs or network
  // mounts.
  if (mount.major == 0) return {};
  const std::string numbers = std::to_string(mount.major) + ":" + std::to_string(mount.minor);
  return canonicalOrEmpty(fs::path(roots.sysfs) / "dev" / "block" / numbers);
}

bool isRemovableMount(const VolumeRoots& roots, const MountEntry& mount) {
  const std::string device = blockDeviceFolder(roots, mount);
  if (device.empty()) return false;
  // Tested before the flag, because external USB disks often report 0 in `removable`.
  if (!usbHostController(device).empty()) return true;
  std::error_code error;
  // `removable` belongs to the whole disk: for a partition folder ".../sdb/sdb1" it is read from
  // ".../sdb".
  const fs::path disk = fs::exists(fs::path(device) / "partition", error)
                            ? fs::path(device).parent_path()
                            : fs::path(device);
  return readFirstLine(disk / "removable") == "1";
}

std::string usbHostController(const std::string& deviceFolder) {
  // Climbs to the nearest root hub and returns the folder above it: ".../0000:00:14.0/usb1/1-2"
  // gives ".../0000:00:14.0". The climb ends at "/" with an empty result when the device is not on
  // USB.
  for (fs::path folder(deviceFolder); folder.has_relative_path(); folder = folder.parent_path()) {
    if (isRootHubName(folder.filename().string())) return folder.parent_path().string();
  }
  return {};
}

UsbAudioControllers usbAudioControllers(const VolumeRoots& roots) {
  UsbAudioControllers result;
  std::error_code error;
  fs::directory_iterator entries(fs::path(roots.sysfs) / "bus" / "usb" / "devices", error);
  if (error) return result;
  for (const fs::directory_entry& entry : entries) {
    // 01 is the USB class code for audio. It is a property of an interface, not of the device,
    // hence the step to the parent folder below.
    if (readFirstLine(entry.path() / "bInterfaceClass") != "01") continue;
    result.found = true;
    const std::string interface = canonicalOrEmpty(entry.path());
    const std::string controller =
        interface.empty() ? std::string()
                          : usbHostController(fs::path(interface).parent_path().string());
    if (controller.empty()) {
      // Recorded apart from `found`, so a caller can tell that the controllers listed may not be
      // all of them.
      result.unknown = true;
    } else {
      result.controllers.insert(controller);
    }
  }
  return result;
}

}  // namespace zel::platform
