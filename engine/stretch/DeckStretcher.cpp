/*
 * Tries the Rubber Band stretcher first and WSOLA second, through one template that creates and
 * prepares either.
 */
#include "engine/stretch/DeckStretcher.h"

#include <new>

#include "engine/stretch/RubberBandStretcher.h"
#include "engine/stretch/WsolaStretcher.h"

namespace zel {
namespace {

template <typename Stretcher>
std::unique_ptr<ITimeStretcher> makePrepared(int32_t maxFrames, int32_t variant,
                                             double sampleRate) {
  auto stretcher = std::unique_ptr<Stretcher>(new (std::nothrow) Stretcher());
  // A stretcher that fails to prepare is freed on return. Rubber Band refuses 200000 Hz, for
  // instance, as above its kMaxSampleRate, so that rate goes on to WSOLA.
  if (!stretcher || !stretcher->prepare(maxFrames, variant, sampleRate)) return nullptr;
  return stretcher;
}

}  // namespace

std::unique_ptr<ITimeStretcher> makeDeckStretcher(int32_t maxFrames, int32_t variant,
                                                  double sampleRate) {
  if (auto normal = makePrepared<RubberBandStretcher>(maxFrames, variant, sampleRate)) {
    return normal;
  }
  return makePrepared<WsolaStretcher>(maxFrames, variant, sampleRate);
}

}  // namespace zel
