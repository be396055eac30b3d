#pragma once

// A rekordbox stick (the small export database and one analysis file pair)
// mounted on a fake USB disk, for driving imports and loads through the bridge.

#include <filesystem>
#include <fstream>
#include <vector>

#include "library/rekordbox/AnlzFixtures.h"
#include "library/rekordbox/PdbFixtures.h"
#include "support/FakeSysfs.h"

namespace zel::test {

inline void writeBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

struct FakeStick {
  FakeStick() {
    const std::filesystem::path usb = sysfs.addUsbDevice("0000:00:14.0", "usb2", "2-1", "08");
    root = sysfs.addMountedDisk(usb / "2-1:1.0", "sdb", 8, 17, false);
    sysfs.install();
    writeBytes(root / "PIONEER" / "rekordbox" / "export.pdb", smallExportPdb());
    const std::filesystem::path anlz = root / "PIONEER" / "USBANLZ" / "P000" / "00000001";
    writeBytes(anlz / "ANLZ0000.DAT", smallAnlzDat());
    writeBytes(anlz / "ANLZ0000.EXT", smallAnlzExt());
    std::filesystem::create_directories(root / "Contents");
  }

  FakeSysfs sysfs;
  std::filesystem::path root;
};

}  // namespace zel::test
