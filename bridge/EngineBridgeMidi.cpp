// MIDI controllers: routing each message to the decks, the MIDI steps of
// stop, the lists the controller panel shows and the browse gestures.

#include <algorithm>
#include <cctype>
#include <chrono>

#include "bridge/EngineBridge.h"

namespace {

// Carries MIDI both ways between controllers and the engine. Incoming messages pass through
// routeMidi, which records them for a running capture, filters them and lets the rig turn them
// into engine commands and browse events. Outgoing LED state is built for each port from one
// engine snapshot, with a cache per port that is reset whenever the connection changes or a send
// fails. The rig, the edited device and the last snapshot are shared state under rigMutex_, while
// browse events wait in queues until the panel drains them.
constexpr int kMaxMidiCommands = 4;
constexpr size_t kMaxLedMessages = 96;

// The snapshot as a unit whose first deck is `firstDeck` sees it: its decks
// from index 0 on (empty past the engine's last deck). The LEDs are built
// for decks 0 and up.
zel::EngineSnapshot unitSnapshot(const zel::EngineSnapshot& snapshot, int64_t firstDeck) {
  if (firstDeck == 0) return snapshot;
  zel::EngineSnapshot view = snapshot;
  for (size_t deck = 0; deck < view.decks.size(); ++deck) {
    // With firstDeck 2 and four decks, view decks 0 and 1 show engine decks 2 and 3, and view
    // decks 2 and 3 are empty.
    const int64_t source = firstDeck + static_cast<int64_t>(deck);
    const bool inside = source >= 0 && source < static_cast<int64_t>(snapshot.decks.size());
    view.decks[deck] = inside ? snapshot.decks[size_t(source)] : zel::DeckSnapshot{};
  }
  return view;
}

uint32_t monotonicMillis() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  // The cut to 32 bits wraps about every 49.7 days, so compare two of these times by unsigned
  // difference, not by size.
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

std::string upperCased(std::string_view text) {
  std::string upper(text);
  // The lambda takes unsigned char because std::toupper is undefined for negative values, which
  // bytes above 0x7F can be in a plain char.
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper;
}

}  // namespace

void EngineBridge::routeMidi(int32_t port, const zel::MidiMessage& message) {
  std::lock_guard lock(rigMutex_);
  if (!liveInputsEnabled_.load()) return;
  zel::EngineSnapshot snapshot;
  // A failed read keeps the previous snapshot, and the message is still routed against that.
  if (engine().readSnapshot(snapshot)) lastSnapshot_ = snapshot;
  // Captured before the filters below, so a recording also holds real-time messages and those that
  // arrive while the controls are locked.
  captureMidi(port, message);
  // Statuses 0xF8 to 0xFF are real-time messages such as clock. Leaving here keeps them from
  // making their device the edited one.
  if (message.status > 0xF7 || controlsLocked()) return;
  // A CDJ attached over HID as well is driven by the HID path only.
  const zel::MidiPortName portName = midi_.portName(port);
  if (hidSource_->hasModelNamed(portName.c_str())) return;
  rig_.setPortDevice(port, portName.c_str());
  // The panel follows the controller touched last.
  editing_ = rig_.portDevice(port);
  zel::Command commands[kMaxMidiCommands];
  zel::MidiBrowseEvent browse;
  const int count = rig_.route(port, message, lastSnapshot_, commands, kMaxMidiCommands, &browse,
                               monotonicMillis());
  if (browse.action != 0) browseEvents_.push(browse);
  applyPlatterRpmLocked();
  // Browse events and the platter speed are handled before this test, so they work without a
  // command producer; only the commands are dropped.
  if (midiProducer_ < 0) return;
  for (int i = 0; i < count; ++i) engine().commands().post(midiProducer_, commands[i]);
}

// Caller holds rigMutex_ and has refreshed lastSnapshot_.
void EngineBridge::captureMidi(int32_t port, const zel::MidiMessage& message) {
  const zel::ReplayCapture& replay = engine().replay();
  if (!replay.capturing()) return;
  zel::ReplayMidiEvent event;
  event.frame = replay.framesSinceStart(lastSnapshot_.masterFrame);
  // The stamp lets drainReplayGeneration discard events left over from an earlier capture.
  event.generation = replayGeneration_.load();
  event.port = static_cast<int16_t>(port);
  event.status = message.status;
  event.data1 = message.data1;
  event.data2 = message.data2;
  captureReplayMidi(event);
}

void EngineBridge::stopMidi() {
  midiSource_->stop();
  for (auto& cache : midiFeedback_) cache.reset();
  // Generation 0 is what sendLeds treats as no connection, so the first nonzero one after a
  // restart counts as new.
  midiFeedbackGenerations_.fill(0);
}

void EngineBridge::sendMidiFeedbackWithDeckTitles(std::span<const std::string> titles) {
  assertMainThread();
  if (!sessionRunning()) return;
  midiSource_->poll();
  {
    // The lock ends with this block because sendLeds takes the same mutex again through
    // unitFirstDeck.
    std::lock_guard lock(rigMutex_);
    rig_.settleLearning(monotonicMillis());
  }
  zel::EngineSnapshot snapshot;
  if (!engine().readSnapshot(snapshot)) return;
  for (int32_t port = 0; port < zel::MidiInput::kPorts; ++port) sendLeds(port, snapshot);
  sendCdjFeedback(snapshot, titles);
}

