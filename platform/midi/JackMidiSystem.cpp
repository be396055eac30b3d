#include "platform/midi/JackMidiSystem.h"

#include <jack/jack.h>
#include <jack/metadata.h>
#include <jack/midiport.h>
#include <jack/uuid.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "platform/jack/JackClients.h"

namespace zel::platform {

namespace {

constexpr int32_t kSlots = 8;
constexpr size_t kRecordBytes = 64;
// jack_port_get_aliases fills buffers of this size.
constexpr size_t kJackAliasBytes = 320;
constexpr size_t kMinRingRecords = 1024;
static_assert((kMinRingRecords & (kMinRingRecords - 1)) == 0, "rings wrap at a power of two");
// Port ids whose unregistrations are told apart; jackd's default port table
// has 2048. Higher ids share counters, which costs a needless reconnect.
constexpr uint32_t kTrackedIds = 4096;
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
  // Before either thread uses the ring; `capacity` is a power of two.
  void reserve(size_t capacity) { records_.assign(capacity, MidiRecord{}); }

  bool push(const MidiRecord& record) {
    const uint32_t write = write_.load(std::memory_order_relaxed);
    if (write - read_.load(std::memory_order_acquire) == records_.size()) return false;
    records_[write & (records_.size() - 1)] = record;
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
    record = records_[read & (records_.size() - 1)];
    return true;
  }
  void skip() { read_.fetch_add(1, std::memory_order_release); }

 private:
  std::vector<MidiRecord> records_;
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

}  // namespace

std::vector<std::string> jackMidiAnsweringNames(const std::string& fullName,
                                                const std::vector<std::string>& aliases) {
  std::vector<std::string> names;
  const auto turn = [&names](std::string name, std::string_view from, std::string_view to) {
    const size_t at = name.find(from);
    if (at == std::string::npos) return false;
    names.push_back(name.replace(at, from.size(), to));
    return true;
  };
  turn(fullName, " (capture)", " (playback)");
  for (const std::string& alias : aliases) {
    if (alias.starts_with("in-hw-")) {
      names.push_back("out-hw-" + alias.substr(6));
    } else if (!turn(alias, "/midi_capture_", "/midi_playback_")) {
      turn(alias, ":midi/capture_", ":midi/playback_");
    }
  }
  return names;
}

namespace {

std::vector<std::string> aliasesOf(jack_port_t* port) {
  std::vector<std::string> aliases;
  std::string pretty;
  if (port != nullptr) describePort(port, aliases, pretty);
  return aliases;
}

// Power of two at least `records`.
size_t ringCapacity(size_t records) {
  size_t capacity = kMinRingRecords;
  while (capacity < records) capacity *= 2;
  return capacity;
}

class JackMidiClient : public MidiClient {
 public:
  JackMidiClient() = default;
  ~JackMidiClient() override {
    if (client_ == nullptr) return;
    if (!shutDown_.load()) jack_deactivate(client_);
    stopReader();
    JackClients::close(client_);
  }
  JackMidiClient(const JackMidiClient&) = delete;
  JackMidiClient& operator=(const JackMidiClient&) = delete;

