#pragma once

// The engine's real stretchers, one at a time, for deck and engine tests that
// must hear what Rubber Band and WSOLA do (no fallback behind either).

#include <memory>

#include "engine/deck/Deck.h"
#include "engine/stretch/RubberBandStretcher.h"
#include "engine/stretch/WsolaStretcher.h"

namespace zel::test {

template <typename Stretcher>
std::unique_ptr<ITimeStretcher> makeStretcher() {
  return std::make_unique<Stretcher>();
}

// A stretcher by name with the makers that build only it.
struct RealStretcher {
  const char* name;
  StretcherMakers makers;
};

inline const RealStretcher kRubberBand{"rubberband", {&makeStretcher<RubberBandStretcher>, nullptr}};
inline const RealStretcher kWsola{"wsola", {&makeStretcher<WsolaStretcher>, nullptr}};

}  // namespace zel::test
