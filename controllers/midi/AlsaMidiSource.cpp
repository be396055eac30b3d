#include "controllers/midi/AlsaMidiSource.h"

#include <algorithm>
#include <cstring>

#include "engine/Log.h"

namespace zel {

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
    client_->disposeInputPort();
  }
  if (client_ && outPort_) client_->disposeOutputPort();
  client_.reset();
  port_ = false;
  outPort_ = false;
  if (input_ != nullptr) input_->closeAll();
  connected_ = 0;
}

void AlsaMidiSource::poll() {
  if (client_ && client_->takeSetupChanged()) rescan();
}

void AlsaMidiSource::onRead(void* context, int32_t slot, const uint8_t* bytes, size_t length,
                            int32_t millis) {
  auto* self = static_cast<AlsaMidiSource*>(context);
  if (self->input_ != nullptr && length > 0) self->input_->feed(slot, bytes, length, millis);
}

void AlsaMidiSource::rescan() {
  if (!client_ || !port_ || input_ == nullptr) return;
  const std::vector<platform::MidiEndpoint> sources = client_->sources();
  dropVanishedSources(sources);
  connectNewSources(sources);
  refreshDestinations();
}

void AlsaMidiSource::dropVanishedSources(const std::vector<platform::MidiEndpoint>& sources) {
  for (int32_t slot = 0; slot < kSlots; ++slot) {
    if (endpoints_[slot] == 0) continue;
    if (std::find(sources.begin(), sources.end(), endpoints_[slot]) != sources.end()) continue;
    client_->disconnectSource(endpoints_[slot]);
    endpoints_[slot] = 0;
    destinations_[slot] = 0;
    input_->close(slot);
  }
}

void AlsaMidiSource::connectNewSources(const std::vector<platform::MidiEndpoint>& sources) {
  for (const platform::MidiEndpoint source : sources) {
    if (source == 0) continue;
    if (std::find(endpoints_.begin(), endpoints_.end(), source) != endpoints_.end()) continue;
    const auto freeSlot = std::find(endpoints_.begin(), endpoints_.end(), 0);
    if (freeSlot == endpoints_.end()) {
      logError("more MIDI sources than ZEL ports; ignoring the rest");
      return;
    }
    const auto slot = static_cast<int32_t>(freeSlot - endpoints_.begin());
    char name[platform::kMidiNameBytes];
    displayName(source, name);
    if (client_->connectSource(source, slot) != platform::kMidiOk) {
      logError("could not connect MIDI source %s", name);
      continue;
    }
    endpoints_[slot] = source;
    destinations_[slot] = destinationOf(source);
    advanceGeneration(slot);
    input_->open(slot, name);
  }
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