  // False when no client opened; `refused` while the server counts as gone.
  bool open(const char* name, bool& refused) {
    client_ = JackClients::open(name, &JackMidiClient::onShutdown, this, refused);
    if (client_ == nullptr) return false;
    // Room for two cycles of every slot's port buffer filled to the brim.
    const size_t bufferBytes = jack_port_type_get_buffer_size(client_, JACK_DEFAULT_MIDI_TYPE);
    incoming_.reserve(ringCapacity(2 * kSlots * ((bufferBytes + kRecordBytes - 1) / kRecordBytes)));
    outgoing_.reserve(kMinRingRecords);
    jack_set_port_registration_callback(client_, &JackMidiClient::onRegistration, this);
    jack_set_port_connect_callback(client_, &JackMidiClient::onConnection, this);
    jack_set_process_callback(client_, &JackMidiClient::onProcess, this);
    return true;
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

  // The port its bridge made for the same device's other direction. Twins
  // whose bridge names them alike pair in JACK's port order: the second such
  // source answers to the second such destination.
  bool deviceDestination(MidiEndpoint source, MidiEndpoint& destination) override {
    const std::vector<std::string> wanted = answeringNamesOf(source);
    if (wanted.empty()) return false;
    std::vector<MidiEndpoint> answering;
    for (const MidiEndpoint candidate : destinations()) {
      if (answers(candidate, wanted)) answering.push_back(candidate);
    }
    if (answering.empty()) return false;
    size_t rank = 0;
    for (const MidiEndpoint twin : sources()) {
      if (twin == source) break;
      if (answeringNamesOf(twin) == wanted) ++rank;
    }
    destination = rank < answering.size() ? answering[rank] : 0;
    return true;
  }

  bool isHardware(MidiEndpoint source) override {
    const auto found = names_.find(source);
    if (found == names_.end()) return false;
    jack_port_t* port = jack_port_by_name(client_, found->second.c_str());
    return port != nullptr && (jack_port_flags(port) & JackPortIsPhysical) != 0;
  }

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
  const char* lossText() const override { return "the JACK server stopped"; }
  uint32_t takeLostMessages(int32_t slot) override {
    return slot >= 0 && slot < kSlots ? lost_[slot].exchange(0) : 0;
  }

 private:
  // Registered on the owner's thread while the process callback may run.
  using Ports = std::array<std::atomic<jack_port_t*>, kSlots>;

  // What identifies a port for good: jackd hands a freed port's id to the
  // next port registered, so the id counts only with the number of times a
  // port of that id went away, and with the name.
  struct Identity {
    uint32_t id;
    uint32_t unregistrations;
    std::string name;
    auto operator<=>(const Identity&) const = default;
  };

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

  // Every port gets an endpoint of its own that is never handed out again.
  std::vector<MidiEndpoint> list(unsigned long flags) {
    std::vector<MidiEndpoint> endpoints;
    const char** names = jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE, flags);
    if (names == nullptr) return endpoints;
    const std::string own = std::string(jack_get_client_name(client_)) + ":";
    for (const char** name = names; *name != nullptr; ++name) {
      if (std::strncmp(*name, own.c_str(), own.size()) == 0) continue;
      jack_port_t* port = jack_port_by_name(client_, *name);
      if (port == nullptr) continue;
      const uint32_t id = jack_uuid_to_index(jack_port_uuid(port));
      Identity identity{id, unregistrations_[id % kTrackedIds].load(), *name};
      auto [known, fresh] = endpoints_.try_emplace(std::move(identity), nextEndpoint_);
      if (fresh) ++nextEndpoint_;
      names_[known->second] = *name;
      endpoints.push_back(known->second);
    }
    jack_free(names);
    forgetGonePorts();
    return endpoints;
  }

  // A port whose id was freed since it was listed is never listed again.
  void forgetGonePorts() {
    std::erase_if(endpoints_, [this](const auto& entry) {
      const Identity& identity = entry.first;
      if (unregistrations_[identity.id % kTrackedIds].load() == identity.unregistrations) {
        return false;
      }
      names_.erase(entry.second);
      return true;
    });
  }

  std::vector<std::string> answeringNamesOf(MidiEndpoint source) {
    const auto found = names_.find(source);
    if (found == names_.end()) return {};
    return jackMidiAnsweringNames(found->second,
                                  aliasesOf(jack_port_by_name(client_, found->second.c_str())));
  }

  bool answers(MidiEndpoint destination, const std::vector<std::string>& wanted) {
    const auto found = names_.find(destination);
    if (found == names_.end()) return false;
    std::vector<std::string> names = aliasesOf(jack_port_by_name(client_, found->second.c_str()));
    names.push_back(found->second);
    return std::any_of(names.begin(), names.end(), [&wanted](const std::string& name) {
      return std::find(wanted.begin(), wanted.end(), name) != wanted.end();
    });
  }

  // The output port that serves the destination, taking a free one. Which
  // port serves whom is kept here: a connection made a moment ago may not
  // show in the server's graph yet, and two destinations must never share a
  // port (each unit would get the other's LEDs). A port whose destination
  // went away is free; a destination that came back is connected again.
  int32_t outputFor(MidiEndpoint destination) {
    const auto name = names_.find(destination);
    if (name == names_.end()) return -1;
    const std::string& target = name->second;
    const auto served = std::find(outputTargets_.begin(), outputTargets_.end(), target);
    int32_t port = static_cast<int32_t>(served - outputTargets_.begin());
    if (served == outputTargets_.end()) {
      port = freeOutput();
      if (port < 0) return -1;
      jack_port_disconnect(client_, outputs_[port]);
      outputTargets_[port] = target;
    }
    if (outputs_[port] == nullptr) return -1;
    if (!jack_port_connected_to(outputs_[port], target.c_str())) {
      const int status = jack_connect(client_, jack_port_name(outputs_[port]), target.c_str());
      if (status != 0 && status != EEXIST) return -1;
    }
    return port;
  }

