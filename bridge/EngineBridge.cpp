// The bridge's lifecycle: construction, start, stop, destruction and the locks
// that decide whether live input reaches the decks.

#include "bridge/EngineBridge.h"

#include <cassert>
#include <filesystem>

#include "engine/decode/AudioFileLoader.h"
#include "engine/decode/FfmpegDecoder.h"
#include "engine/device/DesktopAudioDevice.h"
#include "engine/stems/StemCache.h"
#include "engine/stems/StemModelStore.h"
#include "library/StickStaging.h"
#include "library/TrackLoads.h"
#include "platform/hid/HidapiSystem.h"
#include "platform/hid/VirtualHidSystem.h"
#include "platform/midi/DefaultMidiSystem.h"
#include "platform/midi/VirtualMidiSystem.h"

EngineBridgeBackends EngineBridgeBackends::desktop() {
  EngineBridgeBackends backends;
  backends.audioSystem = zel::createDesktopAudioSystem();
  backends.midiSystem = zel::platform::defaultMidiSystem();
  backends.hidSystem = std::make_shared<zel::platform::HidapiSystem>();
  backends.folders = zel::platform::userFolders();
  return backends;
}

EngineBridge::EngineBridge(EngineBridgeBackends backends)
    : mainThread_(std::move(backends.clock)),
      midiSystem_(std::move(backends.midiSystem)),
      hidSystem_(std::move(backends.hidSystem)) {
  // None given: empty ones, so the MIDI and CDJ calls need no special case.
  if (!midiSystem_) midiSystem_ = std::make_shared<zel::platform::VirtualMidiSystem>();
  if (!hidSystem_) hidSystem_ = std::make_shared<zel::platform::VirtualHidSystem>();
  hidSource_ = std::make_unique<zel::CdjHidSource>(*hidSystem_, mainThread_);
  midiSource_ = std::make_unique<zel::AlsaMidiSource>(midiSystem_);
  zel::setPathDecoder(zel::decodeFileWithFfmpeg);
  setEngineFolders(backends.folders);
  auto device = std::make_unique<zel::AudioDevice>(std::move(backends.audioSystem));
  device_ = device.get();
  session_ = zel::DesktopSession::create(std::move(device));
  session_->loader().setLoadSteps(zel::withLibraryLoadSteps(zel::engineLoadSteps()));
  if (backends.inputProducers) {
    midiProducer_ = engine().commands().acquireProducer();
    hidProducer_ = engine().commands().acquireProducer();
  }
  replayDrainBuffer_.resize(kMaxReplayDrain);
  midi_.setSink(
      [this](int32_t port, const zel::MidiMessage& message) { routeMidi(port, message); });
}

EngineBridge::~EngineBridge() {
  // The Link threads and the MIDI read thread use the session, the rig and
  // its mutex: they end first; the CDJ source before MIDI, whose routing asks
  // about its players.
  stopLinkThreads();
  hidSource_->stop();
  midiSource_->stop();
  invalidateLeases();
  session_.reset();
}

// Without a caches folder the engine runs without stick cache, stem cache and
// model folder.
void EngineBridge::setEngineFolders(const zel::platform::UserFolders& folders) {
  if (folders.caches.empty()) return;
  zel::setStickCacheDirectory(folders.caches + "/usb-audio");
  zel::setStemCacheDirectory(folders.caches + "/stems");
  if (folders.applicationSupport.empty()) return;
  const std::string models = folders.applicationSupport + "/ZEL/stem-models";
  std::error_code ignored;  // the store reports a missing folder when it is used
  std::filesystem::create_directories(models, ignored);
  zel::setStemModelDirectory(models);
}

bool EngineBridge::start() {
  assertMainThread();
  if (!session_->running()) invalidateLeases();
  if (!session_->start()) return false;
  liveInputsEnabled_.store(true);
  // A MIDI failure stays in the source (its lastError); audio runs regardless.
  midiSource_->start(midi_);
  // A HID failure stays in the source (its lastError) too.
  hidSource_->start([this](int32_t deck, zel::CdjHidModel model, const zel::CdjHidEvent& event) {
    routeCdjHid(deck, model, event);
  });
  return true;
}

void EngineBridge::stop() {
  assertMainThread();
  const bool wasRunning = session_->running();
  liveInputsEnabled_.store(false);
  replayLocked_.store(false);
  refreshEngineLock();
  engine().replay().stop();
  stopLinkThreads();
  invalidateLeases();
  hidSource_->stop();
  stopMidi();
  stopNativeSetTransport();
  session_->stop();
  if (wasRunning && device_->showOutputWasEnabled()) releaseAllDecksLocked();
  resetNativeSet();
  nativeSetLocked_.store(false);
  refreshEngineLock();
}

bool EngineBridge::isRunning() const {
  return device_->isRunning();
}

bool EngineBridge::audioLost() {
  assertMainThread();
  return device_->streamLost();
}

void EngineBridge::refreshEngineLock() {
  engine().commands().setLocked(controlsLocked());
}

void EngineBridge::invalidateLeases() {
  zel::Leases& leases = engine().leases();
  leases.invalidateCueLeases();
  leases.invalidateJogLeases();
  leases.invalidateTempoLeases();
}

void EngineBridge::releaseAllDecksLocked() {
  std::lock_guard lock(rigMutex_);
  engine().stopAndReleaseAll();
}

void EngineBridge::assertMainThread() const {
  assert(mainThread_.isOwnerThread() && "EngineBridge: main-thread operation on another thread");
}
