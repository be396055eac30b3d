/*
 * Wires the engine, track loader and audio device together, starting the device before the loader
 * and undoing a half-finished start by closing the device.
 */
#include "engine/DesktopSession.h"

namespace zel {

std::unique_ptr<DesktopSession> DesktopSession::create(std::unique_ptr<IAudioDevice> device) {
  return std::unique_ptr<DesktopSession>(new DesktopSession(std::move(device)));
}

DesktopSession::DesktopSession(std::unique_ptr<IAudioDevice> device)
    : loaderProducer_(engine_.commands().acquireProducer()),
      loader_(engine_.commands(), loaderProducer_),
      device_(std::move(device)) {
  userInterfaceProducer_ = engine_.commands().acquireProducer();
}

DesktopSession::~DesktopSession() {
  // The loader and device must stop while the engine still exists, since the device was opened
  // with this object.
  stop();
  device_.reset();
}

bool DesktopSession::start() {
  if (running_) return true;
  if (!device_) return false;
  if (!device_->open(*this)) return false;
  if (!device_->start()) {
    device_->close();
    return false;
  }
  startLoader();
  running_ = true;
  return true;
}

void DesktopSession::stop() {
  if (!running_) return;
  stopLoader();
  device_->stop();
  device_->close();
  running_ = false;
}

}  // namespace zel
