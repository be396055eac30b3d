// The output window, its screens and the saved sync profiles arrive with the
// video output itself; until then no clip is shown, so intents change nothing
// and every route syncs with the default profile.

#include "ZEL/video/MacVideoOutput.h"

#include <algorithm>

#include "ZEL/AppSettings.h"

namespace zel {
namespace {
const QString kFullScreenKey = QStringLiteral("zel.videoOutput.fullScreen");
}

void MacVideoEscapeRouter::prune() {
  std::erase_if(operators_, [](const QPointer<QWidget>& window) { return window.isNull(); });
}

void MacVideoEscapeRouter::addOperator(QWidget* window) {
  prune();
  if (window == nullptr || isOperator(window)) return;
  operators_.emplace_back(window);
}

void MacVideoEscapeRouter::removeOperator(QWidget* window) {
  std::erase_if(operators_, [window](const QPointer<QWidget>& entry) {
    return entry.isNull() || entry.data() == window;
  });
}

bool MacVideoEscapeRouter::isOperator(const QWidget* window) const {
  return std::any_of(operators_.begin(), operators_.end(),
                     [window](const QPointer<QWidget>& entry) { return entry.data() == window; });
}

int MacVideoEscapeRouter::operatorCount() const {
  return int(std::count_if(operators_.begin(), operators_.end(),
                           [](const QPointer<QWidget>& entry) { return !entry.isNull(); }));
}

MacVideoOutput::MacVideoOutput(MacEngineBridge& bridge, QSettings& settings, QObject* parent)
    : QObject(parent),
      bridge_(bridge),
      settings_(settings),
      fullScreen_(settingBool(settings, kFullScreenKey).value_or(false)) {}

void MacVideoOutput::setFullScreen(bool on) {
  if (fullScreen_ == on) return;
  fullScreen_ = on;
  emit changed();
}

void MacVideoOutput::setOnPADelayChanged(std::function<void(double)> callback) {
  onPADelayChanged_ = std::move(callback);
  if (onPADelayChanged_) onPADelayChanged_(paDelayMilliseconds_);
}

void MacVideoOutput::apply(const std::vector<ZELMacVideoIntent>&) {}

MacVideoSyncSettings MacVideoOutput::syncSettings(const QString&) const {
  return {};
}

void MacVideoOutput::refreshSyncProfile() {
  const MacVideoSyncSettings profile =
      syncSettings(audioSyncRoute ? audioSyncRoute->routingSignature : QStringLiteral("external"));
  if (profile.paDelayMilliseconds == paDelayMilliseconds_) return;
  paDelayMilliseconds_ = profile.paDelayMilliseconds;
  emit changed();
  if (onPADelayChanged_) onPADelayChanged_(paDelayMilliseconds_);
}

void MacVideoOutput::fullScreenChanged() {
  settings_.setValue(kFullScreenKey, fullScreen_);
}

void MacVideoOutput::setWindowVisible(bool visible) {
  if (windowVisible_ == visible) return;
  windowVisible_ = visible;
  emit changed();
}

}  // namespace zel
