/*
 * Turns hidraw nodes into posted arrivals, removals and input reports. Opening the manager starts
 * the udev monitor, announces what one enumeration finds, then leaves later changes to a watching
 * thread. Opening a device looks its path up by id, opens the node twice and starts a reader
 * thread. Queued tasks share the Listener and check its flag when they run, so closing the manager
 * drops them. Where both locks are held, hidapiMutex is taken before idsMutex_.
 */
#include "platform/hid/HidapiSystem.h"

#include <hidapi/hidapi.h>
#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/hid/HidSysfs.h"

namespace zel::platform {
namespace {

namespace fs = std::filesystem;

// The longest a reader waits before it looks at stopping_ again, so closing a device can hold up
// its owner for about this long.
constexpr int kReadTimeoutMs = 100;

// hidapi keeps process-wide state in enumeration and opening.
std::mutex& hidapiMutex() {
  static std::mutex mutex;
  return mutex;
}

// A failure that left errno at 0 would otherwise read as kHidOk. Callers clear errno before the
// call they ask about.
HidStatus lastErrno() {
  return errno != 0 ? errno : EIO;
}

// Takes each wchar_t as one whole code point, as on Linux: U+00E9 becomes 0xC3 0xA9. Null gives an
// empty text, and values past U+10FFFF are left out.
std::string utf8(const wchar_t* text) {
  std::string out;
  for (const wchar_t* p = text; p != nullptr && *p != 0; ++p) {
    const auto c = static_cast<uint32_t>(*p);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x110000) {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Owner's thread only: set by close, read by the posted tasks.
struct Listener {
  // Not changed after the listener is made: the monitor thread reads it without a lock.
  std::vector<HidMatch> matches;
  HidCallbacks callbacks;
  // Queued tasks hold the listener themselves, so this flag can still be read after the manager is
  // gone.
  bool alive = true;
};

void post(MainThreadQueue& loop, const std::shared_ptr<Listener>& listener,
          std::function<void(HidCallbacks&)> call) {
  loop.post([listener, call = std::move(call)] {
    if (listener->alive) call(listener->callbacks);
  });
}

// Reads with one hidapi handle and writes with another, so the two threads
// never share a handle's error state.
class HidapiDevice final : public HidDevice {
 public:
  HidapiDevice(hid_device* reader, hid_device* writer, HidDeviceId id, size_t inputBytes,
               MainThreadQueue& loop, std::shared_ptr<Listener> listener)
      : reader_(reader), writer_(writer), inputAlive_(std::make_shared<bool>(true)) {
    // Started last, when all members are built, because the reader uses them at once. `loop` is
    // held by reference and must outlive the thread.
    thread_ = std::thread(
        [this, id, inputBytes, &loop, listener] { read(id, inputBytes, loop, listener); });
  }
  ~HidapiDevice() override {
    // The reader must have ended before its handle is closed.
    close();
    std::lock_guard lock(hidapiMutex());
    hid_close(reader_);
    hid_close(writer_);
  }

  HidStatus write(const uint8_t* report, size_t length) override {
    // hidapi wants the report ID first, here 0, so a 64-byte report goes out as 65 bytes.
    std::vector<uint8_t> bytes(length + 1, 0);
    std::copy(report, report + length, bytes.begin() + 1);
    errno = 0;
    return hid_write(writer_, bytes.data(), bytes.size()) < 0 ? lastErrno() : kHidOk;
  }

  // The join comes first, so no report can be posted after the flag is cleared; those already
  // queued then see false and are dropped. A second call finds no thread to join and changes
  // nothing. Must not run on the reader thread.
  void close() override {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    *inputAlive_ = false;
  }

 private:
  void read(HidDeviceId id, size_t inputBytes, MainThreadQueue& loop,
            const std::shared_ptr<Listener>& listener) {
    std::vector<uint8_t> buffer(inputBytes);
    while (!stopping_) {
      const int n = hid_read_timeout(reader_, buffer.data(), buffer.size(), kReadTimeoutMs);
      if (n < 0) return;  // the device left; udev reports the removal
      // The wait timed out; go round to check for a stop.
      if (n == 0) continue;
      // The report is copied into the task, since the buffer is filled again before the owner's
      // loop gets to it.
      post(loop, listener,
           [id, report = std::vector<uint8_t>(buffer.begin(), buffer.begin() + n),
            alive = inputAlive_](HidCallbacks& c) {
             if (*alive) c.input(id, report.data(), report.size());
           });
    }
  }

  hid_device* reader_;
  hid_device* writer_;
  // Shared with queued reports, which may run after the device is gone. A plain bool will do, as
  // close and the tasks both run on the owner's thread.
  std::shared_ptr<bool> inputAlive_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

class HidapiManager final : public HidManager {
 public:
  explicit HidapiManager(fs::path sysRoot) : sysRoot_(std::move(sysRoot)) {}
  ~HidapiManager() override { close(); }

  HidStatus open(const std::vector<HidMatch>& matches, MainThreadQueue& loop,
                 HidCallbacks callbacks) override {
    close();
    const HidStatus status = openMonitor();
    if (status != kHidOk) {
      close();
      return status;
    }
    loop_ = &loop;
    listener_ = std::make_shared<Listener>(Listener{matches, std::move(callbacks)});
    // The monitor is already receiving, so a node added during this enumeration is not missed: its
    // event waits for the watching thread, and idOf turns it down if it was reported here. The
    // listener must be set by now, as enumerate reads its matches.
    for (const HidDeviceInfo& info : enumerate(nullptr)) announce(info);
    thread_ = std::thread([this] { watch(); });
    return kHidOk;
  }

  // The thread is woken and joined before the descriptor and monitor it polls are released. Each
  // handle is tested, so this also cleans up after an openMonitor that failed halfway. Devices
  // still open keep their reader threads until they are closed themselves, but their reports no
  // longer reach the callbacks.
  void close() override {
    if (thread_.joinable()) {
      const uint64_t one = 1;
      // Any count above 0 makes the eventfd readable, which ends the endless poll in watch.
      [[maybe_unused]] const ssize_t ignored = ::write(stopFd_, &one, sizeof one);
      thread_.join();
    }
    if (stopFd_ >= 0) ::close(stopFd_);
    stopFd_ = -1;
    if (monitor_ != nullptr) udev_monitor_unref(monitor_);
    monitor_ = nullptr;
    if (udev_ != nullptr) udev_unref(udev_);
    udev_ = nullptr;
    if (listener_) listener_->alive = false;
    listener_.reset();
  }

  std::shared_ptr<HidDevice> openDevice(HidDeviceId id, size_t inputBytes,
                                        HidStatus& status) override {
    // Done before hidapiMutex is taken, so idsMutex_ is already free again.
    const std::string path = pathOf(id);
    std::lock_guard lock(hidapiMutex());
    errno = 0;
    hid_device* reader = path.empty() ? nullptr : hid_open_path(path.c_str());
    hid_device* writer = reader == nullptr ? nullptr : hid_open_path(path.c_str());
    if (writer == nullptr) {
      // The reason is read before hid_close, which may change errno.
      status = path.empty() ? ENODEV : openFailure(path);
      if (reader != nullptr) hid_close(reader);
      return nullptr;
    }
    status = kHidOk;
    return std::make_shared<HidapiDevice>(reader, writer, id, inputBytes, *loop_, listener_);
  }

  std::string devicePath(HidDeviceId id) override { return pathOf(id); }

 private:
  // On failure, what was made so far stays in the members for close to release.
  HidStatus openMonitor() {
    udev_ = udev_new();
    if (udev_ == nullptr) return ENOMEM;
    errno = 0;
    // "udev" events come after the udev rules have run, so the node and its permissions are in
    // place by then.
    monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (monitor_ == nullptr) return lastErrno();
    int rc = udev_monitor_filter_add_match_subsystem_devtype(monitor_, "hidraw", nullptr);
    if (rc >= 0) rc = udev_monitor_enable_receiving(monitor_);
    // These calls return a negative errno.
    if (rc < 0) return -rc;
    stopFd_ = eventfd(0, EFD_CLOEXEC);
    return stopFd_ < 0 ? lastErrno() : kHidOk;
  }

  // Monitor thread.
  void watch() {
    pollfd fds[2] = {{udev_monitor_get_fd(monitor_), POLLIN, 0}, {stopFd_, POLLIN, 0}};
    while (::poll(fds, 2, -1) >= 0 || errno == EINTR) {
      // Looked at first, so a stop wins over waiting device events.
      if ((fds[1].revents & POLLIN) != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      udev_device* device = udev_monitor_receive_device(monitor_);
      if (device == nullptr) continue;
      const char* action = udev_device_get_action(device);
      const char* node = udev_device_get_devnode(device);
      // Both texts belong to `device`, so they must be used before the unref.
      if (action != nullptr && node != nullptr) changed(action, node);
      udev_device_unref(device);
    }
  }

  void changed(const std::string& action, const char* node) {
    if (action == "add") {
      for (const HidDeviceInfo& info : enumerate(node)) announce(info);
    } else if (action == "remove") {
      // A node that was never reported gives 0, so its removal stays silent.
      const HidDeviceId id = forget(node);
      if (id != 0) post(*loop_, listener_, [id](HidCallbacks& c) { c.removed(id); });
    }
  }

  void announce(const HidDeviceInfo& info) {
    if (!hidMatches(listener_->matches, info.vendorId, info.productId)) return;
    post(*loop_, listener_, [info](HidCallbacks& c) { c.arrived(info); });
  }

  // The matching hidraw nodes (only `node` when given), one record each.
  std::vector<HidDeviceInfo> enumerate(const char* node) {
    std::vector<HidDeviceInfo> found;
    std::lock_guard lock(hidapiMutex());
    hid_device_info* all = hid_enumerate(0, 0);
    for (const hid_device_info* d = all; d != nullptr; d = d->next) {
      if (node != nullptr && std::string(d->path) != node) continue;
      // Checked before idOf, so a node nobody asked for gets no id.
      if (!hidMatches(listener_->matches, d->vendor_id, d->product_id)) continue;
      const HidDeviceId id = idOf(d->path);
      if (id == 0) continue;  // already reported through its first collection
      found.push_back(describe(*d, id));
    }
    hid_free_enumeration(all);
    return found;
  }

  HidDeviceInfo describe(const hid_device_info& d, HidDeviceId id) const {
    HidDeviceInfo info;
    info.id = id;
    info.vendorId = d.vendor_id;
    info.productId = d.product_id;
    info.versionNumber = d.release_number;
    info.manufacturer = utf8(d.manufacturer_string);
    info.product = utf8(d.product_string);
    info.serialNumber = utf8(d.serial_number);
    info.primaryUsagePage = d.usage_page;
    info.primaryUsage = d.usage;
    // sysfs goes by the bare node name: "/dev/hidraw3" becomes "hidraw3".
    readHidrawSysfs(sysRoot_, fs::path(d.path).filename().string(), info);
    return info;
  }

  // A new id for a path not seen yet, else 0.
  HidDeviceId idOf(const std::string& path) {
    std::lock_guard lock(idsMutex_);
    if (ids_.count(path) != 0) return 0;
    ids_[path] = nextId_;
    return nextId_++;
  }

  // Frees the path, so a device that later comes back at the same node gets a new id.
  HidDeviceId forget(const std::string& path) {
    std::lock_guard lock(idsMutex_);
    const auto found = ids_.find(path);
    if (found == ids_.end()) return 0;
    const HidDeviceId id = found->second;
    ids_.erase(found);
    return id;
  }

  // hidapi may overwrite errno after a refused open: ask the node itself.
  static HidStatus openFailure(const std::string& path) {
    // Taken first, because access overwrites errno.
    const HidStatus status = lastErrno();
    if (access(path.c_str(), R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM))
      return EACCES;
    return status;
  }

  // The map is keyed by path for the monitor's events, so an id needs a search. A removed device
  // has no path, and openDevice then reports ENODEV.
  std::string pathOf(HidDeviceId id) {
    std::lock_guard lock(idsMutex_);
    for (const auto& [path, known] : ids_) {
      if (known == id) return path;
    }
    return {};
  }

  fs::path sysRoot_;
  MainThreadQueue* loop_ = nullptr;
  std::shared_ptr<Listener> listener_;
  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  int stopFd_ = -1;
  std::thread thread_;
  // Guards ids_ and nextId_, used by both the owner's and the monitor's thread.
  std::mutex idsMutex_;
  std::map<std::string, HidDeviceId> ids_;
  HidDeviceId nextId_ = 1;
};

}  // namespace

std::unique_ptr<HidManager> HidapiSystem::createManager(HidStatus& status) {
  std::lock_guard lock(hidapiMutex());
  if (hid_init() != 0) {
    status = EIO;
    return nullptr;
  }
  status = kHidOk;
  return std::make_unique<HidapiManager>(sysRoot_);
}

}  // namespace zel::platform
