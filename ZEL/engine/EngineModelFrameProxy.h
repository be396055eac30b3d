#pragma once

// What the display's frame timer drives: it holds the engine model weakly and
// runs one frame step per display refresh on the GUI thread. A Qt timer never
// stacks its timeouts, so frames coalesce when the thread lags.

#include <QObject>
#include <QPointer>
#include <QTimer>

namespace zel {

class EngineModel;

class EngineModelFrameProxy : public QObject {
  Q_OBJECT

 public:
  // Ticks `engine` every 1/displayRate seconds from now on.
  EngineModelFrameProxy(EngineModel& engine, double displayRate);

  void tick();

 private:
  QPointer<EngineModel> engine_;
  QTimer timer_;
};

}  // namespace zel
