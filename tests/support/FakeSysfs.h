#pragma once

// A fake sysfs tree and mountinfo file in a temporary folder, shaped like the
// kernel's: PCI host controllers with USB root hubs ("usbN"), USB devices with
// interfaces, SCSI block devices below USB sticks, /sys/dev/block and
// /sys/bus/usb/devices links, hidraw nodes below USB HID interfaces.
// install() points the volume code at it.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/volumes/Volumes.h"
#include "support/TestFolders.h"

namespace zel::test {

class FakeSysfs {
 public:
  FakeSysfs() {
    std::filesystem::create_directories(sys() / "dev" / "block");
    std::filesystem::create_directories(sys() / "bus" / "usb" / "devices");
    addMountLine(1, 8, 1, "/", "ext4", "/dev/sda1");
  }
  ~FakeSysfs() { platform::setVolumeRoots({}); }

  std::filesystem::path sys() const { return dir_ / "sys"; }
  std::string mountinfo() const { return (dir_ / "mountinfo").string(); }

  void install() const { platform::setVolumeRoots({mountinfo(), sys().string()}); }

  // A PCI host controller; its folder is what the volume code reports.
  std::filesystem::path controller(const std::string& pciName) const {
    return sys() / "devices" / "pci0000:00" / pciName;
  }

  // A USB device on `rootHub` below the controller with one interface of the class.
  std::filesystem::path addUsbDevice(const std::string& pciName, const std::string& rootHub,
                                     const std::string& port, const std::string& interfaceClass) {
    const std::filesystem::path device = controller(pciName) / rootHub / port;
    addInterface(device / (port + ":1.0"), interfaceClass);
    return device;
  }

  // An audio interface that sysfs shows outside any USB root hub.
  void addOrphanAudioInterface(const std::string& name) {
    addInterface(sys() / "devices" / "virtual" / name / (name + ":1.0"), "01");
  }

  // A disk with one partition mounted at a fresh folder; returns the mount point.
  // `parent` is the device folder the SCSI host hangs from.
  std::filesystem::path addMountedDisk(const std::filesystem::path& parent, const std::string& disk,
                                       int major, int minor, bool removableFlag) {
    const std::filesystem::path diskFolder =
        parent / "host6" / "target6:0:0" / "6:0:0:0" / "block" / disk;
    const std::filesystem::path partition = diskFolder / (disk + "1");
    std::filesystem::create_directories(partition);
    write(diskFolder / "removable", removableFlag ? "1\n" : "0\n");
    write(partition / "partition", "1\n");
    const std::string numbers = std::to_string(major) + ":" + std::to_string(minor);
    std::filesystem::create_symlink(partition, sys() / "dev" / "block" / numbers);
    const std::filesystem::path mountPoint = dir_ / "media" / disk;
    std::filesystem::create_directories(mountPoint);
    addMountLine(40 + minor, major, minor, mountPoint.string(), "vfat", "/dev/" + disk + "1");
    return mountPoint;
  }

  // A hidraw node of a HID interface of the USB device at `usbDevice`, with
  // its bus number, port path and report descriptor; returns the HID device folder.
  std::filesystem::path addHidraw(const std::filesystem::path& usbDevice, const std::string& busnum,
                                  const std::string& devpath, const std::string& node,
                                  const std::vector<uint8_t>& descriptor) {
    const std::filesystem::path hid =
        usbDevice / (usbDevice.filename().string() + ":1.0") / ("0003:2B73:0011." + node);
    const std::filesystem::path hidraw = hid / "hidraw" / node;
    std::filesystem::create_directories(hidraw);
    std::filesystem::create_directories(sys() / "class" / "hidraw");
    write(usbDevice / "busnum", busnum + "\n");
    write(usbDevice / "devpath", devpath + "\n");
    std::ofstream(hid / "report_descriptor", std::ios::binary)
        .write(reinterpret_cast<const char*>(descriptor.data()),
               static_cast<std::streamsize>(descriptor.size()));
    std::filesystem::create_directory_symlink("../../", hidraw / "device");
    std::filesystem::create_directory_symlink(hidraw, sys() / "class" / "hidraw" / node);
    return hid;
  }

  void addMountLine(int id, int major, int minor, const std::string& mountPoint,
                    const std::string& type, const std::string& source) {
    std::ofstream out(mountinfo(), std::ios::app);
    out << id << " 1 " << major << ':' << minor << " / " << escape(mountPoint)
        << " rw,relatime shared:1 - " << type << ' ' << source << " rw\n";
  }

 private:
  static void write(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file) << text;
  }

  void addInterface(const std::filesystem::path& interface, const std::string& interfaceClass) {
    std::filesystem::create_directories(interface);
    write(interface / "bInterfaceClass", interfaceClass + "\n");
    std::filesystem::create_symlink(interface,
                                    sys() / "bus" / "usb" / "devices" / interface.filename());
  }

  static std::string escape(const std::string& path) {
    std::string out;
    for (char c : path) out += c == ' ' ? std::string("\\040") : std::string(1, c);
    return out;
  }

  TempDir dir_;
};

}  // namespace zel::test
