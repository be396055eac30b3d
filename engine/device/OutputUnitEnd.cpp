/*
 * Ends an output unit on a detached thread while the caller waits for a limited time. Both sides
 * share a HandOff that carries the unit, the backend's answer and two flags guarded by its mutex.
 * Whichever flag is set first decides who ends up with the unit.
 */
#include "engine/device/OutputUnitEnd.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace zel {
namespace {

struct HandOff {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  bool abandoned = false;
  platform::AudioStatus status = platform::kAudioOk;
  std::unique_ptr<platform::AudioOutputUnit> unit;
};

// The worker owns the unit from here on; the main thread takes it back only
// after `finished`, and never when it gave up waiting.
void endOnWorker(const std::shared_ptr<HandOff>& handOff, const OutputUnitEnd& end) {
  platform::AudioOutputUnit& unit = *handOff->unit;
  const platform::AudioStatus status = end.abort ? unit.abort() : unit.stop();
  if (end.release) handOff->unit.reset();
  std::unique_ptr<platform::AudioOutputUnit> freed;
  {
    std::lock_guard lock(handOff->mutex);
    handOff->status = status;
    handOff->finished = true;
    // The caller has left, so the worker must free the unit; `freed` is declared outside the lock,
    // so that happens after the mutex is released.
    if (handOff->abandoned) freed = std::move(handOff->unit);
  }
  handOff->done.notify_one();
}

}  // namespace

bool endOutputUnit(std::unique_ptr<platform::AudioOutputUnit>& unit, const OutputUnitEnd& end,
                   platform::AudioStatus& status) {
  if (!unit) return true;
  unit->cutRenderCallback();
  auto handOff = std::make_shared<HandOff>();
  handOff->unit = std::move(unit);
  std::thread([handOff, end] { endOnWorker(handOff, end); }).detach();
  std::unique_lock lock(handOff->mutex);
  // The predicate also covers a worker that finished before the wait began. On a timeout the lock
  // is held again, so `abandoned` cannot cross with `finished`.
  if (!handOff->done.wait_for(lock, end.limit, [&] { return handOff->finished; })) {
    handOff->abandoned = true;
    return false;
  }
  status = handOff->status;
  if (!end.release) unit = std::move(handOff->unit);
  return true;
}

}  // namespace zel
