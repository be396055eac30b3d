// Forwards to ZELMacEngine. Where the bridge does not serve an operation yet
// (MIDI ports and routing, CDJ feedback, the Link server, the automatic set),
// the engine has no such service running, so the answer is "none" and a
// request has nothing to change.

#include "ZEL/engine/DesktopMacEngineBridge.h"

namespace zel {

DesktopMacEngineBridge::DesktopMacEngineBridge(ZELMacEngineBackends backends)
    : bridge_(std::make_unique<ZELMacEngine>(std::move(backends))) {}

bool DesktopMacEngineBridge::isRunning() const {
  return bridge_->isRunning();
}
bool DesktopMacEngineBridge::start() {
  return bridge_->start();
}
void DesktopMacEngineBridge::stop() {
  bridge_->stop();
}
std::string DesktopMacEngineBridge::lastError() const {
  return bridge_->lastError();
}
ZELMacDeviceInfo DesktopMacEngineBridge::deviceInfo() const {
  return bridge_->deviceInfo();
}

bool DesktopMacEngineBridge::readInto(ZELMacSnapshot* snapshot) const {
  return bridge_->readInto(snapshot);
}

int64_t DesktopMacEngineBridge::residentBytes() const {
  return bridge_->residentBytes();
}
double DesktopMacEngineBridge::recentWorstMillis() const {
  return bridge_->recentWorstMillis();
}
double DesktopMacEngineBridge::platterRpm() const {
  return bridge_->platterRpm();
}
int64_t DesktopMacEngineBridge::midiFocusDeck() const {
  return bridge_->midiFocusDeck();
}

std::vector<ZELMacLoadResult> DesktopMacEngineBridge::poll() {
  return bridge_->poll();
}
std::vector<ZELMacVideoIntent> DesktopMacEngineBridge::takeVideoIntents() {
  return {};
}
void DesktopMacEngineBridge::sendMidiFeedbackWithDeckTitles(const std::vector<std::string>&) {}
void DesktopMacEngineBridge::setDeckSecondsAcross(const std::vector<double>&) {}
void DesktopMacEngineBridge::linkTick(int64_t, const std::string&,
                                      const std::vector<std::string>&) {}

std::vector<ZELMacMidiPort> DesktopMacEngineBridge::midiPorts() const {
  return {};
}
void DesktopMacEngineBridge::setMidiMixerControl(bool) {}
void DesktopMacEngineBridge::setMidiLibraryVisible(bool) {}

bool DesktopMacEngineBridge::nativeSetActive() const {
  return false;
}
bool DesktopMacEngineBridge::nativeSetHasVideo() const {
  return false;
}
void DesktopMacEngineBridge::stopNativeSet() {}
void DesktopMacEngineBridge::stopLink() {}

void DesktopMacEngineBridge::setShowOutputDelayMilliseconds(double milliseconds) {
  bridge_->setShowOutputDelayMilliseconds(milliseconds);
}

void DesktopMacEngineBridge::setReplayLocked(bool locked) {
  bridge_->setReplayLocked(locked);
}
void DesktopMacEngineBridge::stopReplayCapture() {
  bridge_->stopReplayCapture();
}

void DesktopMacEngineBridge::setTimecodeChannelsLeft(int64_t left, int64_t right) {
  bridge_->setTimecodeChannelsLeft(left, right);
}

void DesktopMacEngineBridge::setTimecodeDeck(int64_t deck) {
  bridge_->setTimecodeDeck(deck);
}
void DesktopMacEngineBridge::setTimecodeEnabled(bool enabled) {
  bridge_->setTimecodeEnabled(enabled);
}

void DesktopMacEngineBridge::setWakeHook(std::function<void()> hook) {
  bridge_->mainThread().setWakeHook(std::move(hook));
}

int DesktopMacEngineBridge::runMainThreadTasks() {
  return bridge_->runMainThreadTasks();
}

}  // namespace zel
