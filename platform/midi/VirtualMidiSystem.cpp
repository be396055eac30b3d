/*
 * Keeps a MIDI system in memory whose endpoints, failures and traffic are scripted by the caller.
 * The client holds only a reference to the system, so ports, connections, sent bytes and the
 * change flag live in the system, which must outlive its clients. Input travels from play through
 * a source's slot to the read callback, on the thread that calls play; output travels from send
 * into the destination's record, read back with received and writes. mutex_ guards the state,
 * while deliveryMutex_ spans a whole callback. Where both are needed, deliveryMutex_ is taken
 * first.
 */
#include "platform/midi/VirtualMidiSystem.h"

#include <cstring>
#include <utility>

namespace zel::platform {

class VirtualMidiClient : public MidiClient {
 public:
  explicit VirtualMidiClient(VirtualMidiSystem& system) : system_(system) {}
  ~VirtualMidiClient() override {
    // Waits for a running callback, so the client must not be destroyed from inside that callback.
    disposeInputPort();
    disposeOutputPort();
  }

  MidiStatus createInputPort(MidiReadCallback callback, void* context) override {
    std::lock_guard lock(system_.mutex_);
    // A scripted failure returns before anything is stored, so a callback set earlier stays in
    // place.
    if (system_.failures_.inputPort != kMidiOk) return system_.failures_.inputPort;
    system_.callback_ = callback;
    system_.context_ = context;
    return kMidiOk;
  }
  MidiStatus createOutputPort() override {
    std::lock_guard lock(system_.mutex_);
    if (system_.failures_.outputPort != kMidiOk) return system_.failures_.outputPort;
    system_.outputPort_ = true;
    return kMidiOk;
  }
  // Waits for a delivery under way, as a real read thread is joined.
  void disposeInputPort() override {
    // Taken before mutex_, in the same order as play; the reverse order could deadlock the two.
    // Once it is held, no callback is running, and the caller may free the context afterwards.
    std::lock_guard delivery(system_.deliveryMutex_);
    std::lock_guard lock(system_.mutex_);
    system_.callback_ = nullptr;
    // Drops the connections with the port, so a new input port gets bytes only from sources
    // connected again.
    for (auto& [id, endpoint] : system_.endpoints_) endpoint.slot = -1;
  }
  void disposeOutputPort() override {
    std::lock_guard lock(system_.mutex_);
    system_.outputPort_ = false;
  }

  std::vector<MidiEndpoint> sources() override { return list(true); }
  std::vector<MidiEndpoint> destinations() override { return list(false); }

  bool displayName(MidiEndpoint endpoint, char (&name)[kMidiNameBytes]) override {
    std::lock_guard lock(system_.mutex_);
    const auto found = system_.endpoints_.find(endpoint);
    if (found == system_.endpoints_.end()) return false;
    // strncpy writes no terminator when the name fills the space, hence the zero set by hand: a
    // name of 70 bytes is cut to its first 63.
    std::strncpy(name, found->second.name.c_str(), kMidiNameBytes - 1);
    name[kMidiNameBytes - 1] = 0;
    return true;
  }
  bool deviceDestination(MidiEndpoint source, MidiEndpoint& destination) override {
    std::lock_guard lock(system_.mutex_);
    const auto found = system_.endpoints_.find(source);
    // On false `destination` is left untouched; a device without an answering destination still
    // returns true, with 0.
    if (found == system_.endpoints_.end() || !found->second.device) return false;
    destination = found->second.deviceDestination;
    return true;
  }

  MidiStatus connectSource(MidiEndpoint source, int32_t slot) override {
    std::lock_guard lock(system_.mutex_);
    const auto found = system_.endpoints_.find(source);
    // Needs an input port first. A source already connected passes and simply takes the new slot.
    if (found == system_.endpoints_.end() || found->second.failing || !system_.callback_) {
      return -1;
    }
    found->second.slot = slot;
    return kMidiOk;
  }
  void disconnectSource(MidiEndpoint source) override {
    std::lock_guard lock(system_.mutex_);
    const auto found = system_.endpoints_.find(source);
    if (found != system_.endpoints_.end()) found->second.slot = -1;
  }
  MidiStatus send(MidiEndpoint destination, const uint8_t* bytes, size_t length) override {
    std::lock_guard lock(system_.mutex_);
    const auto found = system_.endpoints_.find(destination);
    if (!system_.outputPort_ || found == system_.endpoints_.end() || found->second.failing) {
      return -1;
    }
    // Sends are joined into one byte stream and counted apart: two sends of 3 bytes leave 6 bytes
    // and 2 writes.
    found->second.received.insert(found->second.received.end(), bytes, bytes + length);
    ++found->second.writes;
    return kMidiOk;
  }
  bool isHardware(MidiEndpoint source) override {
    std::lock_guard lock(system_.mutex_);
    const auto found = system_.endpoints_.find(source);
    return found != system_.endpoints_.end() && found->second.hardware;
  }
  uint32_t takeLostMessages(int32_t slot) override {
    std::lock_guard lock(system_.mutex_);
    uint32_t lost = 0;
    for (auto& [id, endpoint] : system_.endpoints_) {
      // Reading clears the count: after losses of 2 and 3 the first call returns 5, the next 0.
      if (endpoint.slot == slot) lost += std::exchange(endpoint.lost, 0);
    }
    return lost;
  }
  bool takeSetupChanged() override {
    std::lock_guard lock(system_.mutex_);
    // Read and cleared under one lock, so a change from another thread is either reported now or
    // kept for the next call. Several changes in between give a single true.
    const bool changed = system_.setupChanged_;
    system_.setupChanged_ = false;
    return changed;
  }

