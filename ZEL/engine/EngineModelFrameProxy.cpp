/*
 * Turns the display rate into a precise timer of whole milliseconds, 60 Hz giving 17, and runs the
 * engine's frame step on each timeout while the engine exists.
 */
#include "ZEL/engine/EngineModelFrameProxy.h"

#include <cmath>

#include "ZEL/engine/EngineModel.h"

namespace zel {

EngineModelFrameProxy::EngineModelFrameProxy(EngineModel& engine, double displayRate)
    : engine_(&engine) {
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setInterval(int(std::lround(1000.0 / displayRate)));
  connect(&timer_, &QTimer::timeout, this, &EngineModelFrameProxy::tick);
  timer_.start();
}

void EngineModelFrameProxy::tick() {
  if (engine_) engine_->frameTick();
}

}  // namespace zel