void EngineBridge::sendLeds(int32_t port, const zel::EngineSnapshot& snapshot) {
  zel::MidiFeedback& cache = midiFeedback_[port];
  const uint64_t generation = midiSource_->generation(port);
  // A changed generation means the cache describes what an earlier connection was sent, so it is
  // reset and the whole state goes out again.
  if (generation != midiFeedbackGenerations_[port]) {
    cache.reset();
    midiFeedbackGenerations_[port] = generation;
  }
  if (generation == 0 || !midi_.isOpen(port)) {
    cache.reset();
    return;
  }
  const zel::MidiPortName name = midi_.portName(port);
  if (!zel::MidiFeedback::supports(name.c_str())) return;
  uint8_t bytes[kMaxLedMessages * zel::MidiFeedback::kMessageBytes];
  const zel::EngineSnapshot unitView = unitSnapshot(snapshot, unitFirstDeck(name.c_str()));
  // The count is in messages, not bytes; the buffer holds kMessageBytes for each of them.
  const size_t count =
      zel::MidiFeedback::build(cache, name.c_str(), unitView, bytes, kMaxLedMessages);
  // A lost send repeats the whole state next time.
  if (count > 0 && !midiSource_->send(port, bytes, count)) cache.reset();
}

// The deck the device's first deck control drives; 0 without a router.
int64_t EngineBridge::unitFirstDeck(std::string_view device) const {
  std::lock_guard lock(rigMutex_);
  const zel::MidiRouter* router = routerLocked(device);
  return router != nullptr ? router->firstDeck() : 0;
}

std::vector<BridgeMidiPort> EngineBridge::midiPorts() const {
  std::vector<BridgeMidiPort> ports;
  for (int32_t port = 0; port < zel::MidiInput::kPorts; ++port) {
    if (!midi_.isOpen(port)) continue;
    ports.push_back({port, midi_.portName(port).c_str(), midi_.messageCount(port),
                     midi_.droppedCount(port), midi_.lostCount(port)});
  }
  return ports;
}

BridgeMidiStatus EngineBridge::midiStatus() const {
  assertMainThread();
  BridgeMidiStatus status;
  status.backend = midiSource_->systemName();
  if (!midiSource_->running()) status.error = midiSource_->lastError();
  for (const auto& left : midiSource_->leftOut())
    status.leftOut.push_back({left.name, left.reason});
  return status;
}

void EngineBridge::setMidiPreferredDevices(std::vector<std::string> presetNames,
                                           std::vector<std::string> mappedDevices) {
  assertMainThread();
  for (std::string& name : presetNames) name = upperCased(name);
  // Preset names match anywhere in the device name regardless of ASCII case, so "mix" matches
  // "Desk MIX 2"; mapped devices must match exactly. The callback owns both lists because it is
  // kept beyond this call.
  midiSource_->setPreference([presetNames = std::move(presetNames),
                              mappedDevices = std::move(mappedDevices)](std::string_view device) {
    const std::string upper = upperCased(device);
    const auto named = [&](const std::string& preset) {
      // An empty preset is skipped because find reports an empty string as present in any name.
      return !preset.empty() && upper.find(preset) != std::string::npos;
    };
    return std::any_of(presetNames.begin(), presetNames.end(), named) ||
           std::find(mappedDevices.begin(), mappedDevices.end(), device) != mappedDevices.end();
  });
  // Applies the new preference now instead of at a later scan.
  midiSource_->rescanNow();
}

void EngineBridge::dropMidiDevice(std::string_view device) {
  assertMainThread();
  std::lock_guard lock(rigMutex_);
  rig_.remove(device);
  // Otherwise the panel would go on editing a device the rig has dropped.
  if (editing_ == device) editing_.clear();
}

std::vector<BridgeMidiPlayer> EngineBridge::midiPlayers() const {
  std::lock_guard lock(rigMutex_);
  std::vector<BridgeMidiPlayer> players;
  for (const auto& player : rig_.players()) {
    players.push_back({player.device, zel::midiDeviceLabel(player.device), player.focusDeck});
  }
  return players;
}

std::vector<BridgeBrowseEvent> EngineBridge::drainBrowseEvents(int64_t limit) {
  // A limit of zero or less still takes one event.
  const int64_t wanted = std::clamp<int64_t>(limit, 1, kMaxBrowseDrain);
  std::vector<BridgeBrowseEvent> events;
  zel::MidiBrowseEvent event;
  // The size is tested before pop, so no event is taken from a queue and then lost. MIDI events go
  // first and HID events fill the rest: with a limit of 5 and 3 MIDI events waiting, at most 2 HID
  // events follow.
  while (static_cast<int64_t>(events.size()) < wanted && browseEvents_.pop(event)) {
    events.push_back({event.action, event.deck, event.delta});
  }
  while (static_cast<int64_t>(events.size()) < wanted && hidBrowseEvents_.pop(event)) {
    events.push_back({event.action, event.deck, event.delta});
  }
  return events;
}
