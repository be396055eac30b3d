#include "controllers/midi/AlsaMidiSource.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "controllers/midi/MidiDeviceNames.h"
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

uint32_t steadyMillis() {
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

// The input the read callbacks feed, null while stopped.
struct AlsaMidiSource::Feed {
  std::atomic<MidiInput*> input{nullptr};
};

// A client with its ports, or why there is none.
struct AlsaMidiSource::Opened {
  std::unique_ptr<platform::MidiClient> client;
  bool outPort = false;
  std::string system;  // the backend it runs on, or the one that failed
  std::string error;
};

// An opening on a thread of its own. The owner takes the result at a poll;
// an owner that stopped meanwhile leaves it, and the thread closes it.
struct AlsaMidiSource::Opening {
  std::mutex mutex;
  bool done = false;
  bool abandoned = false;
  Opened opened;
  // Keeps what the new client's callbacks feed alive until it closes.
  std::shared_ptr<Feed> feed;
};

AlsaMidiSource::AlsaMidiSource(std::shared_ptr<platform::MidiSystem> system)
    : system_(std::move(system)), feed_(std::make_shared<Feed>()), backend_(system_->name()) {}

AlsaMidiSource::Opened AlsaMidiSource::openClient(platform::MidiSystem& system, bool preferredOnly,
                                                  Feed& feed) {
  Opened opened;
  platform::MidiStatus status = platform::kMidiOk;
  opened.client =
      preferredOnly ? system.createPreferredClient("ZEL") : system.createClient("ZEL", status);
  opened.system = system.name();
  if (!opened.client) {
    opened.error = std::string(system.clientCall()) + " failed: " + std::to_string(status);
    return opened;
  }
  status = opened.client->createInputPort(&AlsaMidiSource::onRead, &feed);
  if (status != platform::kMidiOk) {
    opened.client.reset();
    opened.error = std::string(system.inputPortCall()) + " failed: " + std::to_string(status);
    return opened;
  }
  status = opened.client->createOutputPort();
  opened.outPort = status == platform::kMidiOk;
  if (!opened.outPort) logError("%s failed: %d", system.outputPortCall(), status);
  opened.client->takeSetupChanged();
  return opened;
}

bool AlsaMidiSource::start(MidiInput& input) {
  input_ = &input;
  feed_->input = &input;
  retryNow_ = false;
  lastReselectMillis_ = steadyMillis();
  Opened opened = openClient(*system_, false, *feed_);
  if (!opened.client) {
    failOpening(opened);
    return false;
  }
  adopt(std::move(opened));
  return true;
}

void AlsaMidiSource::stop() {
  abandonOpening();
  closeClient();
  feed_->input = nullptr;
  if (input_ != nullptr) input_->closeAll();
  // Stopped by the owner: poll no longer starts it again.
  input_ = nullptr;
  lossText_.clear();
}

void AlsaMidiSource::poll() {
  if (input_ == nullptr) return;
  takeOpening();
  if (client_ && !client_->alive()) loseClient();
  countLosses();
  if (!opening_ && reselectDue()) beginOpening(client_ != nullptr);
  if (client_ && client_->takeSetupChanged()) rescan();
}

// Without a client, at once after it died and then every kReselectMillis;
// with one, when the preferred backend may have come up.
bool AlsaMidiSource::reselectDue() {
  if (client_ && !system_->anotherBackendReady()) return false;
  const uint32_t now = steadyMillis();
  if (!retryNow_ && now - lastReselectMillis_ < kReselectMillis) return false;
  retryNow_ = false;
  lastReselectMillis_ = now;
  return true;
}

void AlsaMidiSource::beginOpening(bool switching) {
  opening_ = std::make_shared<Opening>();
  opening_->feed = feed_;
  openingSwitches_ = switching;
  std::thread([opening = opening_, system = system_, switching] {
    Opened opened = openClient(*system, switching, *opening->feed);
    std::unique_lock lock(opening->mutex);
    if (opening->abandoned) return;  // `opened` closes its client here
    opening->opened = std::move(opened);
    opening->done = true;
  }).detach();
}

void AlsaMidiSource::takeOpening() {
  if (!opening_) return;
  Opened opened;
  {
    std::lock_guard lock(opening_->mutex);
    if (!opening_->done) return;
    opened = std::move(opening_->opened);
  }
  opening_.reset();
  if (opened.client) {
    // The backend that served gives way to the preferred one.
    closeClient();
    adopt(std::move(opened));
  } else if (!openingSwitches_) {
    failOpening(opened);
  }
}

void AlsaMidiSource::abandonOpening() {
  if (!opening_) return;
  Opened finished;
  {
    std::lock_guard lock(opening_->mutex);
    opening_->abandoned = true;
    finished = std::move(opening_->opened);
  }
  opening_.reset();
}

void AlsaMidiSource::adopt(Opened opened) {
  client_ = std::move(opened.client);
  port_ = true;
  outPort_ = opened.outPort;
  backend_ = opened.system;
  lossText_.clear();
  rescan();
}

// While a dead client's loss is the cause, it is what the error says, with
// the reason the backends tried since gave no client.
void AlsaMidiSource::failOpening(const Opened& opened) {
  std::string error = opened.error;
  if (lossText_.empty()) {
    backend_ = opened.system;
  } else {
    error = lossText_ + "; MIDI comes back when it runs again (" + opened.system + ": " +
            opened.error + ")";
  }
  if (error != lastError_) logError("%s", error.c_str());
  lastError_ = error;
}

void AlsaMidiSource::loseClient() {
  lossText_ = client_->lossText();
  lastError_ = lossText_;
  logError("%s", lastError_.c_str());
  closeClient();
  retryNow_ = true;
}

void AlsaMidiSource::closeClient() {
  if (client_ && port_) {
    for (int32_t slot = 0; slot < kSlots; ++slot) {
      if (endpoints_[slot] != 0) release(slot);
    }
    client_->disposeInputPort();
  }
  if (client_ && outPort_) client_->disposeOutputPort();
  client_.reset();
  port_ = false;
  outPort_ = false;
  connected_ = 0;
}

void AlsaMidiSource::countLosses() {
  if (!client_) return;
  for (int32_t slot = 0; slot < kSlots; ++slot) {
    if (const uint32_t lost = client_->takeLostMessages(slot); lost > 0 && endpoints_[slot] != 0)
      input_->addLost(slot, lost);
  }
}

void AlsaMidiSource::setPreference(Preference preferred) {
  preference_ = std::move(preferred);
}

void AlsaMidiSource::onRead(void* context, int32_t slot, const uint8_t* bytes, size_t length,
                            int32_t millis) {
  MidiInput* input = static_cast<Feed*>(context)->input.load();
  if (input != nullptr && length > 0) input->feed(slot, bytes, length, millis);
}

void AlsaMidiSource::rescan() {
  if (!client_ || !port_ || input_ == nullptr) return;
  const std::vector<platform::MidiEndpoint> sources = client_->sources();
  leftOut_.clear();
  dropVanishedSources(sources);
  reconnectHeldSources();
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

// Any change may have cut a held source's connection (another program, a
// bridge that restarted): connecting again is harmless when it stands.
void AlsaMidiSource::reconnectHeldSources() {
  for (int32_t slot = 0; slot < kSlots; ++slot) {
    if (endpoints_[slot] == 0) continue;
    if (client_->connectSource(endpoints_[slot], slot) == platform::kMidiOk) continue;
    logError("could not connect MIDI source %s again", names_[slot].c_str());
    release(slot);
  }
}

// The unconnected sources, those a preset or mapping knows first, then
// hardware ports; ALSA's Midi Through ports are never taken.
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
    Rank rank = Rank::Other;
    if (preference_ && preference_(name)) {
      rank = Rank::Known;
    } else if (client_->isHardware(source)) {
      rank = Rank::Hardware;
    }
    found.push_back({source, name, rank});
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const Candidate& a, const Candidate& b) { return a.rank > b.rank; });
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

