/*
 * Checks how a path is traced to its mount, then to its block device and its USB host controller,
 * using a fake sysfs tree and mount table. VolumeRoots points the code at the fake files instead
 * of the system's own. Devices and mounts are added first, then mountOf() finds the entry for a
 * path, and the removable and controller checks start from that entry. The last test gathers the
 * controllers that carry audio interfaces.
 */
#include <gtest/gtest.h>

#include "platform/volumes/Volumes.h"
#include "support/FakeSysfs.h"

namespace zel::platform {
namespace {

using test::FakeSysfs;

TEST(MountinfoLine, ReadsFieldsAroundOptionalOnes) {
  // The mount table writes a blank as a backslash and octal 040, which must come back as a blank.
  // Between the options and the lone dash there may be no optional fields, as for /proc, or
  // several, as for the stick.
  struct Case {
    const char* line;
    bool ok;
    const char* mountPoint;
    const char* type;
    uint32_t major;
  } cases[] = {
      {"36 35 8:17 / /media/DJ\\040STICK rw,nosuid shared:7 master:1 - vfat /dev/sdb1 rw", true,
       "/media/DJ STICK", "vfat", 8},
      {"22 1 0:21 / /proc rw - proc proc rw", true, "/proc", "proc", 0},
      {"22 1 0:21 / /proc rw proc proc rw", false, "", "", 0},    // no separator
      {"22 1 0:21 / /proc rw -", false, "", "", 0},               // cut after the separator
      {"22 1 x:21 / /proc rw - proc proc rw", false, "", "", 0},  // bad device numbers
      {"22 1 0:21 / relative rw - proc proc rw", false, "", "", 0},
      {"", false, "", "", 0},
      {"\\\\\\ \\777 - - -", false, "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::optional<MountEntry> entry = parseMountinfoLine(c.line);
    ASSERT_EQ(entry.has_value(), c.ok);
    // A refused line has no entry to look into.
    if (!c.ok) continue;
    EXPECT_EQ(entry->mountPoint, c.mountPoint);
    EXPECT_EQ(entry->fsType, c.type);
    EXPECT_EQ(entry->major, c.major);
  }
}

TEST(MountOf, PicksTheInnermostMount) {
  FakeSysfs sysfs;
  const auto usb = sysfs.addUsbDevice("0000:00:14.0", "usb2", "2-1", "08");
  const auto stick = sysfs.addMountedDisk(usb / "2-1:1.0", "sdb", 8, 17, false);
  const VolumeRoots roots{sysfs.mountinfo(), sysfs.sys().string()};

  // Both "/" and the stick's folder contain this path, and the deeper one must win. The file is
  // never created here, so the lookup can't depend on it.
  const auto onStick = mountOf(roots, (stick / "Contents" / "a b.mp3").string());
  ASSERT_TRUE(onStick);
  EXPECT_EQ(onStick->mountPoint, stick.string());
  EXPECT_EQ(onStick->minor, 17u);
  const auto elsewhere = mountOf(roots, "/usr/share");
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(elsewhere->mountPoint, "/");
  EXPECT_FALSE(mountOf({"/nonexistent/mountinfo", "/sys"}, "/usr"));
}

TEST(RemovableMount, FollowsTheFlagOrAUsbAncestor) {
  FakeSysfs sysfs;
  const auto usb = sysfs.addUsbDevice("0000:00:14.0", "usb2", "2-1", "08");
  // The last argument is the disk's own removable flag. The stick has it off and counts as
  // removable only through its USB ancestor, while the card reader has no USB ancestor and counts
  // through the flag.
  const auto stick = sysfs.addMountedDisk(usb / "2-1:1.0", "sdb", 8, 17, false);
  const auto cardReader =
      sysfs.addMountedDisk(sysfs.controller("0000:00:1f.2"), "mmcblk0", 179, 1, true);
  const auto internal = sysfs.addMountedDisk(sysfs.controller("0000:00:17.0"), "sdc", 8, 33, false);
  // A tmpfs has no disk behind it. It is mounted inside the internal disk's folder, so the lookup
  // must pick it and then find no block device.
  sysfs.addMountLine(90, 0, 40, (internal / "tmp").string(), "tmpfs", "tmpfs");
  const VolumeRoots roots{sysfs.mountinfo(), sysfs.sys().string()};

  struct Case {
    std::filesystem::path path;
    bool removable;
    std::string controller;
  } cases[] = {
      {stick / "x.mp3", true, sysfs.controller("0000:00:14.0").string()},
      {cardReader / "x.mp3", true, ""},
      {internal / "x.mp3", false, ""},
      {internal / "tmp" / "x.mp3", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    const auto mount = mountOf(roots, c.path.string());
    ASSERT_TRUE(mount);
    EXPECT_EQ(isRemovableMount(roots, *mount), c.removable);
    const std::string device = blockDeviceFolder(roots, *mount);
    // The controller is looked up only when a device folder was found; otherwise it counts as
    // empty.
    EXPECT_EQ(device.empty() ? std::string() : usbHostController(device), c.controller);
  }
}

TEST(UsbAudioControllers, GathersControllersOfAudioInterfacesOnly) {
  FakeSysfs sysfs;
  sysfs.addUsbDevice("0000:00:14.0", "usb1", "1-1", "01");
  sysfs.addUsbDevice("0000:00:14.0", "usb2", "2-3", "01");  // the same controller's other hub
  sysfs.addUsbDevice("0000:00:1d.0", "usb3", "3-1", "03");  // a keyboard
  const VolumeRoots roots{sysfs.mountinfo(), sysfs.sys().string()};

  UsbAudioControllers audio = usbAudioControllers(roots);
  EXPECT_TRUE(audio.found);
  EXPECT_FALSE(audio.unknown);
  // Two hubs of one controller give one entry, and the keyboard's controller is left out.
  EXPECT_EQ(audio.controllers, std::set<std::string>{sysfs.controller("0000:00:14.0").string()});

  // An audio interface without a controller above it must be reported as unknown, not silently
  // left out.
  sysfs.addOrphanAudioInterface("odd");
  audio = usbAudioControllers(roots);
  EXPECT_TRUE(audio.unknown);
  EXPECT_FALSE(usbAudioControllers({sysfs.mountinfo(), "/nonexistent"}).found);
}

}  // namespace
}  // namespace zel::platform
