#include "platform/midi/JackMidiSystem.h"

#include <jack/jack.h>
#include <jack/metadata.h>
#include <jack/midiport.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>

namespace zel::platform {

namespace {

constexpr int32_t kSlots = 8;
constexpr size_t kRecordBytes = 64;
// jack_port_get_aliases fills buffers of this size.
constexpr size_t kJackAliasBytes = 320;
constexpr size_t kRingRecords = 1024;
static_assert((kRingRecords & (kRingRecords - 1)) == 0, "ring indices wrap at a power of two");
// Cycles that outgoing bytes wait for their port's connection to take effect
// before they are dropped (a few tens of milliseconds at usual periods).
constexpr int kHoldCycles = 16;

// Bytes of one event (or a piece of a long one) for one slot.
struct MidiRecord {
  int32_t slot = 0;
  uint32_t length = 0;
  int32_t millis = 0;
  std::array<uint8_t, kRecordBytes> bytes{};
};

int32_t steadyMillis() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<int32_t>(
      static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
}

// A lock-free single-producer single-consumer ring of whole records. Its
// hand-over is ordered by C++ atomics rather than libjack's ring, whose
// barriers ThreadSanitizer cannot see: a report there stalls JACK's process
// thread long enough for the graph to drop the cycle's MIDI.
class RecordRing {
 public:
  bool push(const MidiRecord& record) {
    const uint32_t write = write_.load(std::memory_order_relaxed);
    if (write - read_.load(std::memory_order_acquire) == kRingRecords) return false;
    records_[write % kRingRecords] = record;
    write_.store(write + 1, std::memory_order_release);
    return true;
  }
  bool pop(MidiRecord& record) {
    if (!peek(record)) return false;
    skip();
    return true;
  }
  // The next record, left in the ring.
  bool peek(MidiRecord& record) const {
    const uint32_t read = read_.load(std::memory_order_relaxed);
    if (read == write_.load(std::memory_order_acquire)) return false;
    record = records_[read % kRingRecords];
    return true;
  }
  void skip() { read_.fetch_add(1, std::memory_order_release); }