  int32_t freeOutput() {
    for (int32_t i = 0; i < kSlots; ++i) {
      if (outputTargets_[i].empty() ||
          jack_port_by_name(client_, outputTargets_[i].c_str()) == nullptr)
        return i;
    }
    return -1;
  }

  // JackClients' shutdown handler, on libjack's thread.
  static void onShutdown(void* self) {
    auto* client = static_cast<JackMidiClient*>(self);
    client->shutDown_ = true;
    client->wakeReader();
  }

  static void onRegistration(jack_port_id_t id, int registered, void* self) {
    auto* client = static_cast<JackMidiClient*>(self);
    if (registered == 0) client->unregistrations_[id % kTrackedIds].fetch_add(1);
    client->setupChanged_ = true;
  }

  // A connection made or broken anywhere: a source may have lost its slot's.
  static void onConnection(jack_port_id_t, jack_port_id_t, int, void* self) {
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

  // One cycle of one port: whole short events share records (a controller's
  // burst of thousands of controls takes a few dozen), a long one goes in
  // pieces of its own. True when it queued a record for the read thread.
  bool readPort(int32_t slot, void* buffer, int32_t millis) {
    Batch batch{MidiRecord{slot, 0, millis, {}}, 0};
    const uint32_t events = jack_midi_get_event_count(buffer);
    bool queued = false;
    for (uint32_t e = 0; e < events; ++e) {
      jack_midi_event_t event;
      if (jack_midi_event_get(&event, buffer, e) != 0 || event.size == 0) continue;
      if (batch.record.length + event.size > kRecordBytes) queued = flush(batch) || queued;
      if (event.size > kRecordBytes) {
        queued = pushLong(slot, event, millis) || queued;
        continue;
      }
      std::memcpy(batch.record.bytes.data() + batch.record.length, event.buffer, event.size);
      batch.record.length += static_cast<uint32_t>(event.size);
      ++batch.messages;
    }
    return flush(batch) || queued;
  }

  struct Batch {
    MidiRecord record;
    uint32_t messages;
  };

  // Queues the batch's record and empties it; a full ring loses its messages.
  bool flush(Batch& batch) {
    if (batch.record.length == 0) return false;
    const bool pushed = incoming_.push(batch.record);
    if (!pushed) lost_[batch.record.slot].fetch_add(batch.messages, std::memory_order_relaxed);
    batch.record.length = 0;
    batch.messages = 0;
    return pushed;
  }

  bool pushLong(int32_t slot, const jack_midi_event_t& event, int32_t millis) {
    bool whole = true;
    for (size_t offset = 0; offset < event.size; offset += kRecordBytes) {
      MidiRecord record{slot, 0, millis, {}};
      record.length = static_cast<uint32_t>(std::min(kRecordBytes, event.size - offset));
      std::memcpy(record.bytes.data(), event.buffer + offset, record.length);
      whole = incoming_.push(record) && whole;
    }
    if (!whole) lost_[slot].fetch_add(1, std::memory_order_relaxed);
    return true;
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

  jack_client_t* client_ = nullptr;
  Ports inputs_{};
  Ports outputs_{};
  bool active_ = false;
  MidiReadCallback callback_ = nullptr;
  void* context_ = nullptr;
  std::map<Identity, MidiEndpoint> endpoints_;
  std::map<MidiEndpoint, std::string> names_;
  MidiEndpoint nextEndpoint_ = 1;
  std::array<std::string, kSlots> outputTargets_;  // the destination each output serves
  std::array<std::atomic<uint32_t>, kTrackedIds> unregistrations_{};
  std::array<std::atomic<uint32_t>, kSlots> lost_{};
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
  auto client = std::make_unique<JackMidiClient>();
  bool refused = false;
  if (!client->open(name, refused)) {
    status = refused ? kJackServerGone : kJackServerAbsent;
    return nullptr;
  }
  status = kMidiOk;
  return client;
}

}  // namespace zel::platform
