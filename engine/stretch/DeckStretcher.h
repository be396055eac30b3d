#pragma once

// Builds the time-stretcher a deck owns. Main thread (the engine's prepare).

#include <cstdint>
#include <memory>

#include "engine/stretch/ITimeStretcher.h"

namespace zel {

// A prepared Rubber Band stretcher; when that cannot be created or prepared,
// a prepared WSOLA stretcher in its place. Null only when memory runs out.
std::unique_ptr<ITimeStretcher> makeDeckStretcher(int32_t maxFrames, int32_t variant,
                                                  double sampleRate);

}  // namespace zel
