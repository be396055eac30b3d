/*
 * Checks two decisions about where USB devices sit: whether the stick holding a track shares a
 * controller with a USB audio device, and whether two packed location numbers are neighbours in
 * the hub tree. The first test builds a fake sysfs tree for each case, adding the audio device and
 * the mounted disk before install(), and only then asks about a path. The second compares pairs of
 * numbers and needs no tree.
 */
#include <gtest/gtest.h>

#include "library/UsbControllerThrottle.h"
#include "support/FakeSysfs.h"

namespace zel {
namespace {

using test::FakeSysfs;

constexpr const char* kXhci = "0000:00:14.0";
constexpr const char* kEhci = "0000:00:1d.0";

enum class Audio { None, SameController, OtherController, OtherAndOrphan, Keyboard };

struct Case {
  const char* name;
  Audio audio;
  bool stickOnUsb;  // else a removable card reader outside USB
  bool onStick;     // else a path on the start-up disk
  bool shares;
};

void addAudio(FakeSysfs& sysfs, Audio audio) {
  switch (audio) {
    case Audio::None:
      break;
    case Audio::SameController:
      sysfs.addUsbDevice(kXhci, "usb1", "1-4", "01");  // the USB 2 hub of the stick's controller
      break;
    case Audio::OtherController:
      sysfs.addUsbDevice(kEhci, "usb3", "3-1", "01");
      break;
    case Audio::OtherAndOrphan:
      sysfs.addUsbDevice(kEhci, "usb3", "3-1", "01");
      sysfs.addOrphanAudioInterface("odd");
      break;
    case Audio::Keyboard:
      sysfs.addUsbDevice(kEhci, "usb3", "3-1", "03");
      break;
  }
}

TEST(StickSharesAudioController, DecidesFromTheSysfsTree) {
  // Doubt counts as sharing: one audio interface that can't be placed, or a stick whose controller
  // is unknown, gives true even though the known audio device is on another controller. A path on
  // the start-up disk gives false even with audio on the stick's controller.
  const Case cases[] = {
      {"shared controller", Audio::SameController, true, true, true},
      {"other controller", Audio::OtherController, true, true, false},
      {"other controller, one audio interface unknown", Audio::OtherAndOrphan, true, true, true},
      {"no USB audio", Audio::None, true, true, false},
      {"only a keyboard", Audio::Keyboard, true, true, false},
      {"stick controller unknown", Audio::OtherController, false, true, true},
      {"internal disk", Audio::SameController, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSysfs sysfs;
    addAudio(sysfs, c.audio);
    const std::filesystem::path stick =
        c.stickOnUsb
            ? sysfs.addMountedDisk(sysfs.addUsbDevice(kXhci, "usb2", "2-1", "08") / "2-1:1.0",
                                   "sdb", 8, 17, false)
            : sysfs.addMountedDisk(sysfs.controller("0000:00:1f.2"), "mmcblk0", 179, 1, true);
    sysfs.install();
    const std::string path =
        c.onStick ? (stick / "Contents" / "track.mp3").string() : "/usr/track.mp3";
    EXPECT_EQ(stickSharesAudioController(path), c.shares);
  }
}

TEST(UsbLocationsRelated, ComparesHubLevels) {
  // Clearing the last non-zero hex digit gives the parent: 0x14120000 and 0x14130000 both lead to
  // 0x14100000, so they are related. 0x10000000 and 0x20000000 lead to 0, which is no common
  // parent, while a location that is itself 0 counts as related.
  struct Pair {
    uint32_t a;
    uint32_t b;
    bool related;
  } pairs[] = {
      {0x14100000, 0x14100000, true},  // the same
      {0x14100000, 0, true},
      {0x14100000, 0x14130000, true},  // one level below
      {0x14130000, 0x14100000, true},
      {0x14120000, 0x14130000, true},   // two ports of one hub
      {0x14000000, 0x24000000, false},  // different top digits, different parents
      {0x14100000, 0x24200000, false},
      {0x10000000, 0x20000000, false},  // top-level ports: no common parent
  };
  for (const Pair& p : pairs) {
    SCOPED_TRACE(testing::Message() << std::hex << p.a << " " << p.b);
    EXPECT_EQ(usbLocationsRelated(p.a, p.b), p.related);
  }
}

}  // namespace
}  // namespace zel
