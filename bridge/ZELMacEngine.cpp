// The bridge's lifecycle: construction, start, stop, destruction and the locks
// that decide whether live input reaches the decks.

#include "bridge/ZELMacEngine.h"

#include <cassert>

#include "engine/decode/AudioFileLoader.h"
#include "engine/decode/FfmpegDecoder.h"
#include "engine/device/DesktopAudioDevice.h"
#include "library/StickStaging.h"
#include "library/TrackLoads.h"

ZELMacEngineBackends ZELMacEngineBackends::desktop() {
  ZELMacEngineBackends backends;
  backends.audioSystem = zel::createDesktopAudioSystem();
  backends.folders = zel::platform::userFolders();
  return backends;
}

ZELMacEngine::ZELMacEngine(ZELMacEngineBackends backends) : mainThread_(std::move(backends.clock)) {
  zel::setPathDecoder(zel::decodeFileWithFfmpeg);
  setEngineFolders(backends.folders);
  auto device = std::make_unique<zel::MacAudioDevice>(std::move(backends.audioSystem));
  device_ = device.get();
  session_ = zel::DesktopSession::create(std::move(device));
  session_->loader().setLoadSteps(zel::withLibraryLoadSteps(zel::engineLoadSteps()));
  midiProducer_ = engine().commands().acquireProducer();
  hidProducer_ = engine().commands().acquireProducer();
  replayDrainBuffer_.resize(kMaxReplayDrain);
}

ZELMacEngine::~ZELMacEngine() {
  // The Link threads and input sources stop here once they exist.
  invalidateLeases();
  session_.reset();
}

void ZELMacEngine::setEngineFolders(const zel::platform::UserFolders& folders) {
  if (folders.caches.empty()) return;
  zel::setStickCacheDirectory(folders.caches + "/usb-audio");
}

bool ZELMacEngine::start() {
  assertMainThread();
  if (!session_->running()) invalidateLeases();
  if (!session_->start()) return false;
  liveInputsEnabled_.store(true);
  return true;
}

void ZELMacEngine::stop() {
  assertMainThread();
  const bool wasRunning = session_->running();
  liveInputsEnabled_.store(false);
  replayLocked_.store(false);
  refreshEngineLock();
  engine().replay().stop();
  // The Link publisher and server stop here once they exist.
  invalidateLeases();
  // CDJ HID, MIDI, the LED caches and the set transport stop here once they exist.
  session_->stop();
  if (wasRunning && device_->showOutputWasEnabled()) releaseAllDecksLocked();
  // The set's clip preparations, video scheduler and transport settle here once they exist.
  nativeSetLocked_.store(false);
  refreshEngineLock();
}

bool ZELMacEngine::isRunning() const {
  return device_->isRunning();
}

void ZELMacEngine::refreshEngineLock() {
  engine().commands().setLocked(controlsLocked());
}

void ZELMacEngine::invalidateLeases() {
  zel::Leases& leases = engine().leases();
  leases.invalidateCueLeases();
  leases.invalidateJogLeases();
  leases.invalidateTempoLeases();
}

void ZELMacEngine::releaseAllDecksLocked() {
  std::lock_guard lock(rigMutex_);
  engine().stopAndReleaseAll();
}

void ZELMacEngine::assertMainThread() const {
  assert(mainThread_.isOwnerThread() && "ZELMacEngine: main-thread operation on another thread");
}
