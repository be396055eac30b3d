#include "controllers/midi/AlsaMidiSource.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>

#include "engine/Log.h"

namespace zel {

namespace {

constexpr const char* kMidiThroughReason = "a pass-through port, never connected";
constexpr const char* kPortsTakenReason = "all 8 ports are taken";
constexpr const char* kConnectFailedReason = "could not connect";

// ALSA's "Midi Through Port-0", also as a2jmidid and jackd's bridges name it.
bool isMidiThrough(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("midi through") != std::string::npos ||
         lower.find("midi-through") != std::string::npos;
}

}  // namespace

bool AlsaMidiSource::start(MidiInput& input) {
  input_ = &input;
  platform::MidiStatus status = platform::kMidiOk;
  client_ = system_.createClient("ZEL", status);
  if (!client_) return fail(system_.clientCall(), status);
  status = client_->createInputPort(&AlsaMidiSource::onRead, this);
  if (status != platform::kMidiOk) {
    client_.reset();
    return fail(system_.inputPortCall(), status);
  }
  port_ = true;
  status = client_->createOutputPort();
  outPort_ = status == platform::kMidiOk;
  if (!outPort_) logError("%s failed: %d", system_.outputPortCall(), status);
  client_->takeSetupChanged();
  rescan();
  return true;
}

bool AlsaMidiSource::fail(const char* call, platform::MidiStatus status) {
  lastError_ = std::string(call) + " failed: " + std::to_string(status);
  logError("%s", lastError_.c_str());
  return false;
}

void AlsaMidiSource::stop() {
  if (client_ && port_) {
    for (int32_t slot = 0; slot < kSlots; ++slot) {
      if (endpoints_[slot] != 0) client_->disconnectSource(endpoints_[slot]);
    }
    endpoints_.fill(0);
    destinations_.fill(0);
    for (std::string& name : names_) name.clear();
    preferred_.fill(false);
    client_->disposeInputPort();
  }
  if (client_ && outPort_) client_->disposeOutputPort();
  client_.reset();
  port_ = false;
  outPort_ = false;
  if (input_ != nullptr) input_->closeAll();
  // Stopped by the owner: poll no longer starts it again.
  input_ = nullptr;
  connected_ = 0;
}

void AlsaMidiSource::poll() {
  if (input_ != nullptr && shouldRestart()) {
    MidiInput& input = *input_;
    stop();
    start(input);
    return;
  }
  if (client_ && client_->takeSetupChanged()) rescan();
}

// Checked at most every kReselectMillis: a dead client, a failed start or a
// backend that has come up since.
bool AlsaMidiSource::shouldRestart() {
  if (client_ && !client_->alive()) return true;
  const auto now = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now().time_since_epoch())
                                             .count());
  if (now - lastReselectMillis_ < kReselectMillis) return false;
  lastReselectMillis_ = now;
  return !client_ || system_.anotherBackendReady();
}

void AlsaMidiSource::setPreference(Preference preferred) {
  preference_ = std::move(preferred);
}

void AlsaMidiSource::onRead(void* context, int32_t slot, const uint8_t* bytes, size_t length,
                            int32_t millis) {
  auto* self = static_cast<AlsaMidiSource*>(context);
  if (self->input_ != nullptr && length > 0) self->input_->feed(slot, bytes, length, millis);
}

void AlsaMidiSource::rescan() {
  if (!client_ || !port_ || input_ == nullptr) return;
  const std::vector<platform::MidiEndpoint> sources = client_->sources();
  leftOut_.clear();
  dropVanishedSources(sources);
  connectNewSources(sources);
  refreshDestinations();
}

void AlsaMidiSource::dropVanishedSources(const std::vector<platform::MidiEndpoint>& sources) {
  for (int32_t slot = 0; slot < kSlots; ++slot) {
    if (endpoints_[slot] == 0) continue;
    if (std::find(sources.begin(), sources.end(), endpoints_[slot]) != sources.end()) continue;
    release(slot);
  }
}

// The unconnected sources, those a preset or mapping knows first; ALSA's
// Midi Through ports are never taken.
std::vector<AlsaMidiSource::Candidate> AlsaMidiSource::candidates(
    const std::vector<platform::MidiEndpoint>& sources) {
  std::vector<Candidate> found;
  for (const platform::MidiEndpoint source : sources) {
    if (source == 0) continue;
    char name[platform::kMidiNameBytes];
    displayName(source, name);
    if (isMidiThrough(name)) {
      leftOut_.push_back({name, kMidiThroughReason});
      continue;
    }
    if (std::find(endpoints_.begin(), endpoints_.end(), source) != endpoints_.end()) continue;
    found.push_back({source, name, preference_ && preference_(name)});
  }
  std::stable_partition(found.begin(), found.end(), [](const Candidate& c) { return c.preferred; });
  return found;
}

