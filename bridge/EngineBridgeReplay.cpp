// Recording performances (the engine's capture of applied commands plus the
// MIDI the inputs received) and playing them back under the replay lock.

#include <algorithm>
#include <cstring>

#include "bridge/BridgeString.h"
#include "bridge/EngineBridge.h"
#include "library/TrackLoads.h"

namespace {

// Records a performance as two streams, the engine's applied commands and the received MIDI, and
// plays it back through calls that work under the replay lock. Each capture has a generation
// number that both streams carry, and a drain returns just the events of the generation asked for.
// Commands come out as kind 0 and MIDI as kind 1, each with its frame. A running native set
// refuses captures, locking and playback alike.
BridgeReplayEvent commandEvent(const zel::ReplayEntry& entry) {
  BridgeReplayEvent event;
  event.kind = 0;
  event.frame = entry.frame;
  event.command = entry.type;
  event.deck = entry.deck;
  event.value = entry.value;
  event.trackId = entry.trackId;
  // strnlen bounds the read, as a path that fills the whole array has no terminator.
  event.path = zel::bridgeString(
      std::string_view(entry.path, strnlen(entry.path, zel::ReplayEntry::kPathBytes)));
  return event;
}

BridgeReplayEvent midiEvent(const zel::ReplayMidiEvent& midi) {
  BridgeReplayEvent event;
  event.kind = 1;
  event.frame = midi.frame;
  event.port = midi.port;
  event.status = midi.status;
  event.data1 = midi.data1;
  event.data2 = midi.data2;
  return event;
}

}  // namespace

int64_t EngineBridge::startReplayCapture() {
  assertMainThread();
  // -1 tells the caller that no capture began, because a native set holds the decks.
  if (nativeSetLocked_.load()) return -1;
  replayLocked_.store(false);
  refreshEngineLock();
  const uint32_t generation = engine().replay().start();
  // captureMidi stamps its events with this number.
  replayGeneration_.store(generation);
  return generation;
}

void EngineBridge::stopReplayCapture() {
  engine().replay().stop();
}

bool EngineBridge::isReplayCapturing() const {
  return session_->engine().replay().capturing();
}

std::vector<BridgeReplayEvent> EngineBridge::drainReplayGeneration(int64_t generation,
                                                                   int64_t limit) {
  assertMainThread();
  const int64_t wanted = std::max<int64_t>(generation, 0);
  const auto clamped = static_cast<int>(std::clamp<int64_t>(limit, 1, kMaxReplayDrain));
  std::vector<BridgeReplayEvent> events;
  const int taken = engine().replay().drain(replayDrainBuffer_.data(), clamped);
  for (int i = 0; i < taken; ++i) {
    // Commands of other generations are taken out and dropped, and they count against the limit.
    if (replayDrainBuffer_[i].generation == wanted)
      events.push_back(commandEvent(replayDrainBuffer_[i]));
  }
  zel::ReplayMidiEvent midi;
  // Stale MIDI events do not count, so the loop goes on until it has enough or the queue is empty.
  // The limit holds for each stream: 100 can return 200 events, all commands before all MIDI, not
  // merged by frame.
  for (int kept = 0; kept < clamped && replayMidi_.pop(midi);) {
    if (midi.generation != wanted) continue;
    events.push_back(midiEvent(midi));
    ++kept;
  }
  return events;
}

int64_t EngineBridge::replayDroppedEvents() const {
  return static_cast<int64_t>(session_->engine().replay().dropped() + replayMidiDropped_.load());
}

void EngineBridge::captureReplayMidi(const zel::ReplayMidiEvent& event) {
  // A full queue loses the new event and counts it for replayDroppedEvents.
  if (!replayMidi_.push(event)) replayMidiDropped_.fetch_add(1);
}

void EngineBridge::setReplayLocked(bool locked) {
  assertMainThread();
  if (locked) {
    if (nativeSetLocked_.load()) return;
    // The command queue is locked before the flag says so, the same order as in takeNativeSetLock.
    // Unlocking is left to refreshEngineLock.
    engine().commands().setLocked(true);
  }
  replayLocked_.store(locked);
  refreshEngineLock();
}

bool EngineBridge::replayPost(int64_t kind, int64_t deck, double value) {
  assertMainThread();
  if (nativeSetLocked_.load()) return false;
  const auto deck16 = static_cast<int16_t>(deck);
  // Swaps go through postSwap instead of being posted as a plain command.
  if (static_cast<uint16_t>(kind) == zel::SWAP_DECKS) return postSwap(deck16, value);
  const zel::Command command = zel::makeCommand(static_cast<uint16_t>(kind), deck16, value);
  return engine().commands().post(session_->userInterfaceProducer(), command);
}

bool EngineBridge::replayLoadAllowed(int64_t deck) const {
  // Leaves out the controls lock on purpose of use: playback runs while that lock is held.
  return isUserInterfaceDeck(deck) && !nativeSetLocked_.load() && sessionRunning();
}

bool EngineBridge::replayLoadFile(std::string_view path, int64_t deck) {
  assertMainThread();
  if (!replayLoadAllowed(deck)) return false;
  return queueFileLoad(path, deck);
}

bool EngineBridge::replayLoadTrackId(int64_t trackId, int64_t deck) {
  assertMainThread();
  if (!replayLoadAllowed(deck)) return false;
  const std::optional<zel::TrackInfo> track = copyLibraryTrack(trackId);
  if (!track) return false;
  return zel::loadTrack(session_->loader(), static_cast<int>(deck), *track);
}
