// The audio device as the application shows and configures it: its state,
// the show routing (booth pair plus delayed PA pair), control-vinyl input and
// the render callback's timing.

#include <algorithm>

#include "bridge/BridgeError.h"
#include "bridge/BridgeString.h"
#include "bridge/EngineBridge.h"

namespace {

constexpr const char* kSystemDefaultOutput = "System default output";
constexpr const char* kFinishFirst =
    "Finish pending loads and stop automatic playback, recording, replay and DVS before changing "
    "output pairs.";
constexpr const char* kStateUnavailable = "Audio state is temporarily unavailable. Try again.";
constexpr const char* kStopDecksFirst =
    "Stop all decks and release cue and jog controls before changing output pairs.";
constexpr const char* kInvalidPairs = "Choose valid PA and booth output pairs.";
// The highest pair index accepted, counting from zero. The bound also keeps both indices well
// inside an int, so the casts in configureShowOutput lose nothing.
constexpr int64_t kMaxOutputPair = 127;

// A stopped deck still counts as using the output while a cue preview or jog is active, since
// either one keeps it sounding. An empty deck never counts, whatever its other flags say.
bool deckHoldsTheOutput(const zel::DeckSnapshot& deck) {
  return deck.state != BridgeDeckStateEmpty &&
         (deck.state == BridgeDeckStatePlaying || deck.cuePreviewing || deck.jogging);
}

}  // namespace

BridgeDeviceInfo EngineBridge::deviceInfo() const {
  const zel::AudioDeviceInfo audio = device_->info();
  const zel::ShowOutputState show = device_->showOutputState();
  BridgeDeviceInfo info;
  info.sampleRate = audio.sampleRate;
  info.framesPerBuffer = audio.framesPerBuffer;
  info.outputChannels = audio.outputChannels;
  info.inputChannels = device_->inputChannelCount();
  info.duplex = device_->inputEnabled();
  info.outputLatencyFrames = device_->outputLatencyFrames();
  const std::string name = device_->deviceName();
  // An empty device name is replaced by the fixed label, so the application has a route to show.
  info.routeName = name.empty() ? kSystemDefaultOutput : zel::bridgeString(name);
  info.routeUID = zel::bridgeString(device_->routeUid());
  info.showOutputEnabled = show.enabled;
  info.showOutputRoutingPending = show.pending;
  info.paOutputPair = show.paPair;
  info.boothOutputPair = show.boothPair;
  info.showOutputDelayMilliseconds = device_->showOutputDelayMilliseconds();
  return info;
}

// The checks run from pending work to deck state to pair range, and the device is touched only
// after all of them pass. A refusal leaves the routing as it was and reports its reason through
// error.
bool EngineBridge::configureShowOutput(bool enabled, int64_t paPair, int64_t boothPair,
                                       double paDelayMilliseconds, std::string* error) {
  assertMainThread();
  // Queued commands and loads must be drained before the snapshot means anything: a play command
  // still waiting could start a deck that the snapshot shows as stopped.
  const bool busy = controlsLocked() || device_->timecodeEnabled() || isReplayCapturing() ||
                    session_->loader().pendingWork() != 0 || engine().pendingCommands() != 0;
  if (busy) return zel::fail(error, kFinishFirst);
  zel::EngineSnapshot snapshot;
  if (!engine().readSnapshot(snapshot)) return zel::fail(error, kStateUnavailable);
  if (std::any_of(snapshot.decks.begin(), snapshot.decks.end(), deckHoldsTheOutput)) {
    return zel::fail(error, kStopDecksFirst);
  }
  // The range is tested on the 64-bit values before they are narrowed: 0 and 127 pass, -1 and 128
  // are refused.
  const auto validPair = [](int64_t pair) { return pair >= 0 && pair <= kMaxOutputPair; };
  if (!validPair(paPair) || !validPair(boothPair)) return zel::fail(error, kInvalidPairs);
  std::string deviceError;
  if (!device_->configureShowOutput(enabled, static_cast<int>(paPair), static_cast<int>(boothPair),
                                    paDelayMilliseconds, deviceError)) {
    return zel::fail(error, deviceError);
  }
  return true;
}

void EngineBridge::setShowOutputDelayMilliseconds(double milliseconds) {
  device_->setShowOutputDelayMilliseconds(milliseconds);
}

void EngineBridge::setTimecodeEnabled(bool enabled) {
  assertMainThread();
  // The lock blocks only switching on; switching off goes through at any time.
  if (enabled && nativeSetLocked_.load()) return;
  // Without an enabled input, a request to switch on reaches the device as off.
  device_->setTimecodeEnabled(enabled && device_->inputEnabled());
}

bool EngineBridge::isTimecodeEnabled() const {
  return device_->timecodeEnabled();
}

// The device drives a clamped deck; the platter speed is read for that deck,
// never for one that does not exist.
void EngineBridge::setTimecodeDeck(int64_t deck) {
  assertMainThread();
  const auto clamped =
      static_cast<int32_t>(std::clamp<int64_t>(deck, 0, zel::Engine::kDeckCount - 1));
  device_->setTimecodeDeck(clamped);
  // The rig mutex guards the rig and the deck whose platter speed is read, so the new deck and its
  // speed change together.
  std::lock_guard lock(rigMutex_);
  timecodeDeck_ = clamped;
  applyPlatterRpmLocked();
}

void EngineBridge::setTimecodeChannelsLeft(int64_t left, int64_t right) {
  // A negative index becomes channel 0 and a huge one stops at INT32_MAX instead of wrapping when
  // narrowed.
  const auto channel = [](int64_t index) {
    return static_cast<int>(std::clamp<int64_t>(index, 0, INT32_MAX));
  };
  device_->setTimecodeChannels(channel(left), channel(right));
}

// The caller must hold rigMutex_. It has to run again whenever the timecode deck or that deck's
// platter speed in the rig changes.
void EngineBridge::applyPlatterRpmLocked() {
  const double rpm = rig_.platterRpm(timecodeDeck_);
  // Exact comparison is enough here, because the field holds the very value last passed to the
  // device.
  if (rpm == timecodePlatterRpm_) return;
  timecodePlatterRpm_ = rpm;
  device_->setPlatterRpm(rpm);
}

double EngineBridge::platterRpm() const {
  return device_->platterRpm();
}

std::string EngineBridge::lastError() const {
  return device_->lastError();
}

double EngineBridge::worstCallbackMillis() const {
  return device_->worstCallbackMs();
}

double EngineBridge::recentWorstMillis() const {
  return device_->recentWorstCallbackMs();
}