 private:
  std::array<MidiRecord, kRingRecords> records_{};
  alignas(64) std::atomic<uint32_t> write_{0};
  alignas(64) std::atomic<uint32_t> read_{0};
};

// The port's aliases and pretty-name, as the name rules want them.
void describePort(jack_port_t* port, std::vector<std::string>& aliases, std::string& pretty) {
  std::array<std::array<char, kJackAliasBytes>, 2> storage{};
  std::array<char*, 2> pointers{storage[0].data(), storage[1].data()};
  const int count = jack_port_get_aliases(port, pointers.data());
  for (int i = 0; i < count && i < 2; ++i) aliases.emplace_back(pointers[i]);
  char* value = nullptr;
  char* type = nullptr;
  if (jack_get_property(jack_port_uuid(port), JACK_METADATA_PRETTY_NAME, &value, &type) == 0) {
    if (value != nullptr) pretty = value;
    jack_free(value);
    jack_free(type);
  }
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool allDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "midi_capture_3" or "midi_playback_3" (with the given separator after "midi").
bool isBridgePortWord(std::string_view word, char separator) {
  if (!startsWith(word, "midi") || word.size() < 5 || word[4] != separator) return false;
  word.remove_prefix(5);
  for (std::string_view direction : {"capture_", "playback_"}) {
    if (startsWith(word, direction)) return allDigits(word.substr(direction.size()));
  }
  return false;
}

// The device in an alias of jackd's sequencer bridge ("alsa_pcm:DEV/midi_capture_1"
// or "DEV:midi/capture_1") or raw bridge ("in-hw-1-0-0-DEV"); empty otherwise.
std::string deviceOfAlias(std::string_view alias) {
  constexpr std::string_view kPcm = "alsa_pcm:";
  if (startsWith(alias, kPcm)) {
    const size_t slash = alias.rfind('/');
    if (slash != std::string_view::npos && slash > kPcm.size() &&
        isBridgePortWord(alias.substr(slash + 1), '_')) {
      return std::string(alias.substr(kPcm.size(), slash - kPcm.size()));
    }
    return {};
  }
  const size_t colon = alias.rfind(':');
  if (colon != std::string_view::npos && colon > 0 &&
      isBridgePortWord(alias.substr(colon + 1), '/')) {
    return std::string(alias.substr(0, colon));
  }
  for (std::string_view direction : {"in-hw-", "out-hw-"}) {
    if (!startsWith(alias, direction)) continue;
    std::string_view rest = alias.substr(direction.size());
    for (int field = 0; field < 3; ++field) {
      const size_t dash = rest.find('-');
      if (dash == std::string_view::npos || !allDigits(rest.substr(0, dash))) return {};
      rest.remove_prefix(dash + 1);
    }
    return std::string(rest);
  }
  return {};
}

// Removes every " [N]" that a2jmidid adds after the ALSA client name; true
// when there was one.
bool stripClientNumbers(std::string& text) {
  bool found = false;
  for (size_t open = text.find(" ["); open != std::string::npos; open = text.find(" [", open)) {
    const size_t close = text.find(']', open);
    if (close == std::string::npos ||
        !allDigits(std::string_view(text).substr(open + 2, close - open - 2))) {
      open += 2;
      continue;
    }
    text.erase(open, close + 1 - open);
    found = true;
  }
  return found;
}

class JackMidiClient : public MidiClient {
 public:
  explicit JackMidiClient(jack_client_t* client) : client_(client) {
    jack_set_port_registration_callback(client_, &JackMidiClient::onRegistration, this);
    jack_set_process_callback(client_, &JackMidiClient::onProcess, this);
    jack_on_shutdown(client_, &JackMidiClient::onShutdown, this);
  }

  ~JackMidiClient() override {
    jack_deactivate(client_);
    stopReader();
    jack_client_close(client_);
  }

  MidiStatus createInputPort(MidiReadCallback callback, void* context) override {
    if (!registerPorts(inputs_, "in ", JackPortIsInput)) return -1;
    callback_ = callback;
    context_ = context;
    return activate();
  }

  MidiStatus createOutputPort() override {
    if (!registerPorts(outputs_, "out ", JackPortIsOutput)) return -1;
    return activate();
  }

  void disposeInputPort() override {
    stopReader();
    unregisterPorts(inputs_);
  }
  void disposeOutputPort() override { unregisterPorts(outputs_); }

  std::vector<MidiEndpoint> sources() override { return list(JackPortIsOutput); }
  std::vector<MidiEndpoint> destinations() override { return list(JackPortIsInput); }

  bool displayName(MidiEndpoint endpoint, char (&name)[kMidiNameBytes]) override {
    const auto found = names_.find(endpoint);
    if (found == names_.end()) return false;
    std::vector<std::string> aliases;
    std::string pretty;
    if (jack_port_t* port = jack_port_by_name(client_, found->second.c_str())) {
      describePort(port, aliases, pretty);
    }
    const std::string text = jackMidiDeviceName(found->second, aliases, pretty);
    std::strncpy(name, text.c_str(), kMidiNameBytes - 1);
    name[kMidiNameBytes - 1] = 0;
    return true;
  }

  bool deviceDestination(MidiEndpoint, MidiEndpoint&) override { return false; }

  MidiStatus connectSource(MidiEndpoint source, int32_t slot) override {
    const auto found = names_.find(source);
    if (found == names_.end() || slot < 0 || slot >= kSlots || inputs_[slot] == nullptr) return -1;
    const int status = jack_connect(client_, found->second.c_str(), jack_port_name(inputs_[slot]));
    if (status != 0 && status != EEXIST) return status;
    return kMidiOk;
  }

  void disconnectSource(MidiEndpoint source) override {
    const auto found = names_.find(source);
    if (found == names_.end()) return;
    for (jack_port_t* port : inputs_) {
      if (port != nullptr) jack_disconnect(client_, found->second.c_str(), jack_port_name(port));
    }
  }

  MidiStatus send(MidiEndpoint destination, const uint8_t* bytes, size_t length) override {
    const int32_t port = outputFor(destination);
    if (port < 0) return -1;
    for (size_t offset = 0; offset < length; offset += 3) {
      MidiRecord record;
      record.slot = port;
      record.length = static_cast<uint32_t>(std::min<size_t>(3, length - offset));
      std::memcpy(record.bytes.data(), bytes + offset, record.length);
      if (!outgoing_.push(record)) return -2;
    }
    return kMidiOk;
  }

  bool takeSetupChanged() override { return setupChanged_.exchange(false); }
  bool alive() const override { return !shutDown_.load(); }

 private:
  // Registered on the owner's thread while the process callback may run.
  using Ports = std::array<std::atomic<jack_port_t*>, kSlots>;

  bool registerPorts(Ports& ports, const char* prefix, unsigned long flags) {
    for (int32_t i = 0; i < kSlots; ++i) {
      const std::string name = prefix + std::to_string(i + 1);
      ports[i] = jack_port_register(client_, name.c_str(), JACK_DEFAULT_MIDI_TYPE, flags, 0);
      if (ports[i] == nullptr) return false;
    }
    return true;
  }

  void unregisterPorts(Ports& ports) {
    for (auto& port : ports) {
      if (jack_port_t* gone = port.exchange(nullptr)) jack_port_unregister(client_, gone);
    }
  }

  MidiStatus activate() {
    if (!active_) {
      const int status = jack_activate(client_);
      if (status != 0) return status;
      active_ = true;
    }
    if (callback_ != nullptr && !reader_.joinable()) {
      reading_ = true;
      reader_ = std::thread([this] { readLoop(); });
      pthread_setname_np(reader_.native_handle(), "zel-jack-midi");
    }
    return kMidiOk;
  }

  void stopReader() {
    reading_ = false;
    wakeReader();
    if (reader_.joinable()) reader_.join();
  }

  std::vector<MidiEndpoint> list(unsigned long flags) {
    std::vector<MidiEndpoint> endpoints;
    const char** names = jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE, flags);
    if (names == nullptr) return endpoints;
    const std::string own = std::string(jack_get_client_name(client_)) + ":";
    for (const char** name = names; *name != nullptr; ++name) {
      if (std::strncmp(*name, own.c_str(), own.size()) == 0) continue;
      jack_port_t* port = jack_port_by_name(client_, *name);
      if (port == nullptr) continue;
      const MidiEndpoint id = jack_port_uuid(port);
      names_[id] = *name;
      endpoints.push_back(id);
    }
    jack_free(names);
    return endpoints;
  }

  // The output port connected to the destination, connecting a free one.
  int32_t outputFor(MidiEndpoint destination) {
    const auto name = names_.find(destination);
    if (name == names_.end()) return -1;
    for (int32_t i = 0; i < kSlots; ++i) {
      if (outputs_[i] == nullptr) return -1;
      if (jack_port_connected_to(outputs_[i], name->second.c_str())) return i;
    }
    for (int32_t i = 0; i < kSlots; ++i) {
      if (jack_port_connected(outputs_[i]) == 0 &&
          jack_connect(client_, jack_port_name(outputs_[i]), name->second.c_str()) == 0) {
        return i;
      }
    }
    return -1;
  }

  static void onShutdown(void* self) {
    auto* client = static_cast<JackMidiClient*>(self);
    client->shutDown_ = true;
    client->wakeReader();
  }

  static void onRegistration(jack_port_id_t, int, void* self) {
    static_cast<JackMidiClient*>(self)->setupChanged_ = true;
  }

  static int onProcess(jack_nframes_t frames, void* self) {
    static_cast<JackMidiClient*>(self)->process(frames);
    return 0;
  }

  // JACK's process thread: no lock, no allocation.
  void process(jack_nframes_t frames) {
    const int32_t millis = steadyMillis();
    bool queued = false;
    for (int32_t slot = 0; slot < kSlots; ++slot) {
      if (inputs_[slot] != nullptr) {
        queued = readPort(slot, jack_port_get_buffer(inputs_[slot], frames), millis) || queued;
      }
    }
    if (queued) wakeReader();
    std::array<void*, kSlots> outBuffers{};
    for (int32_t i = 0; i < kSlots; ++i) {
      jack_port_t* port = outputs_[i];
      if (port == nullptr) continue;
      void* buffer = jack_port_get_buffer(port, frames);
      jack_midi_clear_buffer(buffer);
      if (jack_port_connected(port) > 0) outBuffers[i] = buffer;
    }
    writeOutgoing(outBuffers);
  }

  // A connection made on the owner's thread takes effect in the server's graph
  // from a later cycle; bytes written to the port before that reach no one.
  // So the ring waits while its next record's port has no connection in this
  // cycle's graph, and drops such records once it has waited kHoldCycles.
  void writeOutgoing(const std::array<void*, kSlots>& outBuffers) {
    MidiRecord record;
    while (outgoing_.peek(record)) {
      if (outBuffers[record.slot] != nullptr) {
        jack_midi_event_write(outBuffers[record.slot], 0, record.bytes.data(), record.length);
        heldCycles_ = 0;
      } else if (heldCycles_ < kHoldCycles) {
        ++heldCycles_;
        return;
      }
      outgoing_.skip();
    }
    heldCycles_ = 0;
  }

  // True when it queued a record for the read thread.
  bool readPort(int32_t slot, void* buffer, int32_t millis) {
    const uint32_t events = jack_midi_get_event_count(buffer);
    bool queued = false;
    for (uint32_t e = 0; e < events; ++e) {
      jack_midi_event_t event;
      if (jack_midi_event_get(&event, buffer, e) != 0) continue;
      for (size_t offset = 0; offset < event.size; offset += kRecordBytes) {
        MidiRecord record;
        record.slot = slot;
        record.millis = millis;
        record.length = static_cast<uint32_t>(std::min(kRecordBytes, event.size - offset));
        std::memcpy(record.bytes.data(), event.buffer + offset, record.length);
        queued = incoming_.push(record) || queued;
      }
    }
    return queued;
  }

  // Wakes the read thread; a futex wake, no lock and no allocation.
  void wakeReader() {
    arrivals_.fetch_add(1, std::memory_order_release);
    arrivals_.notify_one();
  }

  // Sleeps until the process thread queues records or the reader stops.
  void readLoop() {
    MidiRecord record;
    uint32_t seen = arrivals_.load(std::memory_order_acquire);
    while (reading_) {
      while (incoming_.pop(record)) {
        callback_(context_, record.slot, record.bytes.data(), record.length, record.millis);
      }
      arrivals_.wait(seen, std::memory_order_acquire);
      seen = arrivals_.load(std::memory_order_acquire);
    }
  }

  jack_client_t* client_;
  Ports inputs_{};
  Ports outputs_{};
  bool active_ = false;
  MidiReadCallback callback_ = nullptr;
  void* context_ = nullptr;
  std::map<MidiEndpoint, std::string> names_;
  std::atomic<bool> setupChanged_{false};
  std::atomic<bool> shutDown_{false};
  std::atomic<bool> reading_{false};
  std::atomic<uint32_t> arrivals_{0};  // bumped whenever the reader has work
  std::thread reader_;
  RecordRing incoming_;
  RecordRing outgoing_;
  int heldCycles_ = 0;  // process thread only
};

}  // namespace

std::string jackMidiDeviceName(std::string_view fullName, const std::vector<std::string>& aliases,
                               std::string_view prettyName) {
  std::string text(prettyName);
  if (text.empty()) {
    const size_t colon = fullName.find(':');
    const std::string_view shortName =
        colon == std::string_view::npos ? fullName : fullName.substr(colon + 1);
    if (isBridgePortWord(shortName, '_')) {
      for (const std::string& alias : aliases) {
        if (const std::string device = deviceOfAlias(alias); !device.empty()) return device;
      }
    }
    text = shortName;
  }
  for (const char* word : {" (capture)", " (playback)"}) {
    const size_t at = text.find(word);
    if (at != std::string::npos) text.erase(at, std::strlen(word));
  }
  // a2jmidid's "CLIENT [N]: PORT" keeps the port's own name, as ALSA gives it.
  if (stripClientNumbers(text) && prettyName.empty()) {
    const size_t port = text.find(": ");
    if (port != std::string::npos) text.erase(0, port + 2);
  }
  return text;
}

std::unique_ptr<MidiClient> JackMidiSystem::createClient(const char* name, MidiStatus& status) {
  jack_status_t jackStatus{};
  jack_client_t* client = jack_client_open(name, JackNoStartServer, &jackStatus);
  if (client == nullptr) {
    status = static_cast<MidiStatus>(jackStatus);
    return nullptr;
  }
  status = kMidiOk;
  return std::make_unique<JackMidiClient>(client);
}

bool JackMidiSystem::serverVisible() {
  const char* server = std::getenv("JACK_DEFAULT_SERVER");
  const std::string socket = "/dev/shm/jack_" +
                             std::string(server != nullptr ? server : "default") + "_" +
                             std::to_string(getuid()) + "_0";
  return access(socket.c_str(), F_OK) == 0;
}

bool JackMidiSystem::serverRuns() {
  jack_status_t status{};
  jack_client_t* client = jack_client_open("zel-probe", JackNoStartServer, &status);
  if (client == nullptr) return false;
  jack_client_close(client);
  return true;
}

}  // namespace zel::platform
