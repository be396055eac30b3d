/*
 * Plays a HID backend in memory. Test calls change device records in one State, which the managers
 * and devices handed out share and keep alive; its mutex guards the records. Arrivals, removals
 * and input are posted to the loop given to the manager's open, and tasks check the listener's
 * flag when they run, so closing drops what is queued. Records stay after a removal, so their
 * writes can still be read; an id never given out makes the `at` lookups throw.
 */
#include "platform/hid/VirtualHidSystem.h"

#include <cerrno>
#include <utility>

namespace zel::platform {

namespace {

// Owner's thread only: the flags are set and read there.
struct Listener {
  std::vector<HidMatch> matches;
  HidCallbacks callbacks;
  bool alive = true;
};

struct DeviceRecord {
  HidDeviceInfo info;
  bool present = true;
  // Makes openDevice fail with openStatus. A removed device fails with openStatus too, even when
  // this is false.
  bool failOpen = false;
  HidStatus openStatus = ENODEV;
  HidStatus writeStatus = kHidOk;
  std::vector<std::vector<uint8_t>> written;
  // One time for each entry of `written`, at the same index.
  std::vector<std::chrono::steady_clock::time_point> writtenAt;
  // Counts refused writes too, so it can be larger than the number of reports written.
  size_t attempts = 0;
  // Set while open; tasks of a closed device see false.
  std::shared_ptr<bool> inputAlive;
};

}  // namespace

struct VirtualHidSystem::State {
  mutable std::mutex mutex;
  HidDeviceId nextId = 1;
  std::map<HidDeviceId, DeviceRecord> devices;
  HidStatus createStatus = kHidOk;
  // For opening the manager; each device record has its own status for opening the device.
  HidStatus openStatus = kHidOk;
  MainThreadQueue* loop = nullptr;
  std::shared_ptr<Listener> listener;
  // Called with the mutex held, so a clock must not call back into this system.
  SteadyClock clock = steadyNow;

  // With the mutex held.
  void post(std::function<void(HidCallbacks&)> call) {
    // Without an open manager the event is dropped, not kept for later.
    if (!listener) return;
    loop->post([l = listener, call = std::move(call)] {
      if (l->alive) call(l->callbacks);
    });
  }
  // A device nobody asked for stays silent. The task gets its own copy of the info, as it runs
  // without the mutex.
  void postArrival(const DeviceRecord& d) {
    if (!listener || !hidMatches(listener->matches, d.info.vendorId, d.info.productId)) return;
    post([info = d.info](HidCallbacks& c) { c.arrived(info); });
  }
};

namespace {

class VirtualDevice final : public HidDevice {
 public:
  VirtualDevice(std::shared_ptr<VirtualHidSystem::State> state, HidDeviceId id)
      : state_(std::move(state)), id_(id) {}
  ~VirtualDevice() override { close(); }

  HidStatus write(const uint8_t* report, size_t length) override {
    std::lock_guard lock(state_->mutex);
    DeviceRecord& d = state_->devices.at(id_);
    // Counted before the checks, so a test also sees tries that fail. A removed device gives
    // ENODEV whatever writeStatus says.
    ++d.attempts;
    if (!d.present) return ENODEV;
    if (d.writeStatus != kHidOk) return d.writeStatus;
    d.written.emplace_back(report, report + length);
    d.writtenAt.push_back(state_->clock());
    return kHidOk;
  }

  void close() override {
    std::lock_guard lock(state_->mutex);
    DeviceRecord& d = state_->devices.at(id_);
    // Queued reports hold the same flag, so it must be set to false before it is let go; a reset
    // alone would leave them seeing true.
    if (d.inputAlive) *d.inputAlive = false;
    d.inputAlive.reset();
  }

 private:
  std::shared_ptr<VirtualHidSystem::State> state_;
  HidDeviceId id_;
};

class VirtualManager final : public HidManager {
 public:
  explicit VirtualManager(std::shared_ptr<VirtualHidSystem::State> state)
      : state_(std::move(state)) {}
  ~VirtualManager() override { close(); }

  HidStatus open(const std::vector<HidMatch>& matches, MainThreadQueue& loop,
                 HidCallbacks callbacks) override {
    std::lock_guard lock(state_->mutex);
    if (state_->openStatus != kHidOk) return state_->openStatus;
    state_->loop = &loop;
    state_->listener = std::make_shared<Listener>(Listener{matches, std::move(callbacks)});
    // Devices added before the manager opened are announced now, in id order.
    for (const auto& [id, d] : state_->devices) {
      if (d.present) state_->postArrival(d);
    }
    return kHidOk;
  }

  void close() override {
    std::lock_guard lock(state_->mutex);
    if (state_->listener) state_->listener->alive = false;
    state_->listener.reset();
  }

