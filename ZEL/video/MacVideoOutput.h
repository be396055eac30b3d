#pragma once

// The video output as the engine model, the menus and the main window use
// it: whether its window shows and is full screen, its PA delay, the audio
// route it syncs to and the operator windows of its keyboard router. Main
// thread.

#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "ZEL/engine/MacEngineBridge.h"

namespace zel {

struct MacVideoSyncSettings {
  double videoOffsetMilliseconds = 0;
  double paDelayMilliseconds = 0;
};

struct MacVideoSyncAudioRoute {
  QString uid;
  double sampleRate = 0;
  int64_t bufferFrames = 0;
  int64_t outputChannels = 0;
  QString routingSignature;
  bool operator==(const MacVideoSyncAudioRoute&) const = default;
};

// The windows in which a plain Escape leaves full-screen video; closed
// windows drop out by themselves.
class MacVideoEscapeRouter {
 public:
  void addOperator(QWidget* window);
  void removeOperator(QWidget* window);
  bool isOperator(const QWidget* window) const;
  int operatorCount() const;

 private:
  void prune();
  std::vector<QPointer<QWidget>> operators_;
};

class MacVideoOutput : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool windowVisible READ windowVisible NOTIFY changed)
  Q_PROPERTY(bool fullScreen READ fullScreen WRITE setFullScreen NOTIFY changed)
  Q_PROPERTY(double paDelayMilliseconds READ paDelayMilliseconds NOTIFY changed)

 public:
  MacVideoOutput(MacEngineBridge& bridge, QSettings& settings, QObject* parent = nullptr);

  bool windowVisible() const { return windowVisible_; }
  bool fullScreen() const { return fullScreen_; }
  void setFullScreen(bool on);
  double paDelayMilliseconds() const { return paDelayMilliseconds_; }
  std::optional<MacVideoSyncAudioRoute> audioSyncRoute;
  QString audioSyncName = QStringLiteral("Audio output unavailable");

  // Stores the callback and calls it at once with the current PA delay.
  void setOnPADelayChanged(std::function<void(double)> callback);
  // Video intents of the automatic set, in order.
  void apply(const std::vector<ZELMacVideoIntent>& intents);
  MacVideoSyncSettings syncSettings(const QString& routingSignature) const;
  void refreshSyncProfile();
  // Stores the full-screen choice under "zel.videoOutput.fullScreen".
  void fullScreenChanged();
  void setWindowVisible(bool visible);
  MacVideoEscapeRouter& escapeRouter() { return escapeRouter_; }

 signals:
  void changed();

 private:
  MacEngineBridge& bridge_;
  QSettings& settings_;
  bool windowVisible_ = false;
  bool fullScreen_ = false;
  double paDelayMilliseconds_ = 0;
  std::function<void(double)> onPADelayChanged_;
  MacVideoEscapeRouter escapeRouter_;
};

}  // namespace zel
