/*
 * Picks the separator for a stems job through a chain of conditions: neural preference, registered
 * factory, installed model, passed verification, non-null result. Failing any of them ends in the
 * spectral separator. The factory sits in one mutex-guarded slot that registration and lookup
 * share.
 */
#include "engine/stems/StemSeparatorFactory.h"

#include <mutex>

#include "engine/Log.h"
#include "engine/stems/SpectralSeparator.h"
#include "engine/stems/StemModelStore.h"

namespace zel {

namespace {

constexpr uint8_t kPreferNeural = 1;

struct FactorySlot {
  std::mutex mutex;
  NeuralSeparatorFactory factory;
};

FactorySlot& slot() {
  static FactorySlot instance;
  return instance;
}

// A copy, so the factory runs outside the mutex and may use the store itself.
NeuralSeparatorFactory registeredFactory() {
  std::lock_guard lock(slot().mutex);
  return slot().factory;
}

}  // namespace

void setNeuralSeparatorFactory(NeuralSeparatorFactory factory) {
  std::lock_guard lock(slot().mutex);
  slot().factory = std::move(factory);
}

bool neuralStemsAvailable() {
  // Looks only for an installed model; makeStemSeparator verifies it and may still fall back to
  // spectral.
  return registeredFactory() != nullptr && !firstInstalledModel().empty();
}

std::unique_ptr<IStemSeparator> makeStemSeparator(uint8_t preference) {
  if (preference == kPreferNeural) {
    const NeuralSeparatorFactory factory = registeredFactory();
    // Without a factory the id and path stay empty, so the empty function is never called.
    const std::string id = factory ? firstInstalledModel() : std::string();
    std::string refusal;
    const std::string path = id.empty() ? std::string() : verifiedModelPath(id, refusal);
    if (!refusal.empty()) logError("stem model %s refused: %s", id.c_str(), refusal.c_str());
    if (!path.empty()) {
      if (std::unique_ptr<IStemSeparator> neural = factory(id, path)) return neural;
    }
  }
  return makeSpectralSeparator();
}

}  // namespace zel