// The lowest free slot; with none free, the slot of the lowest-ranked
// source below the candidate's rank, which gives its place up.
int32_t AlsaMidiSource::slotFor(const Candidate& candidate) {
  const auto free = std::find(endpoints_.begin(), endpoints_.end(), 0);
  if (free != endpoints_.end()) return static_cast<int32_t>(free - endpoints_.begin());
  int32_t weakest = -1;
  for (int32_t slot = 0; slot < kSlots; ++slot) {
    if (ranks_[slot] < candidate.rank && (weakest < 0 || ranks_[slot] < ranks_[weakest]))
      weakest = slot;
  }
  if (weakest < 0) return -1;
  leftOut_.push_back({names_[weakest], kPortsTakenReason});
  release(weakest);
  return weakest;
}

void AlsaMidiSource::connect(const Candidate& candidate, int32_t slot) {
  const std::string name = instanceName(candidate.name);
  endpoints_[slot] = candidate.source;
  names_[slot] = candidate.name;
  ranks_[slot] = candidate.rank;
  destinations_[slot] = destinationOf(candidate.source);
  advanceGeneration(slot);
  input_->open(slot, name.c_str());
}

// A dead client's connections went with its server.
void AlsaMidiSource::release(int32_t slot) {
  if (client_->alive()) client_->disconnectSource(endpoints_[slot]);
  endpoints_[slot] = 0;
  destinations_[slot] = 0;
  names_[slot].clear();
  ranks_[slot] = Rank::Other;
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
  if (!client_->displayName(endpoint, name) || name[0] == 0) {
    std::strcpy(name, "MIDI");
    return;
  }
  // Never longer than the name it comes from.
  const std::string stable = stableMidiDeviceName(name);
  std::strcpy(name, stable.empty() ? "MIDI" : stable.c_str());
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