  // Virtual devices pose as hidraw nodes numbered by their id.
  std::string devicePath(HidDeviceId id) override { return "/dev/hidraw" + std::to_string(id); }

  // The report size is ignored: played reports arrive at their full length.
  std::shared_ptr<HidDevice> openDevice(HidDeviceId id, size_t, HidStatus& status) override {
    std::lock_guard lock(state_->mutex);
    auto found = state_->devices.find(id);
    if (found == state_->devices.end() || !found->second.present || found->second.failOpen) {
      status = found == state_->devices.end() ? ENODEV : found->second.openStatus;
      return nullptr;
    }
    // A new flag for each opening, so reports dropped by an earlier close do not come back to
    // life.
    found->second.inputAlive = std::make_shared<bool>(true);
    status = kHidOk;
    return std::make_shared<VirtualDevice>(state_, id);
  }

 private:
  std::shared_ptr<VirtualHidSystem::State> state_;
};

}  // namespace

VirtualHidSystem::VirtualHidSystem() : state_(std::make_shared<State>()) {}
VirtualHidSystem::~VirtualHidSystem() = default;

std::unique_ptr<HidManager> VirtualHidSystem::createManager(HidStatus& status) {
  std::lock_guard lock(state_->mutex);
  status = state_->createStatus;
  if (status != kHidOk) return nullptr;
  return std::make_unique<VirtualManager>(state_);
}

HidDeviceId VirtualHidSystem::addDevice(HidDeviceInfo info) {
  std::lock_guard lock(state_->mutex);
  // Replaces any id the caller set. Ids count up from 1 and are not used again.
  info.id = state_->nextId++;
  DeviceRecord& d = state_->devices[info.id];
  d.info = std::move(info);
  state_->postArrival(d);
  return d.info.id;
}

// A second removal does nothing. The input flag is left alone, so reports queued before the
// removal still arrive ahead of it.
void VirtualHidSystem::removeDevice(HidDeviceId id) {
  std::lock_guard lock(state_->mutex);
  DeviceRecord& d = state_->devices.at(id);
  if (!d.present) return;
  d.present = false;
  if (state_->listener &&
      hidMatches(state_->listener->matches, d.info.vendorId, d.info.productId)) {
    state_->post([id](HidCallbacks& c) { c.removed(id); });
  }
}

// Dropped unless the device is present and open now; the flag is checked again when the task runs,
// in case it was closed in between.
void VirtualHidSystem::playInput(HidDeviceId id, const std::vector<uint8_t>& report) {
  std::lock_guard lock(state_->mutex);
  const DeviceRecord& d = state_->devices.at(id);
  if (!d.present || !d.inputAlive) return;
  state_->post([id, report, alive = d.inputAlive](HidCallbacks& c) {
    if (*alive) c.input(id, report.data(), report.size());
  });
}

// A copy made under the lock, so later writes do not change what the test holds.
std::vector<std::vector<uint8_t>> VirtualHidSystem::written(HidDeviceId id) const {
  std::lock_guard lock(state_->mutex);
  return state_->devices.at(id).written;
}

std::vector<std::chrono::steady_clock::time_point> VirtualHidSystem::writeTimes(
    HidDeviceId id) const {
  std::lock_guard lock(state_->mutex);
  return state_->devices.at(id).writtenAt;
}

void VirtualHidSystem::setClock(SteadyClock clock) {
  std::lock_guard lock(state_->mutex);
  state_->clock = std::move(clock);
}

size_t VirtualHidSystem::writeAttempts(HidDeviceId id) const {
  std::lock_guard lock(state_->mutex);
  return state_->devices.at(id).attempts;
}

// Lasts until it is set back to kHidOk.
void VirtualHidSystem::failWrites(HidDeviceId id, HidStatus status) {
  std::lock_guard lock(state_->mutex);
  state_->devices.at(id).writeStatus = status;
}

void VirtualHidSystem::failOpen(HidDeviceId id, bool fail, HidStatus status) {
  std::lock_guard lock(state_->mutex);
  state_->devices.at(id).failOpen = fail;
  state_->devices.at(id).openStatus = status;
}

void VirtualHidSystem::failCreate(HidStatus status) {
  std::lock_guard lock(state_->mutex);
  state_->createStatus = status;
}

// Affects later opens only; a manager already open goes on.
void VirtualHidSystem::failManagerOpen(HidStatus status) {
  std::lock_guard lock(state_->mutex);
  state_->openStatus = status;
}

// A device removed while open still counts until it is closed, so a test can find a handle that
// was left open.
size_t VirtualHidSystem::openDevices() const {
  std::lock_guard lock(state_->mutex);
  size_t n = 0;
  for (const auto& [id, d] : state_->devices) n += d.inputAlive ? 1 : 0;
  return n;
}

}  // namespace zel::platform