 private:
  std::vector<MidiEndpoint> list(bool sources) {
    std::lock_guard lock(system_.mutex_);
    std::vector<MidiEndpoint> result;
    for (const auto& [id, endpoint] : system_.endpoints_) {
      if (endpoint.source == sources) result.push_back(id);
    }
    return result;
  }

  VirtualMidiSystem& system_;
};

std::unique_ptr<MidiClient> VirtualMidiSystem::createClient(const char*, MidiStatus& status) {
  {
    std::lock_guard lock(mutex_);
    status = failures_.client;
  }
  if (status != kMidiOk) return nullptr;
  return std::make_unique<VirtualMidiClient>(*this);
}

void VirtualMidiSystem::setFailures(const Failures& failures) {
  std::lock_guard lock(mutex_);
  failures_ = failures;
}

MidiEndpoint VirtualMidiSystem::addSource(const std::string& name, bool device,
                                          MidiEndpoint deviceDestination) {
  std::lock_guard lock(mutex_);
  // The counter only moves forward, so a removed endpoint's id is not handed out again and a
  // source added anew under the same name is a new endpoint.
  const MidiEndpoint id = nextEndpoint_++;
  Endpoint& endpoint = endpoints_[id];
  endpoint.name = name;
  endpoint.source = true;
  endpoint.device = device;
  endpoint.deviceDestination = deviceDestination;
  setupChanged_ = true;
  return id;
}

MidiEndpoint VirtualMidiSystem::addDestination(const std::string& name) {
  std::lock_guard lock(mutex_);
  const MidiEndpoint id = nextEndpoint_++;
  endpoints_[id].name = name;
  setupChanged_ = true;
  return id;
}

void VirtualMidiSystem::remove(MidiEndpoint endpoint) {
  std::lock_guard lock(mutex_);
  // The connection and the recorded bytes go with the entry; received then returns an empty vector
  // and writes 0.
  endpoints_.erase(endpoint);
  setupChanged_ = true;
}

void VirtualMidiSystem::failConnect(MidiEndpoint source, bool fail) {
  std::lock_guard lock(mutex_);
  // Checked only when connecting or sending: a source connected before stays connected and play
  // still delivers its bytes.
  endpoints_[source].failing = fail;
}

void VirtualMidiSystem::failSend(MidiEndpoint destination, bool fail) {
  failConnect(destination, fail);
}

void VirtualMidiSystem::setHardware(MidiEndpoint source, bool hardware) {
  std::lock_guard lock(mutex_);
  endpoints_[source].hardware = hardware;
}

void VirtualMidiSystem::loseMessages(MidiEndpoint source, uint32_t count) {
  std::lock_guard lock(mutex_);
  const auto found = endpoints_.find(source);
  // Losses count only while the source is connected, since takeLostMessages finds them by slot.
  if (found != endpoints_.end() && found->second.slot >= 0) found->second.lost += count;
}

void VirtualMidiSystem::play(MidiEndpoint source, const std::vector<uint8_t>& bytes,
                             int32_t millis) {
  // Held until the callback returns, which keeps deliveries one at a time and makes
  // disposeInputPort wait.
  std::lock_guard delivery(deliveryMutex_);
  MidiReadCallback callback = nullptr;
  void* context = nullptr;
  int32_t slot = -1;
  {
    // Released before the callback runs, so the callback can call methods that take mutex_, such
    // as send; the locals carry what it needs.
    std::lock_guard lock(mutex_);
    const auto found = endpoints_.find(source);
    if (found == endpoints_.end() || found->second.slot < 0) return;
    callback = callback_;
    context = context_;
    slot = found->second.slot;
  }
  if (callback != nullptr) callback(context, slot, bytes.data(), bytes.size(), millis);
}

std::vector<uint8_t> VirtualMidiSystem::received(MidiEndpoint destination) const {
  std::lock_guard lock(mutex_);
  const auto found = endpoints_.find(destination);
  return found == endpoints_.end() ? std::vector<uint8_t>{} : found->second.received;
}

size_t VirtualMidiSystem::writes(MidiEndpoint destination) const {
  std::lock_guard lock(mutex_);
  const auto found = endpoints_.find(destination);
  return found == endpoints_.end() ? 0 : found->second.writes;
}

bool VirtualMidiSystem::connected(MidiEndpoint source) const {
  std::lock_guard lock(mutex_);
  const auto found = endpoints_.find(source);
  return found != endpoints_.end() && found->second.slot >= 0;
}

}  // namespace zel::platform