void AlsaMidiSource::connectNewSources(const std::vector<platform::MidiEndpoint>& sources) {
  bool full = false;
  for (const Candidate& candidate : candidates(sources)) {
    const int32_t slot = slotFor(candidate);
    if (slot < 0) {
      full = true;
      leftOut_.push_back({candidate.name, kPortsTakenReason});
      continue;
    }
    if (client_->connectSource(candidate.source, slot) != platform::kMidiOk) {
      logError("could not connect MIDI source %s", candidate.name.c_str());
      leftOut_.push_back({candidate.name, kConnectFailedReason});
      continue;
    }
    connect(candidate, slot);
  }
  if (full) logError("more MIDI sources than ZEL ports; ignoring the rest");
}

// The lowest free slot; for a preferred source with none free, the slot of a
// source no preset or mapping knows, which gives its place up.
int32_t AlsaMidiSource::slotFor(const Candidate& candidate) {
  const auto free = std::find(endpoints_.begin(), endpoints_.end(), 0);
  if (free != endpoints_.end()) return static_cast<int32_t>(free - endpoints_.begin());
  if (!candidate.preferred) return -1;
  for (int32_t slot = 0; slot < kSlots; ++slot) {
    if (preferred_[slot]) continue;
    leftOut_.push_back({names_[slot], kPortsTakenReason});
    release(slot);
    return slot;
  }
  return -1;
}

void AlsaMidiSource::connect(const Candidate& candidate, int32_t slot) {
  const std::string name = instanceName(candidate.name);
  endpoints_[slot] = candidate.source;
  names_[slot] = candidate.name;
  preferred_[slot] = candidate.preferred;
  destinations_[slot] = destinationOf(candidate.source);
  advanceGeneration(slot);
  input_->open(slot, name.c_str());
}

void AlsaMidiSource::release(int32_t slot) {
  client_->disconnectSource(endpoints_[slot]);
  endpoints_[slot] = 0;
  destinations_[slot] = 0;
  names_[slot].clear();
  preferred_[slot] = false;
  input_->close(slot);
}

// A second unit of a model already connected is "NAME #2", the lowest number
// no open slot of that name uses, so each unit gets its own router.
std::string AlsaMidiSource::instanceName(const std::string& name) const {
  for (int instance = 1; instance <= kSlots; ++instance) {
    const std::string candidate = instance == 1 ? name : name + " #" + std::to_string(instance);
    bool used = false;
    for (int32_t slot = 0; slot < kSlots; ++slot) {
      if (endpoints_[slot] != 0 && input_->portName(slot).c_str() == candidate) used = true;
    }
    if (!used) return candidate;
  }
  return name;
}

void AlsaMidiSource::refreshDestinations() {
  connected_ = 0;
  for (int32_t slot = 0; slot < kSlots; ++slot) {
    if (endpoints_[slot] == 0) continue;
    ++connected_;
    const platform::MidiEndpoint destination = destinationOf(endpoints_[slot]);
    if (destination != destinations_[slot]) {
      destinations_[slot] = destination;
      advanceGeneration(slot);
    }
  }
}

void AlsaMidiSource::displayName(platform::MidiEndpoint endpoint,
                                 char (&name)[platform::kMidiNameBytes]) {
  if (!client_->displayName(endpoint, name) || name[0] == 0) std::strcpy(name, "MIDI");
}

platform::MidiEndpoint AlsaMidiSource::destinationOf(platform::MidiEndpoint source) {
  if (source == 0) return 0;
  platform::MidiEndpoint destination = 0;
  if (client_->deviceDestination(source, destination)) return destination;
  // A source on its own pairs with the one destination of exactly its name.
  char sourceName[platform::kMidiNameBytes];
  displayName(source, sourceName);
  platform::MidiEndpoint match = 0;
  int matches = 0;
  for (const platform::MidiEndpoint candidate : client_->destinations()) {
    char name[platform::kMidiNameBytes];
    displayName(candidate, name);
    if (std::strcmp(name, sourceName) == 0) {
      match = candidate;
      ++matches;
    }
  }
  return matches == 1 ? match : 0;
}

void AlsaMidiSource::advanceGeneration(int32_t slot) {
  if (++generations_[slot] == 0) generations_[slot] = 1;
}

uint64_t AlsaMidiSource::generation(int32_t slot) const {
  if (slot < 0 || slot >= kSlots || endpoints_[slot] == 0) return 0;
  return generations_[slot];
}

bool AlsaMidiSource::send(int32_t slot, const uint8_t* bytes, size_t count) {
  if (slot < 0 || slot >= kSlots || bytes == nullptr || count == 0 || !outPort_ ||
      endpoints_[slot] == 0) {
    return false;
  }
  if (destinations_[slot] == 0) {
    const platform::MidiEndpoint destination = destinationOf(endpoints_[slot]);
    if (destination == 0) return false;
    destinations_[slot] = destination;
    advanceGeneration(slot);
  }
  constexpr size_t kMessageBytes = 3;
  constexpr size_t kMessagesPerWrite = kSendBufferBytes / kMessageBytes;
  for (size_t first = 0; first < count; first += kMessagesPerWrite) {
    const size_t messages = std::min(kMessagesPerWrite, count - first);
    const platform::MidiStatus status =
        client_->send(destinations_[slot], bytes + first * kMessageBytes, messages * kMessageBytes);
    if (status != platform::kMidiOk) {
      destinations_[slot] = 0;
      return false;
    }
  }
  return true;
}

}  // namespace zel
