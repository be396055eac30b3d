/*
 * Runs MacEngine::frameTick on a precise repeating timer whose interval is the display's period in
 * whole milliseconds: 60 Hz rounds from 16.67 to 17.
 */
#include "ZEL/engine/MacEngineFrameProxy.h"

#include <cmath>

#include "ZEL/engine/MacEngine.h"

namespace zel {

MacEngineFrameProxy::MacEngineFrameProxy(MacEngine& engine, double displayRate) : engine_(&engine) {
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setInterval(int(std::lround(1000.0 / displayRate)));
  connect(&timer_, &QTimer::timeout, this, &MacEngineFrameProxy::tick);
  timer_.start();
}

void MacEngineFrameProxy::tick() {
  if (engine_) engine_->frameTick();
}

}  // namespace zel
